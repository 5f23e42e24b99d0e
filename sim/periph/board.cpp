/*
 * Defines the chip's register blocks as plain globals, so the firmware can read them before any
 * constructor has run, and registers each one as a Device whose reset puts the block back at its
 * power-on value. A RegisterBlock pairs the global with its power-on copy and an optional hook
 * that restores what the backup domain keeps. The board's configuration record is registered the
 * same way; all of these devices are built at kStartDevices priority.
 */
#include "board.h"

#include "sim/core/start_order.h"
#include "stm32h7xx.h"

// The chip's register blocks, constant-initialised to their power-on values
// where the firmware reads them: they exist before any constructor runs, the
// firmware's included. SRDCR: voltage scale 3 after reset, and ready.
#define PWR_AT_POWER_ON {0, 0, 0, 0, 0, 0, PWR_SRDCR_VOSRDY}

RCC_TypeDef hw_RCC{};
// Starts from the same value that the pwr block restores, so SRDCR reads ready both at start-up
// and after every reset.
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
// except the part a backup supply keeps.
template <class Regs>
struct Registers {
  Regs& regs;
  Regs at_power_on;
  void (*keep_backup_domain)(const Regs& before, Regs& after);

  void describe(FieldList& f) { f("registers", regs); }
  void reset(const Reset& r) {
    if (r.phase != ResetPhase::reset) return;
    // The block is copied first because the next line overwrites it, and the hook needs the old
    // values.
    const Regs before = regs;
    regs = at_power_on;
    // Only RCC and the RTC pass a hook, so every other block comes back whole at its power-on
    // value.
    if (keep_backup_domain && r.kind.keep_backup_domain) keep_backup_domain(before, regs);
  }
};

template <class Regs>
struct RegisterBlock {
  Registers<Regs> model;
  Device device;
  RegisterBlock(const char* name, Regs& regs, const Regs& at_power_on,
                void (*keep_backup_domain)(const Regs&, Regs&) = nullptr)
      : model{regs, at_power_on, keep_backup_domain}, device(name, model) {}
};

#define BLOCK __attribute__((init_priority(kStartDevices))) RegisterBlock
// Only BDCR survives a reset that keeps the backup domain; the rest of RCC returns to zero.
BLOCK<RCC_TypeDef> rcc("RCC", hw_RCC, {}, [](const RCC_TypeDef& before, RCC_TypeDef& after) {
  after.BDCR = before.BDCR;
});
BLOCK<PWR_TypeDef> pwr("PWR", hw_PWR, PWR_AT_POWER_ON);
BLOCK<GPIO_TypeDef> gpioa("GPIOA", hw_GPIOA, {}), gpiob("GPIOB", hw_GPIOB, {}), gpioc("GPIOC", hw_GPIOC, {}),
    gpiod("GPIOD", hw_GPIOD, {}), gpioe("GPIOE", hw_GPIOE, {}), gpiog("GPIOG", hw_GPIOG, {}),
    gpioi("GPIOI", hw_GPIOI, {});
BLOCK<USART_TypeDef> usart1("USART1 registers", hw_USART1, {}), usart2("USART2 registers", hw_USART2, {});
BLOCK<DMA_Stream_TypeDef> dma0("DMA1 stream 0 registers", hw_DMA1_Stream0, {}),
    dma1("DMA1 stream 1 registers", hw_DMA1_Stream1, {}), dma2("DMA1 stream 2 registers", hw_DMA1_Stream2, {});
// The whole RTC block is kept when the backup domain is.
BLOCK<RTC_TypeDef> rtc_regs("RTC registers", hw_RTC, {}, [](const RTC_TypeDef& before, RTC_TypeDef& after) {
  after = before;
});
BLOCK<SDMMC_TypeDef> sdmmc("SDMMC1", hw_SDMMC1, {});
#undef BLOCK

}  // namespace

Board& board() {
  // A function-local static is built on first use, so board_device's constructor can reach it
  // whatever order the files start in.
  static Board b;
  return b;
}

namespace {
__attribute__((init_priority(kStartDevices))) const Device board_device("board", board());
}

void Board::reset(const Reset& r) {
  if (r.phase != ResetPhase::reset) return;
  // The flag is saved across the reassignment because Board{} would clear it.
  const bool debugger = debugger_attached;
  *this = Board{};
  debugger_attached = debugger;
}

// debugger_attached is left out on purpose; it belongs to the bench, not the board.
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
