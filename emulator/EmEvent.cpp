#include "emulator/EmEvent.h"

EmEvent<> gSystemClockChangeEvent;
EmEvent<> gDayChangeEvent;
EmEvent<double, double> gPwmSoundEvent;
