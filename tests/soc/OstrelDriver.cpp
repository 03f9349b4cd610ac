// A headless front end for the quarvel-vexo boards: runs a ROM for a given emulated time with pen
// taps and key events at given times, then writes the frame (PPM), the sound (raw 32-bit frames),
// the savestate, the SD card image and the NAND image to files. The SoC tests and quarvel-vexo's
// end-to-end tests drive it.
//
//   ostrel_driver --rom <file> [--ms <n>] [--display <type>] [--ram-mib <n>] [--sd <image>]
//                 [--nand <image>] [--tap <ms>:<x>:<y>]... [--key <ms>:<id>[:<hold ms>]]...
//                 [--frame <ppm>] [--audio <raw>] [--state <file>] [--load-state <file>]
//                 [--sd-out <file>] [--nand-out <file>] [--mailbox] [--mailbox-words <n>]
//
// The board comes from the ROM's card header, as in quarvel-vexo: HAL 'PvPv' is the Ostrel board
// (display type from --display, default 5); company 'Palm' with HAL 'hspr' or 'Wzqt' a PXA255
// board (320 x 320 or 320 x 480; --display is ignored; --ram-mib 16 or 32; --nand an image of
// 34,603,008 bytes, else an erased chip). --mailbox prints the first 8 words of RAM (or
// --mailbox-words of them), eight to a line, in hex; key ids are 1-4 the application keys, 5 up,
// 6 down, 7 left, 8 right, 9 select, 10 power. --state also writes the memory image (RAM and the
// board's small buffers, which a savestate leaves out) to <file>.memory, and --load-state reads
// <file>.memory back when it exists, so that a restore resumes where the saved run stopped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "soc/AudioQueue.h"
#include "soc/RomInfo.h"
#include "soc/SdCard.h"
#include "soc/SocPV.h"
#include "soc/SocPXA.h"

namespace {

constexpr uint64_t kRate = 100000000;  // instructions per emulated second
constexpr uint64_t kSliceNs = 1000000;

struct InputAt {
    uint64_t timeNs;
    bool touch;
    bool down;
    int32_t x, y;
    uint32_t key;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "ostrel_driver: %s\n", why);
    std::exit(2);
}

uint64_t Number(const std::string& text) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end) Usage(("not a number: " + text).c_str());
    return value;
}

std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
        fields.push_back(text.substr(start, colon - start));
    }
    fields.push_back(text.substr(start));
    return fields;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    if (WriteFileAtomically(path, data, size) == WriteFileResult::kOk) return true;
    std::fprintf(stderr, "ostrel_driver: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string romPath, sdPath, framePath, audioPath, statePath, loadStatePath, sdOutPath, nandPath, nandOutPath;
    uint64_t milliseconds = 100, ramMiB = 16, mailboxWords = 8;
    uint32_t displayType = 5;
    bool mailbox = false;
    std::vector<InputAt> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--mailbox") {
            mailbox = true;
            continue;
        }
        if (i + 1 >= argc) Usage(("missing value of " + option).c_str());
        std::string value = argv[++i];
        if (option == "--rom") romPath = value;
        else if (option == "--ms") milliseconds = Number(value);
        else if (option == "--display") displayType = uint32_t(Number(value));
        else if (option == "--ram-mib") ramMiB = Number(value);
        else if (option == "--sd") sdPath = value;
        else if (option == "--frame") framePath = value;
        else if (option == "--audio") audioPath = value;
        else if (option == "--state") statePath = value;
        else if (option == "--load-state") loadStatePath = value;
        else if (option == "--sd-out") sdOutPath = value;
        else if (option == "--nand") nandPath = value;
        else if (option == "--nand-out") nandOutPath = value;
        else if (option == "--mailbox-words") {
            mailbox = true;
            mailboxWords = Number(value);
        }
        else if (option == "--tap") {
            auto f = Fields(value);
            if (f.size() != 3) Usage("--tap <ms>:<x>:<y>");
            uint64_t at = Number(f[0]) * 1000000;
            int32_t x = int32_t(Number(f[1])), y = int32_t(Number(f[2]));
            inputs.push_back({at, true, true, x, y, 0});
            inputs.push_back({at, true, false, -1, -1, 0});
        } else if (option == "--key") {
            auto f = Fields(value);
            if (f.size() < 2 || f.size() > 3) Usage("--key <ms>:<id>[:<hold ms>]");
            uint64_t at = Number(f[0]) * 1000000;
            uint32_t key = uint32_t(Number(f[1]));
            uint64_t hold = f.size() == 3 ? Number(f[2]) : 100;
            inputs.push_back({at, false, true, 0, 0, key});
            inputs.push_back({at + hold * 1000000, false, false, 0, 0, key});
        } else {
            Usage(("unknown option " + option).c_str());
        }
    }
    std::vector<uint8_t> rom;
    if (!ReadFileToBuffer(romPath, rom) || rom.empty()) Usage("cannot read the ROM");
    if (displayType < 1 || displayType > 8) Usage("display types are 1-8");

    if (!sdPath.empty()) {
        std::vector<uint8_t> image;
        if (!ReadFileToBuffer(sdPath, image) || image.size() % kSdSectorSize) Usage("bad SD image");
        std::unique_ptr<uint8_t[]> data(new uint8_t[image.size()]);
        std::memcpy(data.get(), image.data(), image.size());
        sdCardImageSet(uint32_t(image.size() / kSdSectorSize), std::move(data), "driver");
    }

    std::unique_ptr<SoC> board;
    SocPXA* pxa = nullptr;
    ArmDeviceKind kind = DeviceKindOf(romInfoParse(rom));
    if (IsPalmBoard(kind)) {
        std::vector<uint8_t> nand;
        if (!nandPath.empty() && !ReadFileToBuffer(nandPath, nand)) Usage("cannot read the NAND image");
        auto built = SocPXA::Create(kind == ArmDeviceKind::kTungstenE3 ? kPxaBoardE3 : kPxaBoardE2,
                                    uint32_t(ramMiB << 20), rom.data(), uint32_t(rom.size()),
                                    nand.empty() ? nullptr : nand.data(), uint32_t(nand.size()), kPxa255);
        if (!built) return 1;
        pxa = built.get();
        board = std::move(built);
    } else if (kind == ArmDeviceKind::kOstrel) {
        board = std::make_unique<SocPV>(displayType, uint32_t(ramMiB << 20), rom.data(), uint32_t(rom.size()));
    } else {
        Usage("the ROM's card header names no board this driver knows");
    }
    SoC& soc = *board;
    if (!loadStatePath.empty()) {
        std::vector<uint8_t> state;
        if (!ReadFileToBuffer(loadStatePath, state)) Usage("cannot read the savestate");
        std::vector<uint8_t> memory;
        if (ReadFileToBuffer(loadStatePath + ".memory", memory)) {
            if (memory.size() != soc.memoryImage.size) Usage("the memory image does not fit the board");
            std::memcpy(soc.memoryImage.data, memory.data(), memory.size());
        }
        if (!soc.Load(state.size(), state.data())) std::fputs("ostrel_driver: savestate refused\n", stderr);
    }
    if (sdCardLoaded() && !soc.cardInserted) {
        soc.cardInserted = 1;
        soc.InsertCard();
    }
    AudioQueue queue;
    std::vector<uint32_t> sound;
    soc.SetAudioQueue(&queue);
    soc.SetAudioEnabled(!audioPath.empty());

    const uint32_t* frame = nullptr;
    const uint64_t end = soc.GetTime() + milliseconds * 1000000;
    uint64_t sinceFrame = 0;
    while (soc.GetTime() < end) {
        for (const InputAt& input : inputs) {
            if (input.timeNs > soc.GetTime() || input.timeNs + kSliceNs <= soc.GetTime()) continue;
            if (input.touch && input.down) soc.PushTouchEvent(input.x, input.y);
            else if (input.touch) soc.touchRing.Push({0, -1, -1});
            else soc.keyRing.Push({uint8_t(input.down), input.key});
        }
        soc.Run(kRate * kSliceNs / 1000000000, kRate);
        uint32_t chunk[1024];
        for (uint32_t taken; (taken = audioQueuePop(&queue, chunk, 1024)) != 0;) {
            sound.insert(sound.end(), chunk, chunk + taken);
        }
        if ((sinceFrame += kSliceNs) >= 16 * kSliceNs) {
            sinceFrame = 0;
            uint32_t first, last;
            if (const uint32_t* pixels = soc.GetFramebuffer(first, last)) frame = pixels;
            soc.ClearDirty();
        }
    }
    uint32_t first, last;
    if (const uint32_t* pixels = soc.GetFramebuffer(first, last)) frame = pixels;
    std::fflush(stderr);

    bool ok = true;
    if (!framePath.empty()) {
        if (!frame) {
            std::fputs("ostrel_driver: no frame was shown\n", stderr);
            ok = false;
        } else {
            std::string ppm = "P6\n" + std::to_string(soc.width) + " " + std::to_string(soc.height) + "\n255\n";
            for (uint64_t i = 0; i < uint64_t(soc.width) * soc.height; ++i) {
                const auto* rgba = reinterpret_cast<const char*>(frame + i);
                ppm.append(rgba, 3);
            }
            ok &= WriteFile(framePath, ppm.data(), ppm.size());
        }
    }
    if (!audioPath.empty()) ok &= WriteFile(audioPath, sound.data(), sound.size() * 4);
    if (!statePath.empty()) {
        if (!soc.Save()) {
            std::fputs("ostrel_driver: savestate failed\n", stderr);
            ok = false;
        } else {
            ok &= WriteFile(statePath, soc.SavestateBuffer().GetBuffer(), soc.SavestateBuffer().GetBufferSize());
            ok &= WriteFile(statePath + ".memory", soc.memoryImage.data, soc.memoryImage.size);
        }
    }
    if (!sdOutPath.empty()) {
        const SdCardImage& card = sdCardImage();
        ok &= WriteFile(sdOutPath, card.data.get(), uint64_t(card.sectors) * kSdSectorSize);
    }
    if (!nandOutPath.empty()) {
        if (!pxa) Usage("--nand-out needs a PXA board");
        ok &= directNandSaveImage(pxa->Nand(), nandOutPath);
    }
    if (mailbox) {
        if (mailboxWords > soc.ramSize / 4) Usage("--mailbox-words larger than RAM");
        for (uint64_t i = 0; i < mailboxWords; ++i) {
            uint32_t word;
            std::memcpy(&word, soc.memoryImage.data + 4 * i, 4);
            std::printf("%08x%c", word, i % 8 == 7 || i + 1 == mailboxWords ? '\n' : ' ');
        }
    }
    return ok ? 0 : 1;
}
