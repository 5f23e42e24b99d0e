// Start-up, board bring-up, the state table and the main cycle.
#include "main.h"

#include <cstdlib>
#include <iostream>

#include "InitPlatformState.h"
#include "MCURealTimeClock.h"
#include "RecoveryState.h"
#include "profiler.h"
#include "stm32h7b3i_discovery.h"
#include "stm32h7b3i_discovery_sd.h"
#include "stm32h7xx_hal.h"

// Indexed by StateNames. Only the entries initStateArray fills are non-null, so every state a
// checkEvents can return needs an entry before the cycle reaches it.
StateBase* stateArray[numStates] = {};
StateNames currentState = SMNotRunning;
StateNames nextState = SMNotRunning;
StateNames lastState = SMNotRunning;
StateVariables SV;
bool StateVariables::forceExit = false;

// volatile because the tick interrupt increments it behind the main code. At one count per
// millisecond, 64 bits do not wrap in any mission length.
static volatile uint64_t sysTickCounter = 0;

static void SystemClock_Config(void);
static void MPU_Config(void);
static void MX_GPIO_Init(void);

void initStateArray() {
  stateArray[initPlatform] = new InitPlatformState(std::string("InitPlatform"), -1);
  stateArray[recovery] = new RecoveryState(std::string("Recovery"), -1);
}

void checkPlatformHealth() {}

int main(void) {
  mcuRealTimeClock mcuRTC = mcuRealTimeClock::getInstance();
  bool doEntryActions = true;
  bool runMission = true;

  // HAL_Init must come before the clock set-up, whose oscillator and clock calls time out on
  // HAL_GetTick. The board peripherals follow once the clocks are final.
  MPU_Config();
  HAL_Init();
  SystemClock_Config();
  InitializeInstrumentingProfiler();
  BSP_LED_Init(LED2);
  BSP_LED_Init(LED3);
  BSP_SD_Init(0);
  BSP_SD_DetectITConfig(0);
  MX_GPIO_Init();

  // The table is filled before currentState names its first entry; the first pass then runs
  // InitPlatform's entry hook.
  initStateArray();
  currentState = initPlatform;
  doEntryActions = true;

  // Each pass: the entry hook only on the first pass after a change, then actions and events. On a
  // change the old state's exit runs with timedOut false, and doEntryActions makes the new state's
  // entry run on the next pass.
  while (runMission) {
    std::cout << "Start state machine cycle: " << mcuRTC.getTimestamp().data() << std::endl;
    if (doEntryActions) {
      stateArray[currentState]->doStateEntry();
      doEntryActions = false;
    }
    stateArray[currentState]->doStateActions();
    nextState = stateArray[currentState]->checkEvents();
    checkPlatformHealth();
    if (nextState != currentState) {
      // The state returned by doStateExit is discarded; only checkEvents chooses the next state.
      stateArray[currentState]->doStateExit(false);
      lastState = currentState;
      currentState = nextState;
      nextState = currentState;
      doEntryActions = true;
    }
    // The stop flag is checked after any transition, so the exit hook of a changing state has run
    // before the program ends with status 1.
    if (SV.getForceExit()) {
      std::cout << "Program exiting" << std::endl;
      exit(1);
    }
    // A 10 ms wait between passes caps the cycle at about 100 passes a second, less the time the
    // states spend.
    HAL_Delay(10);
  }
  return 0;
}

// The core and the buses stay on the 64 MHz HSI; PLL1 runs for the
// peripherals that take its Q output (the SD interface).
static void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct = {};
  RCC_ClkInitTypeDef RCC_ClkInitStruct = {};

  // Scale 3 is the lowest regulator voltage. The loop waits for VOSRDY before the oscillators and
  // clocks are changed.
  HAL_PWREx_ConfigSupply(PWR_DIRECT_SMPS_SUPPLY);

  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE3);
  while (!__HAL_PWR_GET_FLAG(PWR_FLAG_VOSRDY)) {
  }

  RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSI48 | RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSI;
  RCC_OscInitStruct.HSIState = RCC_HSI_DIV1;
  RCC_OscInitStruct.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
  RCC_OscInitStruct.LSIState = RCC_LSI_ON;
  RCC_OscInitStruct.HSI48State = RCC_HSI48_ON;
  RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
  RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSI;
  // 64 MHz HSI / M 32 = 2 MHz reference, inside range 1. × N 129 = 258 MHz VCO. P, Q and R each
  // divide by 2, giving 129 MHz.
  RCC_OscInitStruct.PLL.PLLM = 32;
  RCC_OscInitStruct.PLL.PLLN = 129;
  RCC_OscInitStruct.PLL.PLLP = 2;
  RCC_OscInitStruct.PLL.PLLQ = 2;
  RCC_OscInitStruct.PLL.PLLR = 2;
  RCC_OscInitStruct.PLL.PLLRGE = RCC_PLL1VCIRANGE_1;
  RCC_OscInitStruct.PLL.PLLVCOSEL = RCC_PLL1VCOWIDE;
  RCC_OscInitStruct.PLL.PLLFRACN = 0;
  if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
    Error_Handler();
  }

  RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 |
                                RCC_CLOCKTYPE_PCLK2 | RCC_CLOCKTYPE_D3PCLK1 | RCC_CLOCKTYPE_D1PCLK1;
  // The core and AHB run on the undivided 64 MHz HSI; each APB bus divides by 2, to 32 MHz.
  RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_HSI;
  RCC_ClkInitStruct.SYSCLKDivider = RCC_SYSCLK_DIV1;
  RCC_ClkInitStruct.AHBCLKDivider = RCC_HCLK_DIV1;
  RCC_ClkInitStruct.APB3CLKDivider = RCC_APB3_DIV2;
  RCC_ClkInitStruct.APB1CLKDivider = RCC_APB1_DIV2;
  RCC_ClkInitStruct.APB2CLKDivider = RCC_APB2_DIV2;
  RCC_ClkInitStruct.APB4CLKDivider = RCC_APB4_DIV2;
  if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_2) != HAL_OK) {
    Error_Handler();
  }
}

// The first 512 KB of AXI SRAM as normal, non-cacheable memory.
static void MPU_Config(void) {
  MPU_Region_InitTypeDef MPU_InitStruct = {};

  HAL_MPU_Disable();
  MPU_InitStruct.Enable = MPU_REGION_ENABLE;
  MPU_InitStruct.Number = MPU_REGION_NUMBER1;
  MPU_InitStruct.BaseAddress = 0x24000000;
  MPU_InitStruct.Size = MPU_REGION_SIZE_512KB;
  MPU_InitStruct.SubRegionDisable = 0x0;
  MPU_InitStruct.TypeExtField = MPU_TEX_LEVEL1;
  MPU_InitStruct.AccessPermission = MPU_REGION_FULL_ACCESS;
  MPU_InitStruct.DisableExec = MPU_INSTRUCTION_ACCESS_ENABLE;
  MPU_InitStruct.IsShareable = MPU_ACCESS_NOT_SHAREABLE;
  MPU_InitStruct.IsCacheable = MPU_ACCESS_NOT_CACHEABLE;
  MPU_InitStruct.IsBufferable = MPU_ACCESS_NOT_BUFFERABLE;
  HAL_MPU_ConfigRegion(&MPU_InitStruct);
  // With PRIVILEGED_DEFAULT, privileged accesses outside region 1 still use the default memory
  // map.
  HAL_MPU_Enable(MPU_PRIVILEGED_DEFAULT);
}

static void MX_GPIO_Init(void) {
  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOD_CLK_ENABLE();
}

// Red on, blue off, and stop here for good; interrupts go on being served.
// The clock set-up fails before the start-up has made the LED pins outputs,
// so they are made outputs here: otherwise the only sign of the stop is dark.
void Error_Handler(void) {
  BSP_LED_Init(LED2);
  BSP_LED_Init(LED3);
  BSP_LED_Off(LED2);
  BSP_LED_On(LED3);
  while (1) {
    __WFI();
  }
}

// One interrupt feeds both the HAL tick (HAL_Delay, timeouts) and the 64-bit counter
// getSysTickCounter returns.
extern "C" void SysTick_Handler(void) {
  HAL_IncTick();
  sysTickCounter = sysTickCounter + 1;
}

// One 64-bit load: the tick interrupt cannot split it.
uint64_t getSysTickCounter() { return sysTickCounter; }
