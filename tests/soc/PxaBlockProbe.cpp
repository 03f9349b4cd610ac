// Runs the PXA DMA or LCD controller on a test bus for pxa_dma_lcd_test.py:
//   pxa_block_probe dma|lcd <ram image> <output> [address=value ...]
// The RAM image is loaded at 0xA0000000 and the register writes are made in order. "dma" then
// runs service ticks until the controller rests and writes the RAM out; "lcd" (a 64 x 32
// display) runs 400 LCD ticks and writes the front pixel buffer out, four bytes per pixel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "PxaTestSupport.h"
#include "soc/PxaDma.h"
#include "soc/PxaLcd.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: pxa_block_probe dma|lcd <ram image> <output> [address=value ...]\n", stderr);
        return 2;
    }
    bool lcdMode = std::strcmp(argv[1], "lcd") == 0;
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PxaTestSoc soc;
    if (image.size() > kPxaTestRamSize) return 2;
    std::memcpy(soc.ram->data, image.data(), image.size());

    static pxaDmaState dma;
    static pxaLcdState lcd;
    static uint8_t palette[0x8000];
    pxaDmaInit(&dma, &soc.ic, soc.bus, nullptr, nullptr);
    memBusAddRegion(soc.bus, kPxaDmaBase, kPxaDmaSize, pxaDmaPrvMemAccessF, &dma);
    if (!pxaLcdInit(&lcd, &soc.ic, soc.bus, &soc, 64, 32, palette)) return 2;
    memBusAddRegion(soc.bus, kPxaLcdBase, kPxaLcdSize, pxaLcdPrvMemAccessF, &lcd);

    for (int i = 4; i < argc; ++i) {
        char* end;
        uint32_t address = uint32_t(std::strtoul(argv[i], &end, 0));
        uint32_t value = uint32_t(std::strtoul(end + 1, nullptr, 0));
        if (*end != '=' || !soc.Write(address, value)) {
            std::fprintf(stderr, "cannot write %s\n", argv[i]);
            return 2;
        }
    }
    std::ofstream out(argv[3], std::ios::binary);
    if (lcdMode) {
        for (int tick = 0; tick < 400; ++tick) pxaLcdTick(&lcd);
        out.write(reinterpret_cast<const char*>(lcd.front.get()), 64 * 32 * 4);
    } else {
        for (int tick = 0; tick < 1000000 && pxaDmaServiceTick(&dma); ++tick) {}
        out.write(reinterpret_cast<const char*>(soc.ram->data), kPxaTestRamSize);
    }
    return out ? 0 : 1;
}
