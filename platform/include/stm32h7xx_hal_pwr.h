#pragma once
// Supply configuration, voltage scaling and backup-domain access.

#define PWR_LDO_SUPPLY 0x02U
#define PWR_DIRECT_SMPS_SUPPLY 0x04U

#define PWR_REGULATOR_VOLTAGE_SCALE0 (3UL << PWR_SRDCR_VOS_Pos)
#define PWR_REGULATOR_VOLTAGE_SCALE1 (2UL << PWR_SRDCR_VOS_Pos)
#define PWR_REGULATOR_VOLTAGE_SCALE2 (1UL << PWR_SRDCR_VOS_Pos)
#define PWR_REGULATOR_VOLTAGE_SCALE3 (0UL << PWR_SRDCR_VOS_Pos)
#define PWR_FLAG_VOSRDY PWR_SRDCR_VOSRDY

extern "C" {
HAL_StatusTypeDef HAL_PWREx_ConfigSupply(uint32_t SupplySource);
void HAL_PWR_EnableBkUpAccess(void);
void HAL_PWR_DisableBkUpAccess(void);
}

// Writes the VOS field and reads it back, as the regulator needs the write to
// land before VOSRDY is polled.
#define __HAL_PWR_VOLTAGESCALING_CONFIG(REGULATOR)              \
  do {                                                          \
    __IO uint32_t tmpreg_;                                      \
    MODIFY_REG(PWR->SRDCR, PWR_SRDCR_VOS, (REGULATOR));         \
    tmpreg_ = READ_BIT(PWR->SRDCR, PWR_SRDCR_VOS);              \
    UNUSED(tmpreg_);                                            \
  } while (0)
#define __HAL_PWR_GET_FLAG(FLAG) ((PWR->SRDCR & (FLAG)) == (FLAG))
