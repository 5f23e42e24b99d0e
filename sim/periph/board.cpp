#include "board.h"

#include "sim/core/start_order.h"
#include "stm32h7xx.h"

// The chip's register blocks, constant-initialised to their power-on values
// where the firmware reads them: they exist before any constructor runs, the
// firmware's included. SRDCR: voltage scale 3 after reset, and ready.
#define PWR_AT_POWER_ON {0, 0, 0, 0, 0, 0, PWR_SRDCR_VOSRDY}

RCC_TypeDef hw_RCC{};
PWR_TypeDef hw_PWR PWR_AT_POWER_ON;
GPIO_TypeDef hw_GPIOA{}, hw_GPIOB{}, hw_GPIOC{}, hw_GPIOD{}, hw_GPIOE{}, hw_GPIOG{}, hw_GPIOI{};
USART_TypeDef hw_USART1{}, hw_USART2{};
DMA_Stream_TypeDef hw_DMA1_Stream0{}, hw_DMA1_Stream1{};
DMA_Stream_TypeDef hw_DMA1_Stream2{};  // the CTD link's transmit stream
RTC_TypeDef hw_RTC{};
SDMMC_TypeDef hw_SDMMC1{};

namespace sim {

namespace {

// A register block as one device: the block back at its power-on value,
// unless it is in the backup domain and a backup supply keeps it.
template <class Regs>
struct Registers {
  Regs& regs;
  Regs at_power_on;
  bool backup_domain;

  void describe(FieldList& f) { f("registers", regs); }
  void reset(const Reset& r) {
    if (r.phase != ResetPhase::reset || (backup_domain && r.kind.keep_backup_domain)) return;
    regs = at_power_on;
  }
};

// RCC: BDCR is in the backup domain, the rest is not.
struct RccRegisters {
  void describe(FieldList& f) { f("registers", hw_RCC); }
  void reset(const Reset& r) {
    if (r.phase != ResetPhase::reset) return;
    const std::uint32_t bdcr = hw_RCC.BDCR;
    hw_RCC = RCC_TypeDef{};
    if (r.kind.keep_backup_domain) hw_RCC.BDCR = bdcr;
  }
};

// Built ahead of their registration below (the same start-up step, in order).
#define BUILT __attribute__((init_priority(kStartDevices)))
BUILT RccRegisters rcc;
BUILT Registers<PWR_TypeDef> pwr{hw_PWR, PWR_AT_POWER_ON, false};
BUILT Registers<GPIO_TypeDef> gpio[] = {{hw_GPIOA, {}, false}, {hw_GPIOB, {}, false}, {hw_GPIOC, {}, false},
                                  {hw_GPIOD, {}, false}, {hw_GPIOE, {}, false}, {hw_GPIOG, {}, false},
                                  {hw_GPIOI, {}, false}};
BUILT Registers<USART_TypeDef> usart[] = {{hw_USART1, {}, false}, {hw_USART2, {}, false}};
BUILT Registers<DMA_Stream_TypeDef> dma[] = {
    {hw_DMA1_Stream0, {}, false}, {hw_DMA1_Stream1, {}, false}, {hw_DMA1_Stream2, {}, false}};
BUILT Registers<RTC_TypeDef> rtc_regs{hw_RTC, {}, true};
BUILT Registers<SDMMC_TypeDef> sdmmc{hw_SDMMC1, {}, false};

#define REGISTER_BLOCK(var, name) BUILT const Device var##_device(name, var)
REGISTER_BLOCK(rcc, "RCC");
REGISTER_BLOCK(pwr, "PWR");
BUILT const Device gpio_devices[] = {
    {"GPIOA", gpio[0]}, {"GPIOB", gpio[1]}, {"GPIOC", gpio[2]}, {"GPIOD", gpio[3]},
    {"GPIOE", gpio[4]}, {"GPIOG", gpio[5]}, {"GPIOI", gpio[6]}};
BUILT const Device usart_devices[] = {{"USART1 registers", usart[0]},
                                                                             {"USART2 registers", usart[1]}};
BUILT const Device dma_devices[] = {
    {"DMA1 stream 0 registers", dma[0]}, {"DMA1 stream 1 registers", dma[1]}, {"DMA1 stream 2 registers", dma[2]}};
REGISTER_BLOCK(rtc_regs, "RTC registers");
REGISTER_BLOCK(sdmmc, "SDMMC1");
#undef REGISTER_BLOCK
#undef BUILT

}  // namespace

Board& board() {
  static Board b;
  static const Device device("board", b);
  return b;
}
namespace {
__attribute__((init_priority(kStartDevices))) const BuiltAtPowerOn built([] { board(); });
}

void Board::reset(const Reset& r) {
  if (r.phase != ResetPhase::reset) return;
  const bool debugger = debugger_attached;
  *this = Board{};
  debugger_attached = debugger;
}

void Board::describe(FieldList& f) {
  f("led_initialised", led_initialised);
  f("led_on", led_on);
  f("led_changes", led_changes);
  f("mpu_enabled", mpu_enabled);
  f("mpu_control", mpu_control);
  f("mpu_region", mpu_region);
  f("pins", pins);
  f("gpio_writes", gpio_writes);
  f("gpio_out", gpio_out);
  f("uarts", uarts);
  f("dmas", dmas);
  f("hal_initialised", hal_initialised);
  f("profiler_started", profiler_started);
}

}  // namespace sim
