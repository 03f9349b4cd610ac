// A program that stands in for quarvel in the end-to-end tests: it runs a ROM's boot code on
// the test target, opens the GDB stub as start-up does and polls it as the main loop does.
//
//   gdbstub_target ROM [--port N] [--wait-for-attach] [--limit SECONDS]
//
// After the first client has detached it lets the program run a little longer and exits 0
// when the program's counter (the long at 0x1000) went on counting, else 1. It exits 2 at
// the time limit, so a test whose client misbehaves never hangs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "StubTarget.h"
#include "emulator/Debugger.h"
#include "emulator/hardware/EmMemory.h"
#include "native/GdbStub.h"

namespace {

constexpr emuptr kCounter = 0x1000;
constexpr uint32_t kBootCode = 0x10C08200;

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gdbstub_target ROM [--port N] [--wait-for-attach] [--limit SECONDS]\n");
        return 2;
    }
    uint32_t port = 0;
    bool waitForAttach = false;
    double limit = 30;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--wait-for-attach")) {
            waitForAttach = true;
        } else if (!std::strcmp(argv[i], "--limit") && i + 1 < argc) {
            limit = std::atof(argv[++i]);
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> rom{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    StubTarget target;
    if (!target.LoadRom(rom)) return 2;
    target.ResetRegisters(kBootCode);

    const double deadline = Seconds() + limit;
    GdbStub stub(port, gDebugger);
    if (!stub.Listen()) return 2;
    if (waitForAttach) {
        std::printf("waiting for debugger to attach...\n");
        std::fflush(stdout);
        while (stub.GetState() == GdbStub::kListening && Seconds() < deadline) stub.Poll(1000);
    }

    bool attached = false;
    bool detached = false;
    uint32_t counterAtDetach = 0;
    double detachTime = 0;
    while (Seconds() < deadline) {
        const bool stopped = gDebugger.IsStopped();
        if (!stopped) target.Run(2000);
        stub.Poll(stopped ? 10 : 0);

        if (stub.IsConnected()) attached = true;
        if (attached && !detached && !stub.IsConnected()) {
            detached = true;
            counterAtDetach = EmMemHostReadLong(kCounter);
            detachTime = Seconds();
        }
        if (detached && Seconds() - detachTime > 0.2) {
            uint32_t counter = EmMemHostReadLong(kCounter);
            std::printf("running after detach: counter %u -> %u\n", counterAtDetach, counter);
            return counter != counterAtDetach ? 0 : 1;
        }
        if (!stopped) usleep(200);
    }
    std::fprintf(stderr, "gdbstub_target: time limit reached\n");
    return 2;
}
