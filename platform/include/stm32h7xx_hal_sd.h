#pragma once
// What the SD card interface reports about the card it has identified.
#include <cstdint>

typedef struct {
  uint32_t CardType;      // CARD_SDSC or CARD_SDHC_SDXC
  uint32_t CardVersion;   // CARD_V1_X or CARD_V2_X
  uint32_t Class;         // command classes the card supports
  uint32_t RelCardAdd;    // relative card address
  uint32_t BlockNbr;      // capacity in physical blocks
  uint32_t BlockSize;     // physical block size in bytes
  uint32_t LogBlockNbr;   // capacity in 512-byte logical blocks
  uint32_t LogBlockSize;  // logical block size in bytes
  uint32_t CardSpeed;     // CARD_NORMAL_SPEED, CARD_HIGH_SPEED or CARD_ULTRA_HIGH_SPEED
} HAL_SD_CardInfoTypeDef;

#define CARD_SDSC 0x00000000U
#define CARD_SDHC_SDXC 0x00000001U
#define CARD_SECURED 0x00000003U

#define CARD_V1_X 0x00000000U
#define CARD_V2_X 0x00000001U

#define CARD_NORMAL_SPEED 0x00000000U
#define CARD_HIGH_SPEED 0x00000100U
#define CARD_ULTRA_HIGH_SPEED 0x00000200U
