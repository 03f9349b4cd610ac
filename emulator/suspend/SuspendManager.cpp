/*
 * Keeps at most one pending suspend context in a static slot and copies whether it is there into
 * two session flags after each change. Install fills the slot and Resume empties it. The cancel
 * calls only forward to the context, which stays pending until Resume.
 */
#include "emulator/suspend/SuspendManager.h"

#include "common/Diagnostics.h"
#include "emulator/EmSession.h"

std::unique_ptr<SuspendContext> SuspendManager::fgContext;

void SuspendManager::Install(std::unique_ptr<SuspendContext> context) {
    EmAssert(fgContext == nullptr);
    // A context that needs stack access during a nested call is cancelled and dropped here. The
    // slot stays empty and Publish is skipped.
    if (context->RequiresStackAccess() && gSession.GetNestLevel() > 0) {
        Log("network call inside a nested 68k call: cancelled");
        context->CancelAction();
        return;
    }
    fgContext = std::move(context);
    Publish();
}

void SuspendManager::Resume() {
    // Moved out first: the context's destructor must find the slot already empty.
    std::unique_ptr<SuspendContext> ended = std::move(fgContext);
    Publish();
}

void SuspendManager::CancelPending() {
    if (fgContext) fgContext->Cancel();
}

void SuspendManager::CancelPendingNetwork() {
    if (!fgContext) return;
    SuspendContext::Kind kind = fgContext->GetKind();
    if (kind == SuspendContext::Kind::networkRpc || kind == SuspendContext::Kind::networkConnect) {
        fgContext->Cancel();
    }
}

void SuspendManager::Publish() {
    gSession.suspendPending = fgContext != nullptr;
    gSession.suspendRequiresStackAccess = fgContext && fgContext->RequiresStackAccess();
}
