// The serial transports that the Dragonball UARTs talk to, and the session's two transport
// kinds (0 and 1) with their null fallbacks.
#pragma once

#include <cstdint>
#include <memory>

// Line settings as the UART model fills them.
struct EmTransportSerialConfig {
    int32_t baud = 0;
    int32_t parity = 0;  // 0 none, 1 odd, 2 even
    int32_t stopBits = 0;
    int32_t dataBits = 0;
    int32_t hwHandshake = 0;
};

class EmTransportSerial {
public:
    virtual ~EmTransportSerial() = default;

    virtual bool Open() = 0;
    virtual bool Close() = 0;
    // Reads up to `count` bytes; `count` becomes the number read.
    virtual bool Read(void* buffer, long& count) = 0;
    virtual bool Write(long count, const void* buffer) = 0;
    virtual bool CanRead() = 0;
    virtual bool CanWrite() = 0;
    // Bytes ready to be read, at most `atMost`.
    virtual long BytesInBuffer(long atMost) = 0;
    virtual EmTransportSerialConfig GetConfig() { return fConfig; }
    virtual void SetConfig(const EmTransportSerialConfig& config) { fConfig = config; }
    virtual void SetLineMode(int mode) = 0;  // 0, 1 or 2, from the UART's misc bits
    virtual void SetDeviceLine(bool on) = 0;
    virtual void SetBreak(bool on) = 0;
    // A transport whose other end follows real line timing wants the UART's cycle-driven
    // line-state changes.
    virtual bool NeedsCycleTiming() = 0;
    virtual void LineStateChanged(int oldState, int newState) = 0;

protected:
    EmTransportSerialConfig fConfig;
};

// Swallows every byte written and never delivers input.
class EmTransportSerialNull : public EmTransportSerial {
public:
    bool Open() override { return true; }
    bool Close() override { return true; }
    bool Read(void*, long& count) override {
        count = 0;
        return false;
    }
    bool Write(long, const void*) override { return true; }
    bool CanRead() override { return false; }
    bool CanWrite() override { return true; }
    long BytesInBuffer(long) override { return 0; }
    void SetLineMode(int) override {}
    void SetDeviceLine(bool) override {}
    void SetBreak(bool) override {}
    bool NeedsCycleTiming() override { return false; }
    void LineStateChanged(int, int) override {}
};

// The transports of kinds 0 and 1: an installed one when the frontend gave one, else the null
// transport of that kind. Lives for the whole process.
class EmSerialTransports {
public:
    static constexpr int kKinds = 2;

    // The installed transport or the null one; null for any other kind.
    EmTransportSerial* ForKind(int kind);
    // The installed transport only, or null.
    EmTransportSerial* Installed(int kind);
    void Install(int kind, std::unique_ptr<EmTransportSerial> transport);

private:
    std::unique_ptr<EmTransportSerial> fInstalled[kKinds];
    EmTransportSerialNull fNull[kKinds];
};

extern EmSerialTransports gSerialTransports;
