// What a patched system call leaves behind when it needs the host to act outside the
// instruction loop: the host clipboard, or the network proxy. The CPU stops at the end of the
// instruction, the main loop serves the context between two frames and ends the suspension,
// and the emulated program continues as if the call had completed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class SuspendContext {
public:
    enum class Kind : int32_t {
        clipboardCopy = 1,
        clipboardPaste = 2,
        networkRpc = 3,
        networkConnect = 4,
    };

    virtual ~SuspendContext() = default;

    virtual Kind GetKind() const = 0;
    // Runs the kind's cancel action, then ends the suspension.
    void Cancel();
    // The network kinds' callbacks write the suspended call's results into its 68k stack frame,
    // so no exception frame may be pushed over it while they are pending.
    virtual bool RequiresStackAccess() const = 0;

protected:
    friend class SuspendManager;
    // What the guest's call sees when the host gives up on it.
    virtual void CancelAction() {}
};

class SuspendContextClipboardCopy final : public SuspendContext {
public:
    explicit SuspendContextClipboardCopy(std::string text) : fText(std::move(text)) {}

    Kind GetKind() const override { return Kind::clipboardCopy; }
    bool RequiresStackAccess() const override { return false; }

    // UTF-8.
    const std::string& GetClipboardContent() const;
    void Resume();

private:
    std::string fText;
};

class SuspendContextClipboardPaste final : public SuspendContext {
public:
    // The text as Palm OS characters and its length; a null pointer with length 0 for an empty
    // clipboard. The clipboard patch passes the host call of the OS's clipboard-add trap.
    using AddTextItem = std::function<void(const char* text, uint32_t length)>;

    static constexpr uint32_t kMaxTextLength = 1000;

    explicit SuspendContextClipboardPaste(AddTextItem addTextItem) : fAddTextItem(std::move(addTextItem)) {}

    Kind GetKind() const override { return Kind::clipboardPaste; }
    bool RequiresStackAccess() const override { return false; }

    // Puts the host's text (at most kMaxTextLength bytes of it) into the emulated clipboard.
    void Resume(const char* text, uint32_t length);

private:
    AddTextItem fAddTextItem;
};

class SuspendContextNetworkRpc final : public SuspendContext {
public:
    using ResponseCallback = std::function<void(const uint8_t* response, uint32_t length)>;
    using CancelCallback = std::function<void()>;

    SuspendContextNetworkRpc(ResponseCallback onResponse, CancelCallback onCancel,
                             std::unique_ptr<uint8_t[]> request, uint32_t requestLength)
        : fOnResponse(std::move(onResponse)),
          fOnCancel(std::move(onCancel)),
          fRequest(std::move(request)),
          fRequestLength(requestLength) {}

    Kind GetKind() const override { return Kind::networkRpc; }
    bool RequiresStackAccess() const override { return true; }

    // The encoded request, owned by the context.
    const uint8_t* GetRequest(uint32_t& length) const;
    // Hands the response to the call; the caller keeps and frees the bytes.
    void ReceiveResponse(const uint8_t* response, uint32_t length);

protected:
    void CancelAction() override { fOnCancel(); }

private:
    ResponseCallback fOnResponse;
    CancelCallback fOnCancel;
    std::unique_ptr<uint8_t[]> fRequest;
    uint32_t fRequestLength;
};

class SuspendContextNetworkConnect final : public SuspendContext {
public:
    using Callback = std::function<void()>;

    SuspendContextNetworkConnect(Callback onSuccess, Callback onCancel)
        : fOnSuccess(std::move(onSuccess)), fOnCancel(std::move(onCancel)) {}

    Kind GetKind() const override { return Kind::networkConnect; }
    bool RequiresStackAccess() const override { return true; }

    void Resume();

protected:
    void CancelAction() override { fOnCancel(); }

private:
    Callback fOnSuccess;
    Callback fOnCancel;
};
