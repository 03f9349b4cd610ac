#include "emulator/hardware/EmRegsFactory.h"

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
#include <utility>

#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/EmRegs328PalmPilot.h"
#include "emulator/hardware/EmRegsEZPalmV.h"
#include "emulator/hardware/EmRegsFrameBuffer.h"
#include "emulator/hardware/EmRegsMB86189.h"
#include "emulator/hardware/EmRegsMediaQ11xx.h"
#include "emulator/hardware/EmRegsPLDAtlantiC.h"
#include "emulator/hardware/EmRegsPLDPalmVIIEZ.h"
#include "emulator/hardware/EmRegsPLDPalmI705.h"
#include "emulator/hardware/EmRegsSED1375.h"
#include "emulator/hardware/EmRegsSED1376.h"
#include "emulator/hardware/EmRegsSZLP168.h"
#include "emulator/hardware/EmRegsUSBPhilipsPDIUSBD12.h"
#include "emulator/hardware/EmRegsVZAtlantiC.h"
#include "emulator/hardware/EmRegsVZPalmI705.h"
#include "emulator/hardware/EmRegsVZPalmM125.h"
#include "emulator/hardware/EmRegsVZPalmM500.h"
#include "emulator/hardware/acer/EmRegsVZAcerS1x.h"
#include "emulator/hardware/clie/EmRegsFMSound.h"
#include "emulator/hardware/clie/EmRegsMQLCDControlT2.h"
#include "emulator/hardware/clie/EmRegsSonyDSP.h"
#include "emulator/hardware/clie/EmRegsUsbCLIE.h"
#include "emulator/hardware/clie/EmSonyDSPBoards.h"
#include "emulator/hardware/clie/EmSonyXzWithSlot.h"
#include "emulator/hardware/handera/EmRegs330CPLD.h"
#include "emulator/hardware/handera/EmRegsCFMemCard.h"
#include "emulator/hardware/handera/EmRegsVZHandEra330.h"

namespace EmRegsFactory {
namespace {

using USB = EmRegsUSBPhilipsPDIUSBD12;
using MediaQ11xx = EmRegsMediaQ11xx;

// The MediaQ controller at its Palm addresses, listed before its frame buffer.
void AddPalmMediaQ(const EmDevice& device) {
    auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(MediaQ11xx::kPalmFrameBufferBase);
    EmBankRegs::AddBlock(std::make_unique<MediaQ11xx>(*frameBuffer, MediaQ11xx::kPalmRegisterBase,
                                                      MediaQ11xx::kPalmFrameBufferBase, device.ScreenLayout()));
    EmBankRegs::AddBlock(std::move(frameBuffer));
}

void BuildPalmM125(const EmDevice&) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZPalmM125>());
    EmBankRegs::AddBlock(std::make_unique<USB>(USB::kM125Base));
}

void BuildPalmM500(const EmDevice&) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZPalmM500>());
    EmBankRegs::AddBlock(std::make_unique<USB>(USB::kM500Base));
}

void BuildPalmM130(const EmDevice& device) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZPalmM130>());
    AddPalmMediaQ(device);
}

void BuildPalmM505(const EmDevice&) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZPalmM505>());
    auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(EmRegsSED1376::kVideoBase);
    EmBankRegs::AddBlock(std::make_unique<EmRegsSED1376PalmGeneric>(*frameBuffer));
    EmBankRegs::AddBlock(std::move(frameBuffer));
    EmBankRegs::AddBlock(std::make_unique<USB>(USB::kM500Base));
}

void BuildPalmM520(const EmDevice& device) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZPalmM505>());
    AddPalmMediaQ(device);
}

// The i710 and the PacifiC: the board, its logic device, then the MediaQ (the PacifiC's own).
template <class Logic, class Controller>
void BuildAtlantiC(const EmDevice& device) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZAtlantiC>());
    EmBankRegs::AddBlock(std::make_unique<Logic>());
    auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(MediaQ11xx::kPalmFrameBufferBase);
    EmBankRegs::AddBlock(std::make_unique<Controller>(*frameBuffer, MediaQ11xx::kPalmRegisterBase,
                                                      MediaQ11xx::kPalmFrameBufferBase, device.ScreenLayout()));
    EmBankRegs::AddBlock(std::move(frameBuffer));
}

void BuildPalmI705(const EmDevice&) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZPalmI705>());
    EmBankRegs::AddBlock(std::make_unique<EmRegsPLDPalmI705>());
    EmBankRegs::AddBlock(std::make_unique<USB>(USB::kM125Base));
}

// A board that is one block (EZ and 328 boards).
template <class Board>
void BuildEZBoard(const EmDevice&) {
    EmBankRegs::AddBlock(std::make_unique<Board>());
}

template <class Board>
void BuildEZBoardWithPLD(const EmDevice&) {
    EmBankRegs::AddBlock(std::make_unique<Board>());
    EmBankRegs::AddBlock(std::make_unique<EmRegsPLDPalmVIIEZ>());
}

void BuildPalmIIIc(const EmDevice&) {
    EmBankRegs::AddBlock(std::make_unique<EmRegsEZPalmIIIc>());
    auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(EmRegsSED1375::kVideoBase);
    EmBankRegs::AddBlock(std::make_unique<EmRegsSED1375>(*frameBuffer));
    EmBankRegs::AddBlock(std::move(frameBuffer));
}

void BuildLegendP168(const EmDevice&) {
    auto board = std::make_unique<EmRegsSZLP168>();
    std::unique_ptr<EmRegsESRAM> esram = board->TakeESRAM();
    EmBankRegs::AddBlock(std::move(board));
    EmBankRegs::AddBlock(std::move(esram));
}

// The Sony displays: the processor's own LCD, or a controller listed before its video memory.
enum class SonyDisplay { kBuiltIn, kSED1375, kMediaQ, kT2 };

void AddSonyDisplay(const EmDevice& device, SonyDisplay display) {
    switch (display) {
        case SonyDisplay::kBuiltIn: return;
        case SonyDisplay::kSED1375: {
            auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(EmRegsSED1375::kVideoBase);
            EmBankRegs::AddBlock(std::make_unique<EmRegsSED1375>(*frameBuffer));
            EmBankRegs::AddBlock(std::move(frameBuffer));
            return;
        }
        case SonyDisplay::kMediaQ: AddPalmMediaQ(device); return;
        case SonyDisplay::kT2: {
            using T2 = EmRegsMQLCDControlT2;
            auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(T2::kFrameBufferBase);
            EmBankRegs::AddBlock(
                std::make_unique<T2>(*frameBuffer, T2::kRegisterBase, T2::kFrameBufferBase, device.ScreenLayout()));
            EmBankRegs::AddBlock(std::move(frameBuffer));
            return;
        }
    }
}

// The PEG boards with an MB86189: the host is built before the board tied to it and listed after
// the board and its display. A USB base of 0 puts the USB stub 1 MiB past the ROM window.
template <class Board, emuptr kHostBase, SonyDisplay kDisplay, emuptr kUsbBase, bool kFMSound>
void BuildPegWithSlot(const EmDevice& device) {
    auto host = std::make_unique<EmRegsMB86189>(kHostBase);
    EmBankRegs::AddBlock(std::make_unique<Board>(*host));
    AddSonyDisplay(device, kDisplay);
    EmBankRegs::AddBlock(std::move(host));
    if (kUsbBase) EmBankRegs::AddBlock(std::make_unique<EmRegsUsbCLIE>(0, kUsbBase));
    else EmBankRegs::AddBlock(std::make_unique<EmRegsUsbCLIE>(EmRegsUsbCLIE::kPastRomOffset, 0));
    if (kFMSound) EmBankRegs::AddBlock(std::make_unique<EmRegsFMSound>());
}

// The boards behind the DSP: the same order, with the SZ's SRAM block after the board.
template <class Board, emuptr kDspBase, SonyDisplay kDisplay>
void BuildPegWithDSP(const EmDevice& device) {
    auto dsp = std::make_unique<EmRegsSonyDSP>(kDspBase);
    auto board = std::make_unique<Board>(*dsp);
    if constexpr (std::is_base_of_v<EmRegsSZ, Board>) {
        std::unique_ptr<EmRegsESRAM> esram = board->TakeESRAM();
        EmBankRegs::AddBlock(std::move(board));
        EmBankRegs::AddBlock(std::move(esram));
    } else {
        EmBankRegs::AddBlock(std::move(board));
    }
    AddSonyDisplay(device, kDisplay);
    EmBankRegs::AddBlock(std::move(dsp));
}

// The Acer S65: the m505 board with an MB86189 built first and wired to nothing.
void BuildAcerS65(const EmDevice& device) {
    auto host = std::make_unique<EmRegsMB86189>(EmRegsMB86189::kAcerBase);
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZPalmM505>());
    AddPalmMediaQ(device);
    EmBankRegs::AddBlock(std::move(host));
}

// The Acer S11: the host built first and listed last, after the board and the two stubs.
void BuildAcerS11(const EmDevice&) {
    auto host = std::make_unique<EmRegsMB86189>(EmRegsMB86189::kAcerBase);
    EmBankRegs::AddBlock(std::make_unique<EmRegsVZAcerS1x>(*host));
    EmBankRegs::AddBlock(std::make_unique<EmRegsAcerUSBStub>());
    EmBankRegs::AddBlock(std::make_unique<EmRegsAcerDSPStub>());
    EmBankRegs::AddBlock(std::move(host));
}

// The HandEra 330 and 330C: the board, its CPLD and the CompactFlash card sharing the board's
// state; the 330C adds the CPLD's mirror and its MediaQ.
template <class Board>
void BuildHandEra(const EmDevice& device) {
    constexpr bool colour = std::is_same_v<Board, EmRegsVZHandEra330c>;
    auto board = std::make_unique<Board>();
    HandEraBoardState& state = board->BoardState();
    EmSPISlaveSD& sd = board->SDCard();
    EmBankRegs::AddBlock(std::move(board));
    EmBankRegs::AddBlock(std::make_unique<EmRegs330CPLD>(colour ? EmRegs330CPLD::k330c : EmRegs330CPLD::k330, state,
                                                         sd, colour ? EmRegs330CPLD::k330cBase : EmRegs330CPLD::k330Base));
    EmBankRegs::AddBlock(std::make_unique<EmRegsCFMemCard>(state));
    if constexpr (colour) {
        EmBankRegs::AddBlock(std::make_unique<EmRegs330CPLDMirror>());
        auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(MediaQ11xx::kHandEraFrameBufferBase);
        EmBankRegs::AddBlock(std::make_unique<MediaQ11xx>(*frameBuffer, MediaQ11xx::kHandEraRegisterBase,
                                                          MediaQ11xx::kHandEraFrameBufferBase, device.ScreenLayout()));
        EmBankRegs::AddBlock(std::move(frameBuffer));
    }
}

using MB = EmRegsMB86189;
using DSP = EmRegsSonyDSP;
using USBCLIE = EmRegsUsbCLIE;

struct BoardRow {
    std::array<int32_t, 7> ids;  // unused slots 0
    BoardBuilder build;          // null until the row's blocks exist
};

// Rows in device-id order; each comment lists the row's blocks in list order. Rows without a
// builder wait for their register blocks.
BoardRow gBoards[] = {
    // EmRegs328PalmPilot; the Symbol devices (25-27) have no board of their own and take the
    // PalmPilot's, the nearest 328 board
    {{1, 2, 3, 10, 25, 26, 27}, &BuildEZBoard<EmRegs328PalmPilot>},
    // EmRegsEZPalmIIIc with touch (0, 3, 5, 0); EmRegsSED1375 over a frame buffer at
    // 0x1F000000; the frame buffer
    {{4}, &BuildPalmIIIc},
    // EmRegsEZPalmV
    {{5, 6, 7, 8, 9}, &BuildEZBoard<EmRegsEZPalmV>},
    // EmRegsEZPalmVII (an EmRegsEZPalmV); EmRegsPLDPalmVIIEZ
    {{11}, &BuildEZBoardWithPLD<EmRegsEZPalmVII>},
    // EmRegsEZPalmVIIx with touch (0, 3, 5, 0); EmRegsPLDPalmVIIEZ
    {{12}, &BuildEZBoardWithPLD<EmRegsEZPalmVIIx>},
    // EmRegsEZPalmM100 with touch (0, 3, 5, 0)
    {{13, 14}, &BuildEZBoard<EmRegsEZPalmM100>},
    // EmRegsVZPalmM125 (SD slave) with touch (0, 3, 6, 0); EmRegsUSBPhilipsPDIUSBD12 at 0x1F000000
    {{15}, &BuildPalmM125},
    // EmRegsVZPalmM130 (SD slave) with touch (7, 4, 6, 8); EmRegsMediaQ11xx (0x1F040000,
    // 0x1F000000); the frame buffer at 0x1F000000
    {{16}, &BuildPalmM130},
    // EmRegsVZPalmM500; EmRegsUSBPhilipsPDIUSBD12 at 0x10400000
    {{17}, &BuildPalmM500},
    // EmRegsVZPalmM505; EmRegsSED1376PalmGeneric over a frame buffer at 0x1FFA0000; the frame
    // buffer; EmRegsUSBPhilipsPDIUSBD12 at 0x10400000
    {{18, 19}, &BuildPalmM505},
    // EmRegsVZPalmM505; EmRegsMediaQ11xx (0x1F040000, 0x1F000000); the frame buffer at 0x1F000000
    {{20}, &BuildPalmM520},
    // EmRegsVZPalmI705 (SD slave) with touch (7, 4, 6, 8); EmRegsPLDPalmI705 at 0x11000000;
    // EmRegsUSBPhilipsPDIUSBD12 at 0x1F000000
    {{21}, &BuildPalmI705},
    // EmRegsVZAtlantiC; EmRegsPLDAtlantiC at 0x10800000; EmRegsMediaQ11xx (0x1F040000,
    // 0x1F000000); the frame buffer at 0x1F000000
    {{22}, &BuildAtlantiC<EmRegsPLDAtlantiC, EmRegsMediaQ11xx>},
    // EmRegsVZAtlantiC; EmRegsPLDPacifiC at 0x10800000; EmRegsMediaQ11xxPacifiC (0x1F040000,
    // 0x1F000000); the frame buffer at 0x1F000000
    {{23}, &BuildAtlantiC<EmRegsPLDPacifiC, EmRegsMediaQ11xxPacifiC>},
    // EmRegsVZHandEra330; EmRegs330CPLD at 0x10E00000; EmRegsCFMemCard
    {{29}, &BuildHandEra<EmRegsVZHandEra330>},
    // EmRegsVZHandEra330c; EmRegs330CPLD at 0x10800000; EmRegsCFMemCard; EmRegs330CPLDMirror;
    // EmRegsMediaQ11xx (0x10C40000, 0x10C00000); the frame buffer at 0x10C00000
    {{30}, &BuildHandEra<EmRegsVZHandEra330c>},
    // EmRegsEzPegS300 with touch (0, 3, 5, 0), tied to the memory-stick host; EmRegsMB86189 at
    // 0x10200000; EmRegsUsbCLIE 1 MiB past the end of the ROM window
    {{35}, &BuildPegWithSlot<EmRegsEzPegS300, MB::kPegS300Base, SonyDisplay::kBuiltIn, 0, false>},
    // EmRegsVzPegNasca with touch (0, 3, 5, 0); EmRegsMB86189 at 0x10400000; EmRegsUsbCLIE at
    // 0x11000000
    {{36}, &BuildPegWithSlot<EmRegsVzPegNasca, MB::kPegS320Base, SonyDisplay::kBuiltIn, USBCLIE::kPegS320Base, false>},
    // EmRegsVzPegVenice with touch (0, 3, 5, 0) and its 25,600-byte buffer; EmRegsMB86189 at
    // 0x10800000; EmRegsUsbCLIE at 0x10900000; EmRegsFMSound at 0x10980000
    {{37}, &BuildPegWithSlot<EmRegsVzPegVenice, MB::kPegT400Base, SonyDisplay::kBuiltIn, USBCLIE::kPegT400Base, true>},
    // EmRegsVzPegYellowStone with touch (0, 3, 5, 0); EmRegsMediaQ11xx (0x1F040000,
    // 0x1F000000); the frame buffer at 0x1F000000; EmRegsMB86189 at 0x10800000;
    // EmRegsUsbCLIE at 0x10900000
    {{38}, &BuildPegWithSlot<EmRegsVzPegYellowStone, MB::kPegT400Base, SonyDisplay::kMediaQ, USBCLIE::kPegT400Base, false>},
    // EmRegsVzPegModena with touch (0, 3, 5, 0); EmRegsMediaQ11xx (0x1F040000, 0x1F000000);
    // the frame buffer at 0x1F000000; EmRegsMB86189 at 0x10800000; EmRegsUsbCLIE at
    // 0x10900000; EmRegsFMSound at 0x10980000
    {{39}, &BuildPegWithSlot<EmRegsVzPegModena, MB::kPegT400Base, SonyDisplay::kMediaQ, USBCLIE::kPegT400Base, true>},
    // EmRegsVzPegN700C with touch (0, 3, 5, 0), tied to the DSP; EmRegsMediaQ11xx (0x1F040000,
    // 0x1F000000); the frame buffer at 0x1F000000; EmRegsSonyDSP at 0x10800000
    {{40}, &BuildPegWithDSP<EmRegsVzPegN700C, DSP::kPegN700CBase, SonyDisplay::kMediaQ>},
    // EmRegsSzNaples with touch (0, 3, 5, 0), tied to the DSP; its EmRegsESRAM;
    // EmRegsMediaQ11xx (0x1F040000, 0x1F000000); the frame buffer at 0x1F000000;
    // EmRegsSonyDSP at 0x11000000
    {{41}, &BuildPegWithDSP<EmRegsSzNaples, DSP::kNaplesBase, SonyDisplay::kMediaQ>},
    // EmRegsSzRedwood with touch (0, 3, 5, 0), tied to the DSP; its EmRegsESRAM;
    // EmRegsMQLCDControlT2 (0x1F050000, 0x1F000000); the frame buffer at 0x1F000000;
    // EmRegsSonyDSP at 0x11000000
    {{42}, &BuildPegWithDSP<EmRegsSzRedwood, DSP::kNaplesBase, SonyDisplay::kT2>},
    // EmRegsEzPegS500C with touch (0, 3, 5, 0), tied to the memory-stick host; EmRegsSED1375
    // over a frame buffer at 0x1F000000; the frame buffer; EmRegsMB86189 at 0x10400000;
    // EmRegsUsbCLIE 1 MiB past the end of the ROM window
    {{43}, &BuildPegWithSlot<EmRegsEzPegS500C, MB::kPegS320Base, SonyDisplay::kSED1375, 0, false>},
    // EmRegsVZAcerS1x with touch (7, 4, 6, 8), tied to the memory-stick host;
    // EmRegsAcerUSBStub; EmRegsAcerDSPStub; EmRegsMB86189 at 0x10C00000
    {{44}, &BuildAcerS11},
    // EmRegsVZPalmM505; EmRegsMediaQ11xx (0x1F040000, 0x1F000000); the frame buffer at
    // 0x1F000000; EmRegsMB86189 at 0x10C00000
    {{45}, &BuildAcerS65},
    // EmRegsSZLP168 (model flag set); its EmRegsESRAM
    {{46}, &BuildLegendP168},
};

BoardRow* RowOf(int32_t deviceId) {
    if (deviceId == 0) return nullptr;
    for (BoardRow& row : gBoards) {
        if (std::find(row.ids.begin(), row.ids.end(), deviceId) != row.ids.end()) return &row;
    }
    return nullptr;
}

}  // namespace

bool HasBoard(int32_t deviceId) {
    const BoardRow* row = RowOf(deviceId);
    return row && row->build;
}

bool CreateBlocks(const EmDevice& device) {
    const BoardRow* row = RowOf(device.GetID());
    if (!row || !row->build) return false;
    row->build(device);
    return true;
}

BoardBuilder ReplaceBoard(int32_t deviceId, BoardBuilder builder) {
    BoardRow* row = RowOf(deviceId);
    if (!row) return nullptr;
    return std::exchange(row->build, builder);
}

}  // namespace EmRegsFactory
