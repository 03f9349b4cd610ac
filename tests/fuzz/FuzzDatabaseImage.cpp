// The installer's check of a database image on arbitrary bytes. A rebuilt image must read back
// as sound with the standard gap (nothing more to rebuild), every entry it points at must lie
// inside it, and it must be fit to go to the OS as it is.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "emulator/DatabaseImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    // A buffer of exactly the input's size, so that any read past the image is caught.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(image.get(), data, size);
    CheckedDatabaseImage checked = CheckAndFixDatabaseImage(uint32_t(size), image.get());
    if (!checked.valid || checked.rebuilt.empty()) return 0;
    const CheckedDatabaseImage again = CheckAndFixDatabaseImage(checked.size, checked.image);
    if (!again.valid || !again.rebuilt.empty()) std::abort();
    if (!FindDatabaseImageDamage(checked.size, checked.image).empty()) std::abort();
    return 0;
}
