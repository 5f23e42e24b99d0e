/*
 * Declares the calendar RTC: HAL_RTC_Init applies an RTC_InitTypeDef to the handle's instance.
 * After that, time and date are set and read through the structures below, and each field is
 * binary or BCD as the Format argument says.
 */
#pragma once
// The calendar RTC: init, time and date in binary or BCD.

typedef struct {
  uint32_t HourFormat;
  // The RTC clock is divided by (AsynchPrediv+1) times (SynchPrediv+1) to give the calendar's 1
  // Hz. For example, a 32768 Hz clock with 127 and 255 gives 32768 / (128 × 256) = 1.
  uint32_t AsynchPrediv;
  uint32_t SynchPrediv;
  uint32_t OutPut;
  uint32_t OutPutRemap;
  uint32_t OutPutPolarity;
  uint32_t OutPutType;
  uint32_t OutPutPullUp;
} RTC_InitTypeDef;

typedef enum {
  HAL_RTC_STATE_RESET = 0x00U,
  HAL_RTC_STATE_READY = 0x01U,
  HAL_RTC_STATE_BUSY = 0x02U,
  HAL_RTC_STATE_TIMEOUT = 0x03U,
  HAL_RTC_STATE_ERROR = 0x04U,
} HAL_RTCStateTypeDef;

typedef struct {
  RTC_TypeDef* Instance;
  RTC_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  __IO HAL_RTCStateTypeDef State;
} RTC_HandleTypeDef;

typedef struct {
  uint8_t Hours;
  uint8_t Minutes;
  uint8_t Seconds;
  // Matters with RTC_HOURFORMAT_12, where it tells AM from PM.
  uint8_t TimeFormat;
  uint32_t SubSeconds;
  uint32_t SecondFraction;
  uint32_t DayLightSaving;
  uint32_t StoreOperation;
} RTC_TimeTypeDef;

typedef struct {
  uint8_t WeekDay;
  uint8_t Month;
  uint8_t Date;
  uint8_t Year;
} RTC_DateTypeDef;

#define RTC_HOURFORMAT_24 0x00000000U
#define RTC_HOURFORMAT_12 0x00000040U
#define RTC_OUTPUT_DISABLE 0x00000000U
#define RTC_OUTPUT_REMAP_NONE 0x00000000U
#define RTC_OUTPUT_POLARITY_HIGH 0x00000000U
#define RTC_OUTPUT_TYPE_PUSHPULL 0x00000002U
#define RTC_OUTPUT_TYPE_OPENDRAIN 0x00000000U
#define RTC_OUTPUT_PULLUP_NONE 0x00000000U
#define RTC_HOURFORMAT12_AM 0x00U
#define RTC_DAYLIGHTSAVING_NONE 0x00000000U
#define RTC_STOREOPERATION_RESET 0x00000000U
// With BCD, 45 minutes is stored as 0x45; with BIN it is 45, which is 0x2D.
#define RTC_FORMAT_BIN 0x00000000U
#define RTC_FORMAT_BCD 0x00000001U

extern "C" {
HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc);
void HAL_RTC_MspInit(RTC_HandleTypeDef* hrtc);
HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format);
HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef* hrtc, RTC_TimeTypeDef* sTime, uint32_t Format);
HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format);
HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef* hrtc, RTC_DateTypeDef* sDate, uint32_t Format);
}
