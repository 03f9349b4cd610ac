#include "emulator/EmEvent.h"

#include "common/NoDestructor.h"

// Register blocks remove their handlers in their destructors, which may run at exit after
// this file's globals would have been destroyed: the events never are.
namespace {
constinit NoDestructor<EmEvent<>> gSystemClockChangeStorage;
constinit NoDestructor<EmEvent<>> gDayChangeStorage;
constinit NoDestructor<EmEvent<double, double>> gPwmSoundStorage;
}  // namespace

constinit EmEvent<>& gSystemClockChangeEvent = *gSystemClockChangeStorage;
constinit EmEvent<>& gDayChangeEvent = *gDayChangeStorage;
constinit EmEvent<double, double>& gPwmSoundEvent = *gPwmSoundStorage;
