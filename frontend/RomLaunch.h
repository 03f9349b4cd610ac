// The ROM side of a launch: what the user sees of a ROM image and which device runs it.
#pragma once

#include <memory>
#include <optional>
#include <string>

class EmDevice;
class RomImageParser;

// The "ROM info" block on standard output.
void PrintRomInfo(const RomImageParser& rom);

// The first device of the command line's list that accepts the ROM, or only the one given;
// null after "deviceId not supported by ROM" or "unsupported ROM" on standard error.
std::shared_ptr<EmDevice> ChooseDeviceForRom(const RomImageParser& rom,
                                             const std::optional<std::string>& deviceId);
