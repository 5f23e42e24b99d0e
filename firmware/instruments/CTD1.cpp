#include "CTD1.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "SerialLine.h"
#include "main.h"

// The CTD link: one set for the whole system, shared by every CTD1 copy.
// The blocking exchange of the pressure simulation uses it from the main
// loop; a line request (setCPMode) receives under interrupt and sends by
// DMA, like the GNSS link.
static UART_HandleTypeDef hUSART2;
static DMA_HandleTypeDef hdma_tx;
static uint8_t rxBuffer[serialLine::rxBufferSize];
static volatile uint8_t msgBuffer[serialLine::msgBufferSize];
static volatile uint8_t msgBufferIndex = 0;
static volatile bool msgReady = false;
// A line request waits for its line: reception re-arms until the line
// feed, then stops, and the link is free again for blocking transfers.
static volatile bool lineWanted = false;
// The sensor's replies are no sentences: after a line too long for the
// buffer, assembly starts again after the next line feed.
static volatile bool discarding = false;
static const volatile bool neverMidLine = false;

static const uint8_t startProfile[15] = "startProfile5\r";

CTD1& CTD1::getInstance() {
  static CTD1 ctd1Instance;
  return ctd1Instance;
}

CTD1::CTD1() : CTD() { rxtxInProgress = false; }

void CTD1::initCTD_UART() {
  GPIO_InitTypeDef GPIO_InitStruct = {};

  __HAL_RCC_USART2_CLK_ENABLE();
  __HAL_RCC_GPIOD_CLK_ENABLE();

  GPIO_InitStruct.Pin = GPIO_PIN_5;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF7_USART2;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = GPIO_PIN_6;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_OD;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF7_USART2;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);

  hUSART2.Instance = USART2;
  hUSART2.Init.BaudRate = 9600;
  hUSART2.Init.WordLength = UART_WORDLENGTH_8B;
  hUSART2.Init.StopBits = UART_STOPBITS_1;
  hUSART2.Init.Parity = UART_PARITY_NONE;
  hUSART2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  hUSART2.Init.Mode = UART_MODE_TX_RX;
  if (HAL_UART_Init(&hUSART2) != HAL_OK) {
    __BKPT(0);
  }

  // The line request's transport: transmission on DMA1 stream 2, and the
  // USART2 interrupt for reception and the end of transmission. Below the
  // GNSS link, which must never wait for this one.
  __HAL_RCC_DMA1_CLK_ENABLE();
  hdma_tx.Instance = DMA1_Stream2;
  hdma_tx.Init.Request = DMA_REQUEST_USART2_TX;
  hdma_tx.Init.Direction = DMA_MEMORY_TO_PERIPH;
  hdma_tx.Init.PeriphInc = DMA_PINC_DISABLE;
  hdma_tx.Init.MemInc = DMA_MINC_ENABLE;
  hdma_tx.Init.PeriphDataAlignment = DMA_PDATAALIGN_BYTE;
  hdma_tx.Init.MemDataAlignment = DMA_MDATAALIGN_BYTE;
  hdma_tx.Init.Mode = DMA_NORMAL;
  hdma_tx.Init.Priority = DMA_PRIORITY_LOW;
  hdma_tx.Init.FIFOMode = DMA_FIFOMODE_DISABLE;
  hdma_tx.Init.FIFOThreshold = DMA_FIFO_THRESHOLD_FULL;
  hdma_tx.Init.MemBurst = DMA_MBURST_INC4;
  hdma_tx.Init.PeriphBurst = DMA_PBURST_INC4;
  HAL_DMA_Init(&hdma_tx);
  __HAL_LINKDMA(&hUSART2, hdmatx, hdma_tx);

  HAL_NVIC_SetPriority(USART2_IRQn, 1, 0);
  HAL_NVIC_EnableIRQ(USART2_IRQn);
  HAL_NVIC_SetPriority(DMA1_Stream2_IRQn, 1, 0);
  HAL_NVIC_EnableIRQ(DMA1_Stream2_IRQn);
}

int8_t CTD1::getPressure(CTDSample& sample) {
  (void)sample;
  return 0;
}

int8_t CTD1::setCPMode() {
  if (!rxtxInProgress) {
    serialLine::clearLine(rxBuffer, msgBuffer, msgBufferIndex, msgReady, discarding, neverMidLine);
    lineWanted = true;
    HAL_UART_Receive_IT(&hUSART2, rxBuffer, 1);
    HAL_UART_Transmit_DMA(&hUSART2, startProfile, sizeof startProfile - 1);
    rxtxInProgress = true;
    return 0;
  }
  if (msgReady) {
    rxtxInProgress = false;
    return 1;
  }
  return 0;
}

void CTD1::defineCommands() {}

void CTD1::logEngColNames() {}

int8_t CTD1::simGetPressure(CTDSample& ctdSample) {
  static const uint8_t fastPressure[4] = "fp\r";
  static const float stopPressure = 100.0f;
  static const double pressureRate = 0.1;
  static float currentPressure = 0.0f;
  static uint64_t lastTickCount = getSysTickCounter();
  static bool firstSim = true;

  uint64_t currentTickCount = getSysTickCounter();
  char simMsg[32];
  std::memset(simMsg, 0, sizeof simMsg);

  if (!rxtxInProgress) {
    serialLine::clearLine(rxBuffer, msgBuffer, msgBufferIndex, msgReady, discarding, neverMidLine);
    clearSample(ctdSample);
    std::cout << "TX/RX CTD fast pressure" << std::endl;
    for (size_t i = 0; i < 3; ++i) {
      HAL_UART_Transmit(&hUSART2, &fastPressure[i], 1, 1000);
      HAL_UART_Receive(&hUSART2, rxBuffer, 1, 1000);
      msgBuffer[i] = rxBuffer[0];
    }
    rxtxInProgress = true;
    return 0;
  }

  std::cout << "Processing CTD msg" << std::endl;
  currentTickCount = getSysTickCounter();
  if (firstSim) {
    lastTickCount = currentTickCount;
    firstSim = false;
  }
  if (currentPressure < stopPressure) {
    // The quotient in single precision, the product and the sum in double,
    // the result stored back in single precision.
    const float steps = static_cast<float>(static_cast<double>(currentTickCount - lastTickCount) / 2000.0);
    currentPressure = static_cast<float>(currentPressure + steps * pressureRate);
  }
  lastTickCount = currentTickCount;

  std::memset(simMsg, 0, sizeof simMsg);
  std::snprintf(simMsg, sizeof simMsg, "S> \r SBE41cp \r %6.2f", static_cast<double>(currentPressure));
  clearSample(ctdSample);
  std::memcpy(ctdSample.msg, simMsg, sizeof simMsg);
  rxtxInProgress = false;
  return 1;
}

const volatile uint8_t* CTD1::linkMsgBuffer() { return msgBuffer; }
uint8_t CTD1::linkMsgBufferIndex() { return msgBufferIndex; }
bool CTD1::linkMsgReady() { return msgReady; }

bool CTD1::ownsLink(const UART_HandleTypeDef* huart) { return huart == &hUSART2; }

void CTD1::linkRxCplt() {
  if (lineWanted) {
    serialLine::storeByte(rxBuffer[0], msgBuffer, msgBufferIndex, msgReady, discarding, 0);
    if (msgReady) lineWanted = false;
    else HAL_UART_Receive_IT(&hUSART2, rxBuffer, 1);
  }
}

void CTD1::linkError(uint32_t errorCode) {
  (void)errorCode;
  if (lineWanted) HAL_UART_Receive_IT(&hUSART2, rxBuffer, 1);
}

extern "C" void USART2_IRQHandler(void) { HAL_UART_IRQHandler(&hUSART2); }

extern "C" void DMA1_Stream2_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_tx); }
