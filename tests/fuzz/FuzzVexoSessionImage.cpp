// quarvel-vexo's session-image reader on arbitrary bytes: every version's header, the inflate or
// run-length decoding, the regions and the card header of the NOR image in it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend-vexo/SessionImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A ROM goes to the card header reader (fuzz_rom_info) and, on a Palm board, would only add
    // the erased NAND image to every run.
    if (!IsSessionImage({data, size})) return 0;
    LoadedImage loaded;
    sessionImageParse(std::vector<uint8_t>(data, data + size), std::nullopt, loaded);
    return 0;
}
