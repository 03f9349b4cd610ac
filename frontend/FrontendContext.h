// What every quarvel console command receives as its context pointer.
#pragma once

class Debugger;
class GdbStub;

struct FrontendContext {
    Debugger* debugger = nullptr;
    GdbStub* gdbStub = nullptr;  // null until the stub exists in this build
};
