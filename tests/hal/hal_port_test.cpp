// The HAL's handle logic on a port whose events come at other moments than
// the simulated board's.
#include <gtest/gtest.h>

#include "hal/test_port.h"
#include "stm32h7b3i_discovery_sd.h"

extern "C" {
void BSP_SD_ReadCpltCallback(uint32_t) { ++testport::card().reads; }
void BSP_SD_WriteCpltCallback(uint32_t) { ++testport::card().writes; }
}

namespace {

class SdSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    testport::reset();
    ASSERT_EQ(BSP_SD_Init(0), BSP_ERROR_NONE);
  }
  alignas(4) uint8_t block_[BLOCKSIZE] = {};
  uint32_t* data() { return reinterpret_cast<uint32_t*>(block_); }
};

// The Cortex-M7 image's card is a file the board reads at once: the
// completion interrupt came before the start returned, and the slot then
// stayed busy for good, refusing every later transfer.
TEST_F(SdSlot, ATransferThatEndsInsideItsStartLeavesTheSlotFree) {
  testport::card().completesInsideStart = true;
  EXPECT_EQ(BSP_SD_ReadBlocks_DMA(0, data(), 0, 1), BSP_ERROR_NONE);
  EXPECT_EQ(BSP_SD_WriteBlocks_DMA(0, data(), 1, 1), BSP_ERROR_NONE);
  EXPECT_EQ(BSP_SD_ReadBlocks_DMA(0, data(), 2, 1), BSP_ERROR_NONE);
  EXPECT_EQ(testport::card().reads, 2);
  EXPECT_EQ(testport::card().writes, 1);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_OK));
}

// The usual order: the slot is busy from the start to the completion.
TEST_F(SdSlot, ATransferInFlightRefusesTheNextUntilItsInterrupt) {
  EXPECT_EQ(BSP_SD_ReadBlocks_DMA(0, data(), 0, 1), BSP_ERROR_NONE);
  EXPECT_EQ(BSP_SD_ReadBlocks_DMA(0, data(), 1, 1), BSP_ERROR_PERIPH_FAILURE);
  BSP_SD_IRQHandler(0);
  EXPECT_EQ(testport::card().reads, 1);
  EXPECT_EQ(BSP_SD_ReadBlocks_DMA(0, data(), 1, 1), BSP_ERROR_NONE);
}

}  // namespace
