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

  // The link's share of the UART driver's notifications (SerialLinks.cpp).
  static bool ownsLink(const UART_HandleTypeDef* huart);
  static void linkRxCplt();
  static void linkError(uint32_t errorCode);

  // A read-only look at the link's line buffer, for diagnostics.
  static const volatile uint8_t* linkMsgBuffer();
  static uint8_t linkMsgBufferIndex();
  static bool linkMsgReady();

 private:
  CTD1();

  bool rxtxInProgress;
};

extern "C" {
void USART2_IRQHandler(void);
void DMA1_Stream2_IRQHandler(void);
}
