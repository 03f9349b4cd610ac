#include "pace/PaceHooks.h"

bool m68kTrapSkipEnabled = false;

void paceLocateAndPatch(PaceHookInfo* info, uint32_t, uint8_t*, uint32_t) { *info = {}; }

void romPatcherApply(uint8_t*, uint32_t) {}
