// The VZ block's side of its SPI slaves: their savestate chunks travel with the block's.
#include "emulator/hardware/EmRegsVZ.h"
#include "emulator/hardware/EmSPISlave.h"

void EmRegsVZ::Save(SavestateProbe& probe) {
    if (fTouchController) fTouchController->Save(probe);
    if (EmSPISlave* slave = GetSPI1Slave()) slave->Save(probe);
}

void EmRegsVZ::Save(Savestate& savestate) {
    if (fTouchController) fTouchController->Save(savestate);
    if (EmSPISlave* slave = GetSPI1Slave()) slave->Save(savestate);
}

void EmRegsVZ::Load(SavestateLoader& loader) {
    if (fTouchController) fTouchController->Load(loader);
    if (EmSPISlave* slave = GetSPI1Slave()) slave->Load(loader);
}
