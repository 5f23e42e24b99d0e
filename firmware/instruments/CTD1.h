#pragma once
#include <cstdint>

#include "CTD.h"
#include "stm32h7xx_hal.h"

// The Sea-Bird SBE41cp on USART2. The link exists once, in this module;
// every copy of the driver shares it and keeps its own request flag.
class CTD1 : public CTD {
 public:
  static CTD1& getInstance();

  void initCTD_UART();

  int8_t getPressure(CTDSample& sample) override;
  int8_t setCPMode() override;
  void defineCommands() override;
  void logEngColNames() override;

  int8_t simGetPressure(CTDSample& ctdSample);

  // A read-only look at the link's line buffer, for diagnostics.
  static const volatile uint8_t* linkMsgBuffer();
  static uint8_t linkMsgBufferIndex();
  static bool linkMsgReady();

 private:
  CTD1();

  bool rxtxInProgress;
};

// The CTD link's share of the UART driver's notifications, which reach the
// GNSS module for both links. Each returns false for another link's handle.
bool ctdLinkRxCplt(UART_HandleTypeDef* huart);
bool ctdLinkError(UART_HandleTypeDef* huart);

extern "C" {
void USART2_IRQHandler(void);
void DMA1_Stream2_IRQHandler(void);
}
