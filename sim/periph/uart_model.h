// The two USARTs of the simulated chip and the wires to the instruments.
//
// Each model is the silicon the host HAL drives (status flags, the receive
// and transmit data registers, the interrupt enables, the transmit DMA
// request) plus a back door for tests and the simulator: bytes that the far
// end sends, at a given virtual time; what the chip has sent; receive errors;
// the far end's power; an instrument model attached at the far end.
//
// Characters take their full frame time on the wire in both directions
// (10 bits at 9600 baud for 8N1: about 1.0417 ms). There is no receive FIFO
// (the firmware leaves it off): a character that completes while the previous
// one still sits unread in the receive data register is lost and raises the
// overrun flag, as on the chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/mcu.h"

namespace sim {

// The far end of a serial link: an instrument model, or a test's script.
class UartPeer {
 public:
  virtual ~UartPeer() = default;
  // A character the chip sent has arrived whole at the far end.
  virtual void on_char(std::uint8_t c) = 0;
  // Everything the far end handed to the link has gone out on the wire.
  virtual void on_far_idle() {}
};

// Receive errors the back door can put on a character. An overrun loses the
// character and sets ORE, as if the one before it had not been taken yet.
enum RxErrorBits : std::uint8_t { kRxFraming = 1, kRxNoise = 2, kRxParity = 4, kRxOverrun = 8 };

// Line settings: what HAL_UART_Init programmed, or what the far end uses.
struct LineSettings {
  std::uint32_t baud = 9600;  // actual rate on the wire
  int data_bits = 8;          // bits of data, parity excluded
  bool parity = false;
  bool odd_parity = false;
  std::uint32_t stop_halves = 2;  // stop bits in halves: 1, 2, 3, 4
  void describe(FieldList& f) {
    f("baud", baud);
    f("data_bits", data_bits);
    f("parity", parity);
    f("odd_parity", odd_parity);
    f("stop_halves", stop_halves);
  }
  // Frame length in bit times, start bit included.
  double frame_bits() const {
    return 1.0 + data_bits + (parity ? 1 : 0) + stop_halves / 2.0;
  }
  Nanos char_time() const;
  bool compatible_with(const LineSettings& o) const;
};

class DmaStream;

// Watches the wire itself, whoever listens at either end: each character as
// it starts on a line, in that line's settings. For a logic-analyser trace,
// or for carrying the far end's bytes to another program.
class LineTap {
 public:
  virtual ~LineTap() = default;
  // from_chip: on the chip's TX line; otherwise on its RX line.
  virtual void on_line_char(int usart, bool from_chip, std::uint8_t c, const LineSettings& s) = 0;
};

class UartModel {
 public:
  UartModel(int number, int irq, std::uint32_t tx_request, std::uint32_t rx_request);

  int number() const { return number_; }
  int irq() const { return irq_; }
  std::uint32_t tx_request() const { return tx_request_; }
  std::uint32_t rx_request() const { return rx_request_; }

  // ---------------- silicon, as the host HAL drives it ----------------
  // Programs the frame format and the enables (UE, TE, RE). Returns false
  // when the peripheral's bus clock is off: the writes do not land.
  bool configure(const LineSettings& s, bool tx_enable, bool rx_enable);
  void disable();
  bool enabled() const { return ue_; }
  bool clock_enabled() const;
  const LineSettings& settings() const { return line_; }

  // Status flags (ISR). An unclocked peripheral reads as all zeros.
  bool rxne() const { return clock_enabled() && rxne_; }
  bool txe() const { return clock_enabled() && !tdr_full_; }
  bool tc() const { return clock_enabled() && tc_; }
  bool ore() const { return clock_enabled() && ore_; }
  bool fe() const { return clock_enabled() && fe_; }
  bool ne() const { return clock_enabled() && ne_; }
  bool pe() const { return clock_enabled() && pe_; }
  // The receiver timeout (RTOR, RTOEN, RTOF): the line silent for the given
  // number of bit times after a received character raises RTOF, once.
  void set_receiver_timeout(std::uint32_t bits) { rto_bits_ = bits & 0xFFFFFFu; }
  void enable_receiver_timeout(bool on) { rtoen_ = on; }
  bool receiver_timeout_enabled() const { return rtoen_; }
  bool rtof() const { return clock_enabled() && rtof_; }
  void clear_rtof() { rtof_ = false; update_irq(); }
  // ICR writes.
  void clear_ore() { ore_ = false; update_irq(); }
  void clear_fe() { fe_ = false; update_irq(); }
  void clear_ne() { ne_ = false; update_irq(); }
  void clear_pe() { pe_ = false; update_irq(); }
  void clear_tc() { tc_ = false; update_irq(); }
  // RDR read (clears RXNE) and the receive-data flush request.
  std::uint16_t read_rdr();
  void flush_rdr();
  std::uint16_t data_mask() const;
  // TDR write: the character starts at once when the shift register is
  // free, otherwise it waits in TDR (TXE low).
  void write_tdr(std::uint16_t c);

  // Interrupt and DMA enables (CR1, CR3).
  struct Enables {
    bool rxneie = false, tcie = false, txeie = false, peie = false;
    bool eie = false, dmat = false, dmar = false, rtoie = false;
    void describe(FieldList& f) {
      f("rxneie", rxneie);
      f("tcie", tcie);
      f("txeie", txeie);
      f("peie", peie);
      f("eie", eie);
      f("dmat", dmat);
      f("dmar", dmar);
      f("rtoie", rtoie);
    }
  };
  const Enables& enables() const { return en_; }
  void set_enables(const Enables& e);
  bool irq_asserted() const;
  // Re-evaluates the interrupt line (level-sensitive).
  void update_irq();
  // The transmit DMA request: a stream that serves it takes TDR while TXE.
  void serve_tx_dma();

  // The next moment something changes on this link (a character completes
  // in either direction, or injected bytes start), kNever when nothing is
  // on its way. Lets a busy-waiting HAL loop move time precisely.
  Nanos next_change() const;

  // ---------------- back door ----------------
  void attach(UartPeer* peer) { peer_ = peer; }
  void set_tap(LineTap* tap) { tap_ = tap; }
  LineTap* tap() const { return tap_; }
  UartPeer* peer() const { return peer_; }
  // The far end sends: the bytes follow whatever it is still sending.
  void far_send(std::string_view bytes, std::uint8_t error_bits = 0);
  // The far end starts sending at virtual time t (now when t is in the past).
  void inject_at(Nanos t, std::string_view bytes, std::uint8_t error_bits = 0);
  void inject(std::string_view bytes) { far_send(bytes); }
  // The next n characters that arrive carry these error bits.
  void inject_errors(std::uint8_t error_bits, int n = 1);
  bool far_busy() const { return !far_queue_.empty(); }
  // What the chip has put on the wire, in order: the latest kSentKept
  // characters at least, so that a run of any length keeps constant memory
  // (a test's exchange is far shorter; chars_sent() counts them all).
  static constexpr std::size_t kSentKept = 64 * 1024;
  std::string sent_text() const { return sent_; }
  // Characters sent since the last clear_sent(), those no longer kept included.
  std::uint64_t chars_sent() const { return chars_sent_; }
  void clear_sent() {
    sent_.clear();
    chars_sent_ = 0;
  }
  // The far end's line settings (default 9600 8N1). A chip programmed
  // otherwise sees framing errors and garbage, and sends garbage.
  void set_far_settings(const LineSettings& s) { far_line_ = s; }
  const LineSettings& far_settings() const { return far_line_; }
  // Power of the far end: while cut it neither hears nor sends, and what it
  // had queued, the character on the wire too, is lost.
  void cut_power();
  void restore_power() { far_powered_ = true; }
  bool far_powered() const { return far_powered_; }
  // Sees every character as it completes on the wire: to_far from the chip,
  // otherwise from the far end. For the simulator's event log; the link
  // behaves the same with or without it.
  std::function<void(bool to_far, std::uint8_t c)> wire_tap;
  // Counters for tests and the simulator's report.
  std::uint64_t chars_received() const { return chars_received_; }
  std::uint64_t chars_lost() const { return chars_lost_; }
  std::uint64_t overruns() const { return overruns_; }

  // Power-on state: nothing at the far end, the far end's settings and
  // power back at their defaults. The taps are the bench's and stay.
  void reset(const Reset& r);
  void describe(FieldList& f);

 private:
  struct FarChar {
    std::uint8_t c;
    std::uint8_t errors;
    void describe(FieldList& f) {
      f("c", c);
      f("errors", errors);
    }
  };
  void start_far_char();
  void far_char_done();
  void arrive(std::uint8_t c, std::uint8_t errors);
  void start_receiver_timeout();
  void start_shift(std::uint16_t c);
  void shift_done();
  DmaStream* tx_stream() const;

  int number_;
  int irq_;
  std::uint32_t tx_request_, rx_request_;

  LineSettings line_;
  bool ue_ = false, te_ = false, re_ = false;
  Enables en_;

  // receiver
  bool rxne_ = false, ore_ = false, fe_ = false, ne_ = false, pe_ = false;
  bool rtoen_ = false, rtof_ = false;
  std::uint32_t rto_bits_ = 0;
  std::uint64_t rx_chars_ = 0;  // characters seen by the receiver: restarts the timeout
  std::uint16_t rdr_ = 0;
  // transmitter
  bool shifting_ = false;
  std::uint16_t shift_char_ = 0;
  Nanos shift_done_at_ = kNever;
  bool tdr_full_ = false;
  std::uint16_t tdr_ = 0;
  bool tc_ = true;

  // far end
  UartPeer* peer_ = nullptr;
  LineTap* tap_ = nullptr;
  LineSettings far_line_;
  bool far_powered_ = true;
  std::deque<FarChar> far_queue_;
  Nanos far_done_at_ = kNever;  // the character on the wire completes then
  // Bumps when the far end loses power: the character it had on the wire
  // never completes.
  std::uint64_t far_generation_ = 0;
  std::multiset<Nanos> injections_;
  std::uint8_t pending_error_bits_ = 0;
  int pending_error_count_ = 0;
  std::uint64_t generation_ = 0;  // bumps on reset/cut: stale events do nothing

  std::string sent_;
  std::uint64_t chars_sent_ = 0;
  std::uint64_t chars_received_ = 0, chars_lost_ = 0, overruns_ = 0;
};

// USART1 (GNSS link) and USART2 (CTD link).
UartModel& uart(int number);

// An interrupt that the CPU's own register write made pending is taken at
// once, before the next instruction, when nothing masks it.
void take_interrupts_now();

}  // namespace sim
