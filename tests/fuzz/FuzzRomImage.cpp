// The ROM image parser on arbitrary bytes, then everything a launch asks of a parsed image.
#include <cstdint>
#include <cstring>
#include <memory>

#include "emulator/EmDevice.h"
#include "emulator/RomImageParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    // A buffer of exactly the input's size, so that any read past the image is caught.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(image.get(), data, size);
    RomImageParser rom(image.get(), uint32_t(size));
    if (!rom.Parse()) return 0;
    volatile size_t seen = rom.Chunks().size() + rom.Databases().size() + rom.GetOsVersion() + rom.HasColorBitmap();
    for (const DeviceDescriptor& row : DeviceTable()) seen = seen + EmDevice(row.id).SupportsRom(rom);
    return 0;
}
