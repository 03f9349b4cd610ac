// Unit boards with a recording slave on their SPI units, for the SPI and savestate tests.
#pragma once

#include <cstdint>
#include <vector>

#include "DragonballUnitBoard.h"
#include "emulator/hardware/EmSPISlave.h"

struct ExchangeRecord {
    uint16_t control, data;
    uint64_t cycle;
};

// Answers every exchange with the data inverted and records when each one happened.
class RecordingSlave : public EmSPISlave {
public:
    uint16_t Exchange(uint16_t control, uint16_t data) override {
        fExchanges.push_back({control, data, fNow ? *fNow : 0});
        return fFixedAnswer ? fFixedAnswer : uint16_t(~data);
    }
    void Enable() override { ++fEnables; }
    void Disable() override { ++fDisables; }

    std::vector<ExchangeRecord> fExchanges;
    uint16_t fFixedAnswer = 0;
    const uint64_t* fNow = nullptr;
    int fEnables = 0, fDisables = 0;
};

// Wires the recording slave to SPIM (EZ) or SPI 2 and SPI 1 (VZ); SPI 1's transfers drive the
// slave's chip select as the SD boards do.
template <class Block>
class SPIBoard : public DragonballUnitBoard<Block> {
public:
    RecordingSlave* fSlave = nullptr;
    uint64_t fNow = 0;

    // The run loop's cycle consumer after instructions up to `cycles`.
    void RunTo(uint64_t cycles) {
        fNow = cycles;
        EmRegsDragonball::OnCycles(this, cycles, false);
    }
};

class EZSPIBoard : public SPIBoard<EmRegsEZ> {
public:
    EmSPISlave* GetSPISlave() override { return fSlave; }
};

class VZSPIBoard : public SPIBoard<EmRegsVZ> {
public:
    EmSPISlave* GetSPI2Slave() override { return fSlave; }
    EmSPISlave* GetSPI1Slave() override { return fSlave; }
    void SPI1TransferBegin() override {
        if (fSlave) fSlave->Enable();
    }
    void SPI1TransferEnd() override {
        if (fSlave) fSlave->Disable();
    }
};
