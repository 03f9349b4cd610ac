/*
 * Reports what a parsed ROM image declares and picks the emulated device that will run it, trying
 * the command line's device ids in order.
 */
#include "frontend/RomLaunch.h"

#include <cstdio>
#include <string>

#include "common/TerminalText.h"
#include "emulator/EmDevice.h"
#include "emulator/RomImageParser.h"
#include "frontend/FrontendOptions.h"

// Prints each header field on its own line between two 80-character rules; every text taken from
// the ROM goes through EscapeForTerminal before it is printed.
void PrintRomInfo(const RomImageParser& rom) {
    const std::string rule(80, '=');
    std::string cpu;
    // Each supported CPU adds its name and a blank, so an image for EZ and VZ prints "EZ VZ ", and
    // one with none prints an empty field.
    if (rom.Supports328()) cpu += "328 ";
    if (rom.SupportsEZ()) cpu += "EZ ";
    if (rom.SupportsSZ()) cpu += "SZ ";
    if (rom.SupportsVZ()) cpu += "VZ ";
    std::string databases;
    for (const RomDatabase& database : rom.Databases()) databases += EscapeForTerminal(database.name) + " ";

    std::printf("ROM info\n%s\n", rule.c_str());
    std::printf("Card version:          %u\n", unsigned{rom.CardVersion()});
    std::printf("Card name:             %s\n", EscapeForTerminal(rom.CardName()).c_str());
    std::printf("Card manufacturer:     %s\n", EscapeForTerminal(rom.CardManufacturer()).c_str());
    std::printf("Store version:         %u\n", unsigned{rom.StoreVersion()});
    std::printf("Company ID:            %u\n", rom.CompanyId());
    std::printf("HAL ID:                %u\n", rom.HalId());
    std::printf("ROM version:           %u\n", rom.RomVersion());
    std::printf("ROM version string:    %s\n", EscapeForTerminal(rom.RomVersionString()).c_str());
    std::printf("CPU:                   %s\n", cpu.c_str());
    std::printf("Databases:             %s\n", databases.c_str());
    std::printf("%s\n", rule.c_str());
}

// A deviceId limits the walk to that one entry; an id not on the list, or whose device rejects the
// ROM, ends with the first message. Each try builds a fresh EmDevice, and only the accepting one
// is returned.
std::shared_ptr<EmDevice> ChooseDeviceForRom(const RomImageParser& rom,
                                             const std::optional<std::string>& deviceId) {
    for (const char* id : CommandLineDeviceIds()) {
        if (deviceId && *deviceId != id) continue;
        auto device = std::make_shared<EmDevice>(std::string_view{id});
        if (device->SupportsRom(rom)) return device;
    }
    std::fputs(deviceId ? "deviceId not supported by ROM\n" : "unsupported ROM\n", stderr);
    return nullptr;
}
