// Device definitions of the STM32H7A3/H7B3-class controller as the firmware
// sees them: interrupt numbers, the register blocks it touches directly, the
// peripheral instances and the core intrinsics. Written for this project from
// the reference manual's register descriptions; only what is used is here.
#pragma once

#include <cstddef>
#include <cstdint>

// volatile makes every access to a register field a real load or store, so polling a status bit
// rereads it each time; __I also adds const for read-only registers.
#define __IO volatile
#define __I volatile const

// Core exceptions are negative and device interrupts count up from 0, each at its own device
// number, so gaps such as 14 to 22 stay empty rather than being closed up.
typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  DMA1_Stream0_IRQn = 11,
  DMA1_Stream1_IRQn = 12,
  DMA1_Stream2_IRQn = 13,
  EXTI9_5_IRQn = 23,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  RTC_Alarm_IRQn = 41,
  SDMMC1_IRQn = 49,
} IRQn_Type;

// ---- register blocks (fields in reference-manual order, gaps as reserved) ----
typedef struct {
  __IO uint32_t CR;
  __IO uint32_t HSICFGR;
  __IO uint32_t CRRCR;
  __IO uint32_t CSICFGR;
  __IO uint32_t CFGR;
  // Placeholder for the word at 0x014, keeping CDCFGR1 at 0x018.
  uint32_t RESERVED1;
  __IO uint32_t CDCFGR1;
  __IO uint32_t CDCFGR2;
  __IO uint32_t SRDCFGR;
  uint32_t RESERVED2;
  __IO uint32_t PLLCKSELR;
  __IO uint32_t PLLCFGR;
  __IO uint32_t PLL1DIVR;
  __IO uint32_t PLL1FRACR;
  // Fourteen words, 0x038 through 0x06C, so that BDCR lands at 0x038 + 14 * 4 = 0x070.
  uint32_t RESERVED3[14];
  __IO uint32_t BDCR;
  __IO uint32_t CSR;
  // CSR ends at 0x078; 47 words (0xBC bytes) bring AHB3ENR to 0x078 + 0xBC = 0x134.
  uint32_t RESERVED4[47];  // reset, gating and reset-status registers up to 0x130
  __IO uint32_t AHB3ENR;
  __IO uint32_t AHB1ENR;
  __IO uint32_t AHB2ENR;
  __IO uint32_t AHB4ENR;
  __IO uint32_t APB3ENR;
  __IO uint32_t APB1LENR;
  __IO uint32_t APB1HENR;
  __IO uint32_t APB2ENR;
  __IO uint32_t APB4ENR;
} RCC_TypeDef;

typedef struct {
  __IO uint32_t CR1;
  __IO uint32_t CSR1;
  __IO uint32_t CR2;
  __IO uint32_t CR3;
  __IO uint32_t CPUCR;
  // The word at 0x14, so SRDCR sits at 0x18.
  uint32_t RESERVED0;
  __IO uint32_t SRDCR;
} PWR_TypeDef;

typedef struct {
  __IO uint32_t MODER;
  __IO uint32_t OTYPER;
  __IO uint32_t OSPEEDR;
  __IO uint32_t PUPDR;
  __IO uint32_t IDR;
  __IO uint32_t ODR;
  __IO uint32_t BSRR;
  __IO uint32_t LCKR;
  // Two alternate-function registers, AFR[0] at 0x20 for pins 0 to 7 and AFR[1] at 0x24 for pins 8
  // to 15, four bits per pin.
  __IO uint32_t AFR[2];
} GPIO_TypeDef;

typedef struct {
  __IO uint32_t CR1;
  __IO uint32_t CR2;
  __IO uint32_t CR3;
  __IO uint32_t BRR;
  __IO uint32_t GTPR;
  __IO uint32_t RTOR;
  __IO uint32_t RQR;
  __IO uint32_t ISR;
  __IO uint32_t ICR;
  __IO uint32_t RDR;
  __IO uint32_t TDR;
  __IO uint32_t PRESC;
} USART_TypeDef;

typedef struct {
  __IO uint32_t CR;
  __IO uint32_t NDTR;
  __IO uint32_t PAR;
  __IO uint32_t M0AR;
  __IO uint32_t M1AR;
  __IO uint32_t FCR;
} DMA_Stream_TypeDef;

typedef struct {
  __IO uint32_t TR;
  __IO uint32_t DR;
  __IO uint32_t SSR;
  __IO uint32_t ICSR;
  __IO uint32_t PRER;
} RTC_TypeDef;

// Only the two words at the start of the block are declared; nothing after CLKCR is reachable
// through this type.
typedef struct {
  __IO uint32_t POWER;
  __IO uint32_t CLKCR;
} SDMMC_TypeDef;

// Offsets as the reference manual of the H7A3/H7B3 gives them: a block that
// drifts from them would have the firmware write the wrong register on the chip.
#define REG_AT_(TYPE, FIELD, OFFSET) static_assert(offsetof(TYPE, FIELD) == (OFFSET), #TYPE "::" #FIELD)
// Only named fields are checked; each reserved gap is proven by the offset of the register after
// it, so a gap of the wrong size fails the build at that register, with its TYPE::FIELD name as
// the message.
REG_AT_(RCC_TypeDef, CR, 0x000);
REG_AT_(RCC_TypeDef, HSICFGR, 0x004);
REG_AT_(RCC_TypeDef, CRRCR, 0x008);
REG_AT_(RCC_TypeDef, CSICFGR, 0x00C);
REG_AT_(RCC_TypeDef, CFGR, 0x010);
REG_AT_(RCC_TypeDef, CDCFGR1, 0x018);
REG_AT_(RCC_TypeDef, CDCFGR2, 0x01C);
REG_AT_(RCC_TypeDef, SRDCFGR, 0x020);
REG_AT_(RCC_TypeDef, PLLCKSELR, 0x028);
REG_AT_(RCC_TypeDef, PLLCFGR, 0x02C);
REG_AT_(RCC_TypeDef, PLL1DIVR, 0x030);
REG_AT_(RCC_TypeDef, PLL1FRACR, 0x034);
REG_AT_(RCC_TypeDef, BDCR, 0x070);
REG_AT_(RCC_TypeDef, CSR, 0x074);
REG_AT_(RCC_TypeDef, AHB3ENR, 0x134);
REG_AT_(RCC_TypeDef, AHB1ENR, 0x138);
REG_AT_(RCC_TypeDef, AHB2ENR, 0x13C);
REG_AT_(RCC_TypeDef, AHB4ENR, 0x140);
REG_AT_(RCC_TypeDef, APB3ENR, 0x144);
REG_AT_(RCC_TypeDef, APB1LENR, 0x148);
REG_AT_(RCC_TypeDef, APB1HENR, 0x14C);
REG_AT_(RCC_TypeDef, APB2ENR, 0x150);
REG_AT_(RCC_TypeDef, APB4ENR, 0x154);
REG_AT_(PWR_TypeDef, CR1, 0x00);
REG_AT_(PWR_TypeDef, CSR1, 0x04);
REG_AT_(PWR_TypeDef, CR2, 0x08);
REG_AT_(PWR_TypeDef, CR3, 0x0C);
REG_AT_(PWR_TypeDef, CPUCR, 0x10);
REG_AT_(PWR_TypeDef, SRDCR, 0x18);
REG_AT_(GPIO_TypeDef, MODER, 0x00);
REG_AT_(GPIO_TypeDef, OTYPER, 0x04);
REG_AT_(GPIO_TypeDef, OSPEEDR, 0x08);
REG_AT_(GPIO_TypeDef, PUPDR, 0x0C);
REG_AT_(GPIO_TypeDef, IDR, 0x10);
REG_AT_(GPIO_TypeDef, ODR, 0x14);
REG_AT_(GPIO_TypeDef, BSRR, 0x18);
REG_AT_(GPIO_TypeDef, LCKR, 0x1C);
// AFR is checked at its first element; AFR[1] follows at 0x24 by array layout.
REG_AT_(GPIO_TypeDef, AFR, 0x20);
REG_AT_(USART_TypeDef, CR1, 0x00);
REG_AT_(USART_TypeDef, CR2, 0x04);
REG_AT_(USART_TypeDef, CR3, 0x08);
REG_AT_(USART_TypeDef, BRR, 0x0C);
REG_AT_(USART_TypeDef, GTPR, 0x10);
REG_AT_(USART_TypeDef, RTOR, 0x14);
REG_AT_(USART_TypeDef, RQR, 0x18);
REG_AT_(USART_TypeDef, ISR, 0x1C);
REG_AT_(USART_TypeDef, ICR, 0x20);
REG_AT_(USART_TypeDef, RDR, 0x24);
REG_AT_(USART_TypeDef, TDR, 0x28);
REG_AT_(USART_TypeDef, PRESC, 0x2C);
REG_AT_(DMA_Stream_TypeDef, CR, 0x00);
REG_AT_(DMA_Stream_TypeDef, NDTR, 0x04);
REG_AT_(DMA_Stream_TypeDef, PAR, 0x08);
REG_AT_(DMA_Stream_TypeDef, M0AR, 0x0C);
REG_AT_(DMA_Stream_TypeDef, M1AR, 0x10);
REG_AT_(DMA_Stream_TypeDef, FCR, 0x14);
REG_AT_(RTC_TypeDef, TR, 0x00);
REG_AT_(RTC_TypeDef, DR, 0x04);
REG_AT_(RTC_TypeDef, SSR, 0x08);
REG_AT_(RTC_TypeDef, ICSR, 0x0C);
REG_AT_(RTC_TypeDef, PRER, 0x10);
REG_AT_(SDMMC_TypeDef, POWER, 0x00);
REG_AT_(SDMMC_TypeDef, CLKCR, 0x04);
#undef REG_AT_

// The register blocks live in the chip's memory. On the board the link places
// these objects at the peripheral addresses; on the host the simulated chip
// owns them.
extern RCC_TypeDef hw_RCC;
extern PWR_TypeDef hw_PWR;
extern GPIO_TypeDef hw_GPIOA, hw_GPIOB, hw_GPIOC, hw_GPIOD, hw_GPIOE, hw_GPIOG, hw_GPIOI;
extern USART_TypeDef hw_USART1, hw_USART2;
extern DMA_Stream_TypeDef hw_DMA1_Stream0, hw_DMA1_Stream1;
extern DMA_Stream_TypeDef hw_DMA1_Stream2;
extern RTC_TypeDef hw_RTC;
extern SDMMC_TypeDef hw_SDMMC1;

// Each macro yields the address of its block object, so code such as RCC->AHB4ENR reads the same
// on both builds.
#define RCC (&hw_RCC)
#define PWR (&hw_PWR)
#define GPIOA (&hw_GPIOA)
#define GPIOB (&hw_GPIOB)
#define GPIOC (&hw_GPIOC)
#define GPIOD (&hw_GPIOD)
#define GPIOE (&hw_GPIOE)
#define GPIOG (&hw_GPIOG)
#define GPIOI (&hw_GPIOI)
#define USART1 (&hw_USART1)
#define USART2 (&hw_USART2)
#define DMA1_Stream0 (&hw_DMA1_Stream0)
#define DMA1_Stream1 (&hw_DMA1_Stream1)
#define DMA1_Stream2 (&hw_DMA1_Stream2)
#define RTC (&hw_RTC)
#define SDMMC1 (&hw_SDMMC1)

// ---- register bits used by the firmware and the HAL macros ----
#define RCC_AHB1ENR_DMA1EN (1UL << 0)
#define RCC_AHB4ENR_GPIOAEN (1UL << 0)
#define RCC_AHB4ENR_GPIOBEN (1UL << 1)
#define RCC_AHB4ENR_GPIOCEN (1UL << 2)
#define RCC_AHB4ENR_GPIODEN (1UL << 3)
#define RCC_AHB4ENR_GPIOEEN (1UL << 4)
#define RCC_AHB4ENR_GPIOGEN (1UL << 6)
#define RCC_AHB4ENR_GPIOIEN (1UL << 8)
#define RCC_APB1LENR_USART2EN (1UL << 17)
#define RCC_APB2ENR_USART1EN (1UL << 4)
#define RCC_AHB3ENR_SDMMC1EN (1UL << 16)
#define RCC_BDCR_LSEON (1UL << 0)
// RTCSEL is the two-bit field at bits 8 and 9 (mask 0x300), so MODIFY_REG(RCC->BDCR,
// RCC_BDCR_RTCSEL, 1 << RCC_BDCR_RTCSEL_Pos) writes 0x100 into the field and clears bit 9.
#define RCC_BDCR_RTCSEL_Pos 8U
#define RCC_BDCR_RTCSEL (3UL << 8)
#define RCC_BDCR_RTCEN (1UL << 15)
#define RCC_BDCR_BDRST (1UL << 16)
#define RCC_CSR_LSION (1UL << 0)
#define RCC_CSR_LSIRDY (1UL << 1)

#define PWR_CR1_DBP (1UL << 8)
// VOS is the two-bit field at bits 14 and 15 (mask 0xC000); a level v is written as v << 14, so 3
// gives 0xC000.
#define PWR_SRDCR_VOS_Pos 14U
#define PWR_SRDCR_VOS (3UL << 14)
#define PWR_SRDCR_VOSRDY (1UL << 13)

// SET_BIT and CLEAR_BIT read the register and write it back as two separate accesses, so a bit
// changed by hardware or an interrupt between them is overwritten with the old value.
#define SET_BIT(REG, BIT) ((REG) |= (BIT))
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define READ_REG(REG) ((REG))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
// Clears CLEARMASK, then ORs in SETMASK: with REG 0x300, CLEARMASK 0x300 and SETMASK 0x100 the
// value written is 0x100; REG is evaluated twice, so it must have no side effects.
#define MODIFY_REG(REG, CLEARMASK, SETMASK) WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))
#define UNUSED(X) (void)(X)

// ---- core intrinsics and NVIC access (Cortex-M7) ----
extern "C" {
// C linkage so the names match the vendor intrinsics; NVIC_EnableIRQ and NVIC_DisableIRQ below
// alias the first two.
void __NVIC_EnableIRQ(IRQn_Type IRQn);
void __NVIC_DisableIRQ(IRQn_Type IRQn);
void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority);
void __BKPT_impl(uint32_t value);
void __WFI(void);
void __DSB(void);
void __ISB(void);
void __enable_irq(void);
void __disable_irq(void);
}
#define NVIC_EnableIRQ __NVIC_EnableIRQ
#define NVIC_DisableIRQ __NVIC_DisableIRQ
#define __BKPT(value) __BKPT_impl(value)
#define __NOP() ((void)0)

// C linkage gives vendor-style code and this header one symbol for the core clock value.
extern "C" uint32_t SystemCoreClock;
