// The emulated board: an Arm MPS2 with the AN500 image (Cortex-M7), as QEMU
// models it. Its memory map, the core's own system registers, the CMSDK
// UARTs that carry the instrument links, and the interrupt lines that stand
// in for the STM32's.
#pragma once
#include <cstdint>

#include "stm32h7xx.h"

namespace board {

// ---- core system registers (Cortex-M7, real on this board) ----
struct SysTickRegs {
  volatile uint32_t CTRL, LOAD, VAL, CALIB;
};
struct NvicRegs {
  volatile uint32_t ISER[8];
  uint32_t reserved0[24];
  volatile uint32_t ICER[8];
  uint32_t reserved1[24];
  volatile uint32_t ISPR[8];
  uint32_t reserved2[24];
  volatile uint32_t ICPR[8];
  uint32_t reserved3[24];
  volatile uint32_t IABR[8];
  uint32_t reserved4[56];
  volatile uint8_t IPR[240];
};
struct ScbRegs {
  volatile uint32_t CPUID, ICSR, VTOR, AIRCR, SCR, CCR;
  volatile uint8_t SHPR[12];
  volatile uint32_t SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR;
};
struct MpuRegs {
  volatile uint32_t TYPE, CTRL, RNR, RBAR, RASR;
};

inline SysTickRegs& systick() { return *reinterpret_cast<SysTickRegs*>(0xE000E010U); }
inline NvicRegs& nvic() { return *reinterpret_cast<NvicRegs*>(0xE000E100U); }
inline ScbRegs& scb() { return *reinterpret_cast<ScbRegs*>(0xE000ED00U); }
inline MpuRegs& mpu() { return *reinterpret_cast<MpuRegs*>(0xE000ED90U); }
inline volatile uint32_t& cpacr() { return *reinterpret_cast<volatile uint32_t*>(0xE000ED88U); }

// ---- CMSDK APB UART ----
struct CmsdkUart {
  volatile uint32_t DATA;
  volatile uint32_t STATE;      // bit 0 TX full, bit 1 RX full, bits 2-3 overruns
  volatile uint32_t CTRL;       // TX/RX enable, TX/RX interrupt enables
  volatile uint32_t INTSTATUS;  // read: pending; write 1: clear
  volatile uint32_t BAUDDIV;
};
constexpr uint32_t kUartStateTxFull = 1U << 0;
constexpr uint32_t kUartStateRxFull = 1U << 1;
constexpr uint32_t kUartStateOverruns = 3U << 2;
constexpr uint32_t kUartCtrlTxEn = 1U << 0;
constexpr uint32_t kUartCtrlRxEn = 1U << 1;
constexpr uint32_t kUartCtrlTxInt = 1U << 2;
constexpr uint32_t kUartCtrlRxInt = 1U << 3;
constexpr uint32_t kUartIntTx = 1U << 0;
constexpr uint32_t kUartIntRx = 1U << 1;

// UART0 is free; UART1 carries the GNSS link (the STM32's USART1), UART2
// the CTD link (USART2). Each has an RX line and, one above it, a TX line.
inline CmsdkUart& uart(int n) { return *reinterpret_cast<CmsdkUart*>(0x40004000U + 0x1000U * n); }
constexpr int kUartRxIrq[3] = {0, 2, 4};

// The board's clock: the FPGA runs the core and its peripherals at 25 MHz.
constexpr uint32_t kCoreHz = 25'000'000U;

// Interrupt lines the FPGA image leaves unconnected, raised by this board
// layer where the STM32's peripherals would raise theirs.
constexpr int kIrqDma1Stream0 = 24;
constexpr int kIrqDma1Stream1 = 25;
constexpr int kIrqDma1Stream2 = 26;
constexpr int kIrqExti9_5 = 27;
constexpr int kIrqRtcAlarm = 28;
constexpr int kIrqSdmmc1 = 29;

// The board's interrupt lines behind one of the STM32's interrupt numbers;
// returns how many (0 for a core exception).
int linesOf(IRQn_Type irq, int lines[2]);
void pend(int line);

// The UARTs' receiver timeouts, timed on the tick.
void uartTick(uint32_t tickMs);
// Characters moved by polled UART transfers since reset, and their time on
// the line in microseconds.
uint32_t polledChars();
uint32_t polledLineUs();

// The run's settings, from the emulator's command line.
struct Settings {
  char card[200];        // the card image on the host; empty: no card in the slot
  uint32_t runLimitMs;   // 0: no limit
  uint32_t markMs;       // 0: no measurement window
};
const Settings& settings();
// The slot's card-detect line, from whether the run names a card; set at
// reset.
void setCardDetect();

// Ends the run at a quiet point of the main cycle once the limit is reached:
// reports the memory watermarks on the error console and stops the emulator.
void checkRunLimit(uint32_t tickMs);

// Memory watermarks of the run so far.
uint32_t stackHighWater();
uint32_t heapHighWater();

}  // namespace board
