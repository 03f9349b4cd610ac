// Prints the PXA RTC counter (RCNR) as read by the guest, for pxa_rtc_test.py to compare with
// Python's clock under the same TZ.
#include <cstdio>

#include "soc/PxaIc.h"
#include "soc/PxaRtc.h"

int main() {
    pxaIcState ic{};
    pxaRtcState rtc;
    pxaRtcInit(&rtc, &ic);
    uint32_t rcnr = 0;
    if (!pxaRtcPrvMemAccessF(&rtc, kPxaRtcBase, 4, false, &rcnr)) return 1;
    std::printf("%u\n", rcnr);
    return 0;
}
