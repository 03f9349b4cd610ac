/*
 * Identifies the board from the card header of a NOR image. It scans 32 KiB steps for the header
 * signature, reads three 32-byte NUL-terminated texts and two four-character codes, and reports a
 * user-facing problem for anything missing. DeviceKindOf and DeviceName decide the board from the
 * company and HAL codes the same way. The HAL code checked first in both is accepted under any
 * company; the other two need the Palm company code. The other functions turn the result into text
 * for the start-up output.
 */
#include "soc/RomInfo.h"

#include <cstdio>
#include <cstring>

#include "common/TerminalText.h"

namespace {

// Offsets inside the card header.
constexpr uint64_t kSignatureOffset = 8;
constexpr uint64_t kNameOffset = 16;
constexpr uint64_t kManufacturerOffset = 48;
constexpr uint64_t kCompanyOffset = 128;
constexpr uint64_t kHalOffset = 132;
constexpr uint64_t kVersionOffset = 140;
constexpr uint64_t kTextFieldLength = 32;

// Shared by the text-field reader and the final HAL bounds check.
constexpr const char* kHeaderCutShort = "the file ends inside its card header";

// A NUL-terminated text in a 32-byte field. A field without its NUL, or one the image cuts
// short, sets `error`; once it is set, later fields are not read.
std::string ReadTextField(std::span<const uint8_t> bytes, uint64_t offset, bool& error,
                          const char*& problem) {
    // Once a field fails, later calls return empty and keep the first problem.
    if (error) return {};
    // The version field at header+140 needs header+172 bytes, for example.
    if (offset + kTextFieldLength > bytes.size()) {
        error = true;
        problem = kHeaderCutShort;
        return {};
    }
    const uint8_t* field = bytes.data() + offset;
    const void* nul = std::memchr(field, 0, kTextFieldLength);
    if (!nul) {
        error = true;
        problem = "its card header is damaged (a text field has no end)";
        return {};
    }
    // The text stops before the first NUL, so a field starting with NUL gives an empty string and
    // bytes after the NUL are ignored.
    return std::string(reinterpret_cast<const char*>(field),
                       static_cast<const uint8_t*>(nul) - field);
}

// The order of checks must stay the same as DeviceKindOf so the name matches the kind.
const char* DeviceName(const RomInfo& info) {
    if (info.hal == kHalOstrel) return "Ostrel paravirtualized";
    if (info.company != kCompanyPalm) return "unknown";
    if (info.hal == kHalTungstenE2) return "Tungsten E2";
    if (info.hal == kHalTungstenE3) return "Tungsten E3 / Orvane's Stitchwing";
    return "unknown";
}

}  // namespace

RomInfo romInfoParse(std::span<const uint8_t> image) {
    RomInfo info;
    info.size = static_cast<uint32_t>(image.size());
    if (image.empty()) {
        info.problem = "the file is empty";
        return info;
    }
    // Twelve bytes is the signature word at offset 8 of a header at 0.
    if (image.size() < 12) {
        info.problem = "the file is too short to hold a card header";
        return info;
    }

    uint64_t header = 0;
    // A header whose signature sits at 0x8008 is found on the second pass. The scan ends once
    // header+12 passes the image end.
    for (;; header += kCardHeaderSpacing) {
        if (header + kSignatureOffset + 4 > image.size()) {
            info.problem = "it has no card header (none at the start or any 32 KiB boundary)";
            return info;
        }
        if (ReadLittleEndian32(image, header + kSignatureOffset) == kCardHeaderSignature) break;
    }

    bool error = false;
    // Fields are read name, manufacturer, then version; the problem reported belongs to the first
    // one that failed.
    info.name = ReadTextField(image, header + kNameOffset, error, info.problem);
    info.manufacturer = ReadTextField(image, header + kManufacturerOffset, error, info.problem);
    info.version = ReadTextField(image, header + kVersionOffset, error, info.problem);
    if (error) return info;
    // The company word at 128-131 lies before the HAL word, so this one check covers both reads.
    if (image.size() < header + kHalOffset + 4) {
        info.problem = kHeaderCutShort;
        return info;
    }
    info.company = ReadLittleEndian32(image, header + kCompanyOffset);
    info.hal = ReadLittleEndian32(image, header + kHalOffset);
    // valid is set only here; problem stays empty on success.
    info.valid = true;
    return info;
}

ArmDeviceKind DeviceKindOf(const RomInfo& info) {
    if (!info.valid) return ArmDeviceKind::kUnknown;
    if (info.hal == kHalOstrel) return ArmDeviceKind::kOstrel;
    if (info.company != kCompanyPalm) return ArmDeviceKind::kUnknown;
    if (info.hal == kHalTungstenE2) return ArmDeviceKind::kTungstenE2;
    if (info.hal == kHalTungstenE3) return ArmDeviceKind::kTungstenE3;
    return ArmDeviceKind::kUnknown;
}

bool IsPalmBoard(ArmDeviceKind kind) {
    return kind == ArmDeviceKind::kTungstenE2 || kind == ArmDeviceKind::kTungstenE3;
}

std::string FourCCText(uint32_t code) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = static_cast<uint8_t>(code >> (24 - 8 * i));
        if (byte >= 33 && byte <= 126) text[i] = static_cast<char>(byte);
    }
    return text;
}

std::string UnsupportedDeviceReason(const RomInfo& info) {
    // Returns empty both for invalid headers and for supported boards, so callers must check valid
    // first.
    if (!info.valid || DeviceKindOf(info) != ArmDeviceKind::kUnknown) return {};
    return "no board here runs company " + FourCCText(info.company) + " with HAL " + FourCCText(info.hal) +
           " (only HAL PvPv, or company Palm with HAL hspr or Wzqt)";
}

std::string DeviceDescription(const RomInfo& info) {
    if (!info.valid) return "invalid ROM\n";
    // Header texts come from the image and are escaped; the codes need no escaping because
    // FourCCText emits only printable characters.
    return std::string("device: ") + DeviceName(info) + "\ncard name: " + EscapeForTerminal(info.name) +
           "\nROM version: " + EscapeForTerminal(info.version) +
           "\nmanufacturer: " + EscapeForTerminal(info.manufacturer) +
           "\nHAL ID: " + FourCCText(info.hal) + "\ncompany ID: " + FourCCText(info.company) + "\n";
}

void PrintDeviceDescription(const RomInfo& info) {
    std::fputs(DeviceDescription(info).c_str(), stderr);
    std::fflush(stderr);
}

// No bounds check; an offset within three bytes of the end reads past the span.
uint32_t ReadLittleEndian32(std::span<const uint8_t> bytes, uint64_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}
