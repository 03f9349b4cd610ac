// The one pending suspend context, if any. Contexts are created inside a patch, that is inside
// the CPU's instruction loop, and served by the main loop between slices; main thread only.
#pragma once

#include <memory>
#include <utility>

#include "emulator/suspend/SuspendContext.h"

class SuspendManager {
public:
    // Makes a new context of that class the pending one; a context is already pending is a
    // broken invariant. A network context created inside a nested 68k call is cancelled at once
    // instead (logged): the run loop does not stop at a nest level above 0, so an exception
    // would be taken over the stack frame that its callbacks still have to write.
    template <class Context, class... Args>
    static void Suspend(Args&&... args) {
        Install(std::make_unique<Context>(std::forward<Args>(args)...));
    }

    static bool IsSuspended() { return fgContext != nullptr; }
    // The pending context, or null.
    static SuspendContext* GetContext() { return fgContext.get(); }
    // Ends the suspension: destroys the pending context.
    static void Resume();
    // Cancels a pending context of any kind, or only of the network kinds.
    static void CancelPending();
    static void CancelPendingNetwork();

private:
    static void Install(std::unique_ptr<SuspendContext> context);
    // Tells the run loop whether a context is pending (it tests a plain flag per instruction).
    static void Publish();

    static std::unique_ptr<SuspendContext> fgContext;
};
