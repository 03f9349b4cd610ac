/*
 * Builds the MB86189-slot boards by passing each model's wiring table to the shared template,
 * which handles ports, keys and touch. Only the T400 adds its own behaviour: it trims its frame to
 * the built-in 160-line display and doubles it on screen.
 */
#include "emulator/hardware/clie/EmSonyXzWithSlot.h"

#include <algorithm>

#include "emulator/hardware/ScreenFrame.h"

namespace {

using sony::Wiring;

// A lastKey of 0 leaves row 2, column 2 without a key on the S300 and the S320.
constexpr Wiring kPegS300 = {{{{'F', 0}, {'F', 5}, {'F', 6}}}, 0, {'G', 3}, {{{'B', 0x02}}}, {}};
constexpr Wiring kPegNasca = {{{{'K', 5}, {'K', 6}, {'K', 7}}}, 0, {'G', 3}, {{{'B', 0x40}, {'F', 0x40}}}, {}};
constexpr Wiring kPegVenice = {
    {{{'K', 5}, {'K', 6}, {'K', 7}}}, 2048, {'G', 3}, {{{'F', 0x40}, {'J', 0x04}}}, {{{'C', 0x10}}}};
constexpr Wiring kPegYellowStone = {{{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048, {'G', 3}, {{{'B', 0x40}}}, {}};
constexpr Wiring kPegModena = {{{{'K', 5}, {'K', 6}, {'K', 7}}}, 2048, {'G', 3}, {{{'J', 0x04}}}, {}};

}  // namespace

EmRegsEzPegS300::EmRegsEzPegS300(EmRegsMB86189& host) : EmSonyXzWithSlot(host, kPegS300) {}

EmRegsVzPegNasca::EmRegsVzPegNasca(EmRegsMB86189& host) : EmSonyVzWithSlot(host, kPegNasca) {}

EmRegsVzPegVenice::EmRegsVzPegVenice(EmRegsMB86189& host) : EmSonyVzWithSlot(host, kPegVenice) {}

bool EmRegsVzPegVenice::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    if (!EmRegsVZ::FillScreenFrame(frame, fullRefresh)) return false;
    if (frame.lineWidth == 160 && frame.lines >= 160) {
        frame.lines = 160;
        frame.lastDirtyLine = std::min<uint32_t>(frame.lastDirtyLine, 159);
        frame.firstDirtyLine = std::min(frame.firstDirtyLine, frame.lastDirtyLine);
        frame.scaleX = frame.scaleY = 2;
    }
    return true;
}

EmRegsVzPegYellowStone::EmRegsVzPegYellowStone(EmRegsMB86189& host) : EmSonyVzWithSlot(host, kPegYellowStone) {}

EmRegsVzPegModena::EmRegsVzPegModena(EmRegsMB86189& host) : EmSonyVzWithSlot(host, kPegModena) {}
