/*
 * Each suspension kind's completion method checks its kind, passes the host's result to the stored
 * callback, then ends the suspension through SuspendManager. Cancel runs the kind's cancel action
 * instead.
 */
#include "emulator/suspend/SuspendContext.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "emulator/suspend/SuspendManager.h"

void SuspendContext::Cancel() {
    CancelAction();
    SuspendManager::Resume();
}

const std::string& SuspendContextClipboardCopy::GetClipboardContent() const {
    EmAssert(GetKind() == Kind::clipboardCopy);
    return fText;
}

void SuspendContextClipboardCopy::Resume() {
    EmAssert(GetKind() == Kind::clipboardCopy);
    SuspendManager::Resume();
}

void SuspendContextClipboardPaste::Resume(const char* text, uint32_t length) {
    EmAssert(GetKind() == Kind::clipboardPaste);
    // Longer text is cut to 1000 bytes; empty or null text becomes a null pointer with length 0.
    length = std::min(length, kMaxTextLength);
    if (length == 0 || !text) {
        text = nullptr;
        length = 0;
    }
    // Without a callback nothing is added, but the suspension still ends.
    if (fAddTextItem) fAddTextItem(text, length);
    SuspendManager::Resume();
}

const uint8_t* SuspendContextNetworkRpc::GetRequest(uint32_t& length) const {
    EmAssert(GetKind() == Kind::networkRpc);
    length = fRequestLength;
    return fRequest.get();
}

void SuspendContextNetworkRpc::ReceiveResponse(const uint8_t* response, uint32_t length) {
    EmAssert(GetKind() == Kind::networkRpc);
    fOnResponse(response, length);
    SuspendManager::Resume();
}

void SuspendContextNetworkConnect::Resume() {
    EmAssert(GetKind() == Kind::networkConnect);
    fOnSuccess();
    SuspendManager::Resume();
}
