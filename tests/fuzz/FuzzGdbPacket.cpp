// The GDB stub's input on arbitrary bytes: the packet framing, then every packet answered as
// the halted stub answers it, over the m500 running the demo ROM.
#include <cstdint>
#include <cstdlib>

#include "emulator/Debugger.h"
#include "frontend/Launch.h"
#include "native/GdbPacket.h"
#include "native/GdbStub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!LaunchImage(QUARVEL_FUZZ_DEMO_ROM, "PalmM500")) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GdbStub stub(0, gDebugger);
    GdbPacketReader reader;
    // As a client attaching: the record cleared and active, the target stopped.
    gDebugger.Clear();
    gDebugger.fActive = true;
    gDebugger.Interrupt(gDebugger.CopyRegisters().Get(17));
    for (size_t i = 0; i < size; ++i) {
        if (reader.Feed(data[i]) != GdbPacketReader::Result::kPacket) continue;
        stub.AnswerPacket(reader.Payload());
        // A step or continue resumed the target; the client's break byte stops it again
        // before its next packet is read.
        if (!gDebugger.IsStopped()) gDebugger.Interrupt(gDebugger.CopyRegisters().Get(17));
    }
    gDebugger.Clear();
    return 0;
}
