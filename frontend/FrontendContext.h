// What every quarvel console command receives as its context pointer.
#pragma once

class Debugger;
class GdbStub;

struct FrontendContext {
    Debugger* debugger = nullptr;
    GdbStub* gdbStub = nullptr;  // null until the stub exists in this build

    // A handler's context pointer, which tests may pass as null.
    static GdbStub* StubOf(void* context) {
        return context ? static_cast<FrontendContext*>(context)->gdbStub : nullptr;
    }
};
