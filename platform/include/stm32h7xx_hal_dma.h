/*
 * Describes a DMA stream: a DMA_InitTypeDef built from the constants below configures it through
 * HAL_DMA_Init. The handle carries the stream's state, its owner and its completion callbacks,
 * which HAL_DMA_IRQHandler calls from the stream's interrupt. A peripheral handle and its DMA
 * handle are tied together with __HAL_LINKDMA before use.
 */
#pragma once
// DMA streams as the serial links use them.

typedef struct {
  uint32_t Request;
  uint32_t Direction;
  uint32_t PeriphInc;
  uint32_t MemInc;
  uint32_t PeriphDataAlignment;
  uint32_t MemDataAlignment;
  uint32_t Mode;
  uint32_t Priority;
  uint32_t FIFOMode;
  uint32_t FIFOThreshold;
  uint32_t MemBurst;
  uint32_t PeriphBurst;
} DMA_InitTypeDef;

typedef enum {
  HAL_DMA_STATE_RESET = 0x00U,
  HAL_DMA_STATE_READY = 0x01U,
  HAL_DMA_STATE_BUSY = 0x02U,
  HAL_DMA_STATE_ERROR = 0x03U,
  HAL_DMA_STATE_ABORT = 0x04U,
} HAL_DMA_StateTypeDef;

// Parent points back at the peripheral handle that owns the stream, so the callbacks, which
// receive only the DMA handle, can reach their peripheral.
typedef struct __DMA_HandleTypeDef {
  void* Instance;  // a DMA_Stream_TypeDef*
  DMA_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  __IO HAL_DMA_StateTypeDef State;
  void* Parent;
  void (*XferCpltCallback)(struct __DMA_HandleTypeDef* hdma);
  void (*XferHalfCpltCallback)(struct __DMA_HandleTypeDef* hdma);
  void (*XferErrorCallback)(struct __DMA_HandleTypeDef* hdma);
  void (*XferAbortCallback)(struct __DMA_HandleTypeDef* hdma);
  __IO uint32_t ErrorCode;
} DMA_HandleTypeDef;

// ErrorCode holds these as bits, so HAL_DMA_ERROR_NONE is the value with no bit set.
#define HAL_DMA_ERROR_NONE 0x00000000U
#define HAL_DMA_ERROR_TE 0x00000001U

#define DMA_REQUEST_USART1_RX 41U
#define DMA_REQUEST_USART1_TX 42U
#define DMA_REQUEST_USART2_RX 43U
#define DMA_REQUEST_USART2_TX 44U
#define DMA_PERIPH_TO_MEMORY 0x00000000U
#define DMA_MEMORY_TO_PERIPH 0x00000040U
#define DMA_PINC_ENABLE 0x00000200U
#define DMA_PINC_DISABLE 0x00000000U
#define DMA_MINC_ENABLE 0x00000400U
#define DMA_MINC_DISABLE 0x00000000U
#define DMA_PDATAALIGN_BYTE 0x00000000U
#define DMA_MDATAALIGN_BYTE 0x00000000U
#define DMA_NORMAL 0x00000000U
#define DMA_CIRCULAR 0x00000100U
#define DMA_PRIORITY_LOW 0x00000000U
#define DMA_PRIORITY_MEDIUM 0x00010000U
#define DMA_PRIORITY_HIGH 0x00020000U
#define DMA_PRIORITY_VERY_HIGH 0x00030000U
#define DMA_FIFOMODE_DISABLE 0x00000000U
#define DMA_FIFOMODE_ENABLE 0x00000004U
#define DMA_FIFO_THRESHOLD_FULL 0x00000003U
#define DMA_MBURST_SINGLE 0x00000000U
#define DMA_MBURST_INC4 0x00800000U
#define DMA_PBURST_SINGLE 0x00000000U
#define DMA_PBURST_INC4 0x00200000U

extern "C" {
HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma);
void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma);
}

// Stores the DMA handle's address in the peripheral handle and the peripheral handle in Parent, so
// the DMA handle must live as long as the peripheral handle points at it. The do-while lets the
// macro stand as a single statement after an if.
#define __HAL_LINKDMA(HANDLE, PPP_DMA_FIELD, DMA_HANDLE) \
  do {                                                   \
    (HANDLE)->PPP_DMA_FIELD = &(DMA_HANDLE);             \
    (DMA_HANDLE).Parent = (HANDLE);                      \
  } while (0)
