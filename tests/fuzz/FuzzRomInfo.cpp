// quarvel-vexo's ROM identification on arbitrary bytes: the card header search and its fields.
#include <cstdint>
#include <cstring>
#include <memory>

#include "soc/RomInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(image.get(), data, size);
    const RomInfo info = romInfoParse({image.get(), size});
    volatile bool palm = IsPalmBoard(DeviceKindOf(info));
    volatile size_t text = info.name.size() + info.manufacturer.size() + info.version.size() +
                           FourCCText(info.company).size();
    (void)palm;
    (void)text;
    return 0;
}
