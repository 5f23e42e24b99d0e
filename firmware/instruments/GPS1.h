#pragma once
#include <cstdint>

#include "GPS.h"
#include "stm32h7xx_hal.h"

// The u-blox receiver on USART1. The link (handle, DMA channels, line
// buffer) exists once, in this module; every copy of the driver shares it
// and keeps its own request flag.
class GPS1 : public GPS {
 public:
  static GPS1& getInstance();

  void initGPS_UART();

  int8_t getPosition(GPSFix& currentFix) override;
  int8_t getTime(uint8_t* msg) override;
  int8_t parseTime(GPSFix& currentFix) override;
  void defineCommands() override;
  void logEngColNames() override;

  uint8_t parsePUBX04(GPSFix& currentFix);

  // The link's share of the UART driver's notifications, which meet in
  // SerialLinks.cpp: whether a handle is this link's, one byte received,
  // a receive error (the handle's error code).
  static bool ownsLink(const UART_HandleTypeDef* huart);
  static void linkRxCplt();
  static void linkError(uint32_t errorCode);

  // A read-only look at the link's line buffer, for diagnostics.
  static const volatile uint8_t* linkMsgBuffer();
  static uint8_t linkMsgBufferIndex();
  static bool linkMsgReady();

 private:
  GPS1();
  void startRequest(const uint8_t* command, uint16_t length);
  void askAgainWhenUnanswered();
  static void judgeFirstArming();
  static void judgeCompletedLine(uint32_t length);

  bool rxtxInProgress;
  // The query of the request in progress and the tick it last went out at.
  const uint8_t* pendingQuery;
  uint16_t pendingQueryLength;
  uint32_t queryTick;
};

extern "C" {
void USART1_IRQHandler(void);
void DMA1_Stream0_IRQHandler(void);
void DMA1_Stream1_IRQHandler(void);
}
