// The factory rows of the boards that exist: which blocks each device gets, in which list order,
// and which of them answer the hardware-abstraction questions first.
#include <gtest/gtest.h>

#include <typeinfo>

#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/EmRegsPLDPalmI705.h"
#include "emulator/hardware/EmRegsUSBPhilipsPDIUSBD12.h"
#include "emulator/hardware/EmRegsVZPalmI705.h"
#include "emulator/hardware/EmRegsVZPalmM125.h"
#include "emulator/hardware/EmRegsVZPalmM500.h"

namespace {

struct Row {
    int32_t id;
    std::vector<const std::type_info*> blocks;  // list order
    std::vector<emuptr> starts;
    const std::type_info* root;
};

const Row kRows[] = {
    {15, {&typeid(EmRegsVZPalmM125), &typeid(EmRegsUSBPhilipsPDIUSBD12)}, {0xFFFFF000, 0x1F000000},
     &typeid(EmRegsVZPalmM125)},
    {17, {&typeid(EmRegsVZPalmM500), &typeid(EmRegsUSBPhilipsPDIUSBD12)}, {0xFFFFF000, 0x10400000},
     &typeid(EmRegsVZPalmM500)},
    {21,
     {&typeid(EmRegsVZPalmI705), &typeid(EmRegsPLDPalmI705), &typeid(EmRegsUSBPhilipsPDIUSBD12)},
     {0xFFFFF000, 0x11000000, 0x1F000000},
     &typeid(EmRegsPLDPalmI705)},
};

TEST(EmRegsFactory, BoardRowsBuildTheirBlocksInListOrder) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(EmRegsFactory::HasBoard(row.id));
        ASSERT_TRUE(EmRegsFactory::CreateBlocks(EmDevice(row.id)));
        const auto& blocks = EmBankRegs::Blocks();
        ASSERT_EQ(blocks.size(), row.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(typeid(*blocks[i]), *row.blocks[i]) << i;
            EXPECT_EQ(blocks[i]->StartAddress(), row.starts[i]) << i;
        }
        // The USB stub is no handler: the last handler built answers first and passes on to
        // the board, the end of the chain.
        EmHALHandler* root = EmHAL::GetRootHandler();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(typeid(*root), *row.root);
        EmHALHandler* last = root;
        while (last->GetNextHandler()) last = last->GetNextHandler();
        EXPECT_EQ(dynamic_cast<EmRegs*>(last), blocks[0].get());
        EmBankRegs::Dispose();
        EXPECT_EQ(EmHAL::GetRootHandler(), nullptr);
    }
}

TEST(EmRegsFactory, DisplayControllerRowsStayEmpty) {
    for (int32_t id : {16, 18, 19, 20, 22, 23, 45}) EXPECT_FALSE(EmRegsFactory::HasBoard(id)) << id;
}

}  // namespace
