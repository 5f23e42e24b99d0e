// The USART and DMA port of this board: the STM32's USART1 is the board's
// CMSDK UART1 (the GNSS link), USART2 is UART2 (the CTD link), each wired by
// the emulator to a character device. The UART has 8N1 framing only and a
// one-byte buffer each way, so this port keeps, for each, the USART's own
// receive data register, flags and interrupt enables in front of it. Like
// the USART, the receiver takes every character as it comes: one waits in
// the data register until it is read, and one that arrives while it is full
// is lost and raises the overrun flag, so an instrument's unread chatter
// never piles up in the link. The receiver timeout is timed on the tick. A
// DMA stream serving a USART's transmit request is fed by the UART's
// transmit interrupt; its end raises the stream's interrupt line, as the
// chip's DMA would.
#include "board.h"
#include "hal_port.h"

using halport::DmaFlags;

namespace {

struct Usart {
  volatile int16_t rdr;  // -1: empty
  volatile bool ore;
  volatile bool rtof;
  uint32_t en;  // the HAL's enable bits
  // The receiver timeout: armed by each character, it fires once the line
  // has been silent for the set number of bit times.
  bool rtoEnabled;
  uint32_t rtoBits;
  uint32_t baud;
  uint32_t lastCharTick;
  bool rtoArmed;
};
Usart usarts[3] = {{-1, false, false, 0, false, 0, 0, 0, false},
                   {-1, false, false, 0, false, 0, 0, 0, false},
                   {-1, false, false, 0, false, 0, 0, 0, false}};

int indexOf(const USART_TypeDef* u) {
  if (u == USART1) return 1;
  if (u == USART2) return 2;
  return 0;
}

constexpr uint32_t kTxRequest[3] = {0, DMA_REQUEST_USART1_TX, DMA_REQUEST_USART2_TX};

struct Stream {
  uint32_t request;
  bool memToPeriph;
  bool circular;
  bool enabled;
  const uint8_t* first;
  const uint8_t* next;
  uint16_t size;
  uint16_t remaining;
  DmaFlags flags;
  DmaFlags interrupts;
};
Stream streams[3] = {};
constexpr int kStreamLine[3] = {board::kIrqDma1Stream0, board::kIrqDma1Stream1, board::kIrqDma1Stream2};

int streamOf(const void* instance) {
  if (instance == DMA1_Stream0) return 0;
  if (instance == DMA1_Stream1) return 1;
  if (instance == DMA1_Stream2) return 2;
  return -1;
}

Stream& stream(const DMA_HandleTypeDef* hdma) { return streams[streamOf(hdma->Instance)]; }

// Characters moved by the polled transfers and their time on the line (8N1:
// ten bits each), for the figures: on the chip the core spins through that
// time, here it spins for as long as the host's sockets take.
uint32_t polledCharCount = 0;
uint64_t polledLineNs = 0;

inline __attribute__((always_inline)) bool txEmpty(int k) { return (board::uart(k).STATE & board::kUartStateTxFull) == 0; }

inline __attribute__((always_inline)) uint32_t flagsOf(int k) {
  const Usart& s = usarts[k];
  const bool empty = txEmpty(k);
  // The CMSDK UART has no shift register to wait for: an empty holding
  // register means the character has gone.
  return (s.rdr >= 0 ? halport::uartRxne : 0U) | (empty ? halport::uartTxe | halport::uartTc : 0U) |
         (s.ore ? halport::uartOre : 0U) | (s.rtof ? halport::uartRtof : 0U);
}

// The USART's interrupt is level-sensitive; the NVIC line is pended while
// an enabled condition holds. Inline, as every interrupt level reaches it.
inline __attribute__((always_inline)) void updateIrq(int k) {
  const uint32_t en = usarts[k].en;
  const uint32_t f = flagsOf(k);
  const bool asserted = ((en & halport::uartRxneie) && (f & (halport::uartRxne | halport::uartOre))) ||
                        ((en & halport::uartEie) && (f & halport::uartOre)) ||
                        ((en & halport::uartTxeie) && (f & halport::uartTxe)) ||
                        ((en & halport::uartTcie) && (f & halport::uartTc)) ||
                        ((en & halport::uartRtoie) && (f & halport::uartRtof));
  if (asserted) board::pend(board::kUartRxIrq[k]);
}

void streamDone(int i) {
  Stream& st = streams[i];
  if (st.circular) {
    st.next = st.first;
    st.remaining = st.size;
  } else {
    st.enabled = false;
  }
  st.flags.tc = true;
  if (st.interrupts.tc) board::pend(kStreamLine[i]);
}

// The transmit request: a stream serving this USART hands over its next
// byte whenever the UART's holding register is empty. Runs in the UART's
// interrupt only, so that the byte's own transmit interrupt comes after the
// stream has counted it.
void serveTxDma(int k) {
  if (!(usarts[k].en & halport::uartDmat)) return;
  for (int i = 0; i < 3; ++i) {
    Stream& st = streams[i];
    if (!st.enabled || !st.memToPeriph || st.request != kTxRequest[k]) continue;
    if (!txEmpty(k)) return;
    if (st.remaining == 0) {
      streamDone(i);  // the last byte has left
      return;
    }
    const uint8_t b = *st.next++;
    st.remaining = static_cast<uint16_t>(st.remaining - 1);
    if (st.interrupts.ht && st.size - st.remaining == st.size / 2) {
      st.flags.ht = true;
      board::pend(kStreamLine[i]);
    }
    board::uart(k).DATA = b;
    return;
  }
}

// The HAL's enables change from thread and interrupt alike.
uint32_t maskInterrupts() {
  uint32_t primask;
  __asm__ volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
  return primask;
}

void restoreInterrupts(uint32_t primask) {
  if (!(primask & 1U)) __asm__ volatile("cpsie i" ::: "memory");
}

}  // namespace

namespace halport {

bool uartExists(const USART_TypeDef* usart) { return indexOf(usart) != 0; }

void uartDisable(USART_TypeDef* usart) { board::uart(indexOf(usart)).CTRL = 0; }

HAL_StatusTypeDef uartConfigure(UART_HandleTypeDef* huart) {
  if (huart->Init.BaudRate == 0 || huart->Init.WordLength != UART_WORDLENGTH_8B ||
      huart->Init.Parity != UART_PARITY_NONE || huart->Init.StopBits != UART_STOPBITS_1)
    return HAL_ERROR;
  const uint32_t div = board::kCoreHz / huart->Init.BaudRate;
  if (div < 16) return HAL_ERROR;
  const int k = indexOf(huart->Instance);
  board::CmsdkUart& u = board::uart(k);
  u.BAUDDIV = div;
  uint32_t ctrl = 0;
  if (huart->Init.Mode & UART_MODE_TX) ctrl |= board::kUartCtrlTxEn;
  if (huart->Init.Mode & UART_MODE_RX) ctrl |= board::kUartCtrlRxEn | board::kUartCtrlRxInt;
  Usart& s = usarts[k];
  s.rdr = -1;
  s.ore = false;
  s.rtof = false;
  s.en = 0;
  s.baud = huart->Init.BaudRate;
  u.CTRL = ctrl;
  return HAL_OK;
}

void uartInitResult(const UART_HandleTypeDef*, HAL_StatusTypeDef) {}

uint32_t uartFlags(const USART_TypeDef* usart) { return flagsOf(indexOf(usart)); }

void uartClearFlags(USART_TypeDef* usart, uint32_t flags) {
  Usart& s = usarts[indexOf(usart)];
  if (flags & uartOre) s.ore = false;
  if (flags & uartRtof) s.rtof = false;
}

uint16_t uartReadData(USART_TypeDef* usart) {
  Usart& s = usarts[indexOf(usart)];
  const int16_t d = s.rdr;
  s.rdr = -1;
  return static_cast<uint16_t>(d & 0xFF);
}

void uartFlushData(USART_TypeDef* usart) { usarts[indexOf(usart)].rdr = -1; }
void uartWriteData(USART_TypeDef* usart, uint16_t data) { board::uart(indexOf(usart)).DATA = data & 0xFFU; }

uint32_t uartEnables(const USART_TypeDef* usart) { return usarts[indexOf(usart)].en; }

void uartChangeEnables(USART_TypeDef* usart, uint32_t set, uint32_t clear) {
  const int k = indexOf(usart);
  const uint32_t primask = maskInterrupts();
  const uint32_t en = (usarts[k].en | set) & ~clear;
  usarts[k].en = en;
  board::CmsdkUart& u = board::uart(k);
  if (en & (halport::uartTxeie | halport::uartTcie | halport::uartDmat)) u.CTRL |= board::kUartCtrlTxInt;
  else u.CTRL &= ~board::kUartCtrlTxInt;
  updateIrq(k);
  // A stream starts serving from the UART's interrupt, where every later
  // byte is served too.
  if (set & halport::uartDmat) board::pend(board::kUartRxIrq[k]);
  restoreInterrupts(primask);
}

void uartUpdateIrq(USART_TypeDef* usart) { updateIrq(indexOf(usart)); }

// The UART's own interrupt: a character that came goes into the data
// register, and an empty holding register feeds a transmitting stream.
void uartIrqEntered(USART_TypeDef* usart) {
  const int k = indexOf(usart);
  board::CmsdkUart& u = board::uart(k);
  u.INTSTATUS = u.INTSTATUS & (board::kUartIntRx | board::kUartIntTx);
  if (u.STATE & board::kUartStateRxFull) {
    const uint8_t b = static_cast<uint8_t>(u.DATA);
    Usart& s = usarts[k];
    s.lastCharTick = HAL_GetTick();
    s.rtoArmed = true;
    if (s.rdr < 0) s.rdr = b;
    else s.ore = true;
  }
  serveTxDma(k);
}

// The receive side is filled by the UART's interrupt, so a polled wait
// only spins.
void uartWait(USART_TypeDef*) {}

void uartPolledChar(const UART_HandleTypeDef* huart) {
  ++polledCharCount;
  if (huart->Init.BaudRate != 0) polledLineNs += 10'000'000'000ULL / huart->Init.BaudRate;
}

void uartSetReceiverTimeout(USART_TypeDef* usart, uint32_t bits) { usarts[indexOf(usart)].rtoBits = bits & 0xFFFFFFU; }

void uartEnableReceiverTimeout(USART_TypeDef* usart, bool on) {
  Usart& s = usarts[indexOf(usart)];
  s.rtoEnabled = on;
  if (!on) s.rtoArmed = false;
}

bool uartReceiverTimeoutEnabled(const USART_TypeDef* usart) { return usarts[indexOf(usart)].rtoEnabled; }

// A pended line is taken before the next instruction.
void takeInterrupts() { __ISB(); }

bool dmaExists(const void* instance) { return streamOf(instance) >= 0; }

void dmaConfigure(DMA_HandleTypeDef* hdma) {
  auto* regs = static_cast<DMA_Stream_TypeDef*>(hdma->Instance);
  regs->CR = hdma->Init.Direction | hdma->Init.PeriphInc | hdma->Init.MemInc | hdma->Init.Mode | hdma->Init.Priority |
             hdma->Init.MemBurst | hdma->Init.PeriphBurst;
  regs->FCR = hdma->Init.FIFOMode | hdma->Init.FIFOThreshold;
  Stream& st = stream(hdma);
  st = Stream{};
  st.request = hdma->Init.Request;
  st.memToPeriph = hdma->Init.Direction == DMA_MEMORY_TO_PERIPH;
  st.circular = hdma->Init.Mode == DMA_CIRCULAR;
}

void dmaInitResult(const DMA_HandleTypeDef*, HAL_StatusTypeDef) {}

// The stream waits for its USART's transmit request (DMAT).
void dmaStart(DMA_HandleTypeDef* hdma, const uint8_t* src, uint16_t count, bool halfInterrupt) {
  Stream& st = stream(hdma);
  st.first = src;
  st.next = src;
  st.size = count;
  st.remaining = count;
  st.interrupts = DmaFlags{true, halfInterrupt, true};
  st.enabled = true;
}

void dmaDisable(DMA_HandleTypeDef* hdma) { stream(hdma).enabled = false; }
DmaFlags dmaFlags(const DMA_HandleTypeDef* hdma) { return stream(hdma).flags; }
DmaFlags dmaInterrupts(const DMA_HandleTypeDef* hdma) { return stream(hdma).interrupts; }

void dmaClearFlags(DMA_HandleTypeDef* hdma, const DmaFlags& f) {
  DmaFlags& flags = stream(hdma).flags;
  if (f.tc) flags.tc = false;
  if (f.ht) flags.ht = false;
  if (f.te) flags.te = false;
}

void dmaSetInterrupts(DMA_HandleTypeDef* hdma, const DmaFlags& on) { stream(hdma).interrupts = on; }
bool dmaCircular(const DMA_HandleTypeDef* hdma) { return stream(hdma).circular; }

}  // namespace halport

namespace board {

uint32_t polledChars() { return polledCharCount; }
uint32_t polledLineUs() { return static_cast<uint32_t>(polledLineNs / 1000U); }

// Each tick: a receiver whose line has been silent long enough raises its
// timeout flag.
void uartTick(uint32_t tickMs) {
  for (int k = 1; k <= 2; ++k) {
    Usart& s = usarts[k];
    if (!s.rtoEnabled || !s.rtoArmed || s.baud == 0) continue;
    const uint32_t waitMs = (s.rtoBits * 1000U + s.baud - 1U) / s.baud;
    if (tickMs - s.lastCharTick < waitMs) continue;
    s.rtoArmed = false;
    s.rtof = true;
    updateIrq(k);
  }
}

}  // namespace board
