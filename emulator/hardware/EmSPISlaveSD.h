// An SD card in SPI mode: a standard-capacity card with 512-byte blocks and byte addressing,
// one protocol byte per byte the SPI unit clocks. Its contents are the card image in slot 0 of
// the external storage, read and written in place; with slot 0 empty the card is absent.
#pragma once

#include <array>

#include "common/Savestate.h"
#include "emulator/hardware/EmSPISlave.h"

class CardImage;

class EmSPISlaveSD : public EmSPISlave {
public:
    static constexpr size_t kBufferSize = 550;

    enum ByteState : uint8_t {
        kDeselected = 0,
        kAwaitCommand = 1,
        kReceiveFrame = 2,
        kSendResponse = 3,
        kAwaitDataToken = 4,
        kReceiveData = 5,
        kLoadNextBlock = 6,
    };
    enum CardState : uint8_t {
        kIdle = 0,  // not initialised
        kReady = 1,
        kSingleWrite = 2,
        kMultiRead = 3,
        kMultiWrite = 4,
    };

    uint16_t Exchange(uint16_t control, uint16_t data) override;
    void Enable() override;
    void Disable() override;
    // Every device reset, hard or soft, returns the card to its idle state.
    void Reset();

    static constexpr SavestateChunkType kChunkType = 0x1D0;
    void Save(Savestate& savestate) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;

    // Whether the CSD can describe a card of this many blocks: the first exponent k in 2..9
    // with n >> k <= 4095 must give (n >> k) << k == n. The card slots accept the same cards.
    static bool Geometry(uint32_t blockCount, uint32_t& sizeExponent, uint32_t& sizeUnits);
    static constexpr uint32_t kMaxBlocks = 4095u << 9;  // the largest card the CSD describes
    static bool CanDescribe(uint32_t blockCount) {
        uint32_t k, m;
        return Geometry(blockCount, k, m);
    }

    ByteState GetByteState() const { return fByteState; }
    CardState GetCardState() const { return fCardState; }

private:
    static CardImage* Card();
    uint8_t ByteEngine(uint8_t in);
    void ExecuteCommand();
    void ExecuteAppCommand();
    // buffer := 0xFF, x
    void Respond(uint8_t r1);
    void SetBuffer(std::initializer_list<uint8_t> bytes);
    // Start token, payload and its CRC-16 behind the current length.
    void AppendDataBlock(const uint8_t* payload, size_t length);
    void LoadNextReadBlock();
    uint32_t Argument() const;

    bool fAppCommand = false;
    ByteState fByteState = kDeselected;
    CardState fCardState = kIdle;
    uint8_t fCommandIndex = 0;
    std::array<uint8_t, kBufferSize> fBuffer{};
    int32_t fLength = 0;
    int32_t fPosition = 0;
    uint8_t fStopCountdown = 0;  // bytes until a CMD12 ends a multi-block read
    uint32_t fBlockIndex = 0;
};
