// Test helpers around ROM images built by the ROM kit (tests/romkit).
#pragma once

#include "emulator/RomImageParser.h"

#include <cstdint>
#include <string>
#include <vector>

// The bytes of a file built next to the tests; empty when it cannot be read.
std::vector<uint8_t> ReadTestFile(const std::string& path);

// What the parser read, in the text form that tests/romkit/romdecode.py prints.
std::string DumpRom(const RomImageParser& rom);
