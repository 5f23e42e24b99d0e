// The UART driver's notifications for both serial links meet here and go
// to the driver whose link the handle is; neither driver knows the other.
#include "CTD1.h"
#include "GPS1.h"
#include "stm32h7xx_hal.h"

extern "C" void HAL_UART_RxCpltCallback(UART_HandleTypeDef* huart) {
  if (GPS1::ownsLink(huart)) GPS1::linkRxCplt();
  else if (CTD1::ownsLink(huart)) CTD1::linkRxCplt();
}

extern "C" void HAL_UART_ErrorCallback(UART_HandleTypeDef* huart) {
  if (GPS1::ownsLink(huart)) GPS1::linkError(huart->ErrorCode);
  else if (CTD1::ownsLink(huart)) CTD1::linkError(huart->ErrorCode);
}

// The end of any transmission drives port E pin 1 low.
extern "C" void HAL_UART_TxCpltCallback(UART_HandleTypeDef* huart) {
  (void)huart;
  HAL_GPIO_WritePin(GPIOE, GPIO_PIN_1, GPIO_PIN_RESET);
}
