/*
 * Declares the core operations the firmware calls for interrupt priorities and enables, the
 * SysTick period and MPU regions, along with the constants for each. An MPU_Region_InitTypeDef is
 * filled from the constants below and passed to HAL_MPU_ConfigRegion, which packs its fields into
 * the region's attribute register. HAL_MPU_Enable then turns the MPU on with one of the
 * MPU_HFNMI_PRIVDEF choices ORed into its control value.
 */
#pragma once
// NVIC, SysTick and MPU operations.

#define NVIC_PRIORITYGROUP_0 0x00000007U
#define NVIC_PRIORITYGROUP_1 0x00000006U
#define NVIC_PRIORITYGROUP_2 0x00000005U
#define NVIC_PRIORITYGROUP_3 0x00000004U
#define NVIC_PRIORITYGROUP_4 0x00000003U

typedef struct {
  uint8_t Enable;
  uint8_t Number;
  uint32_t BaseAddress;
  uint8_t Size;
  uint8_t SubRegionDisable;
  uint8_t TypeExtField;
  uint8_t AccessPermission;
  uint8_t DisableExec;
  uint8_t IsShareable;
  uint8_t IsCacheable;
  uint8_t IsBufferable;
} MPU_Region_InitTypeDef;

#define MPU_REGION_ENABLE 0x01U
#define MPU_REGION_DISABLE 0x00U
#define MPU_REGION_NUMBER0 0x00U
#define MPU_REGION_NUMBER1 0x01U
// Region sizes are 2 to the power Size+1 bytes: 0x12 is 18, giving 2^19 bytes, which is 512 KB.
#define MPU_REGION_SIZE_512KB 0x12U
#define MPU_TEX_LEVEL0 0x00U
#define MPU_TEX_LEVEL1 0x01U
#define MPU_REGION_NO_ACCESS 0x00U
#define MPU_REGION_FULL_ACCESS 0x03U
#define MPU_INSTRUCTION_ACCESS_ENABLE 0x00U
#define MPU_INSTRUCTION_ACCESS_DISABLE 0x01U
#define MPU_ACCESS_SHAREABLE 0x01U
#define MPU_ACCESS_NOT_SHAREABLE 0x00U
#define MPU_ACCESS_CACHEABLE 0x01U
#define MPU_ACCESS_NOT_CACHEABLE 0x00U
#define MPU_ACCESS_BUFFERABLE 0x01U
#define MPU_ACCESS_NOT_BUFFERABLE 0x00U
#define MPU_HFNMI_PRIVDEF_NONE 0x00U
#define MPU_HARDFAULT_NMI 0x02U
#define MPU_PRIVILEGED_DEFAULT 0x04U
#define MPU_HFNMI_PRIVDEF 0x06U

extern "C" {
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb);
void HAL_MPU_Enable(uint32_t MPU_Control);
void HAL_MPU_Disable(void);
void HAL_MPU_ConfigRegion(MPU_Region_InitTypeDef* MPU_Init);
}
