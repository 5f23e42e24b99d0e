/*
 * Models USART1 and USART2 as line-level UARTs on the virtual clock: a transmitter with a shift
 * register and a one-deep TDR that is fed by writes or by a DMA1 stream, and a receiver fed by a
 * simulated far end that queues characters and delivers each one after a whole character time.
 * Each scheduled callback carries generation_ (and far_generation_ for the far end) and does
 * nothing once it no longer matches. Every flag change goes through update_irq(), which keeps the
 * NVIC pending bit equal to the enabled flags. Mismatched line settings on the two ends turn
 * characters into stable garbage.
 */
#include "uart_model.h"

#include <cmath>

#include "dma_model.h"
#include "sim/core/start_order.h"
#include "stm32h7xx.h"

namespace sim {

// Asked for every character: in whole half bits, the nearest nanosecond (halves
// up) without going through floating point.
Nanos LineSettings::char_time() const {
  // A disabled line (baud 0) never finishes a character.
  if (baud == 0) return kNever;
  const Nanos half_bits = static_cast<Nanos>(2 + 2 * data_bits + (parity ? 2 : 0)) + stop_halves;
  const Nanos per = 2 * static_cast<Nanos>(baud);
  // Half bits count the start bit as 2 and stop_halves directly. For 8N1 (stop_halves 2) at 115200
  // baud this gives 20 half bits and (20 × 10^9 + 115200) / 230400 = 86806 ns.
  return (half_bits * kSec + per / 2) / per;
}

// A receiver samples each bit in the middle: a rate off by more than about
// 2.5 % over a ten-bit frame, or another frame layout, reads garbage.
bool LineSettings::compatible_with(const LineSettings& o) const {
  if (baud == 0 || o.baud == 0) return false;
  const double ratio = static_cast<double>(baud) / static_cast<double>(o.baud);
  // For example, 112500 against 115200 gives a ratio of about 0.977 and passes, while 111000 gives
  // about 0.964 and fails.
  if (ratio < 0.975 || ratio > 1.025) return false;
  // Odd or even parity matters only when parity is on, and stop bits are not compared.
  return data_bits == o.data_bits && parity == o.parity && (!parity || odd_parity == o.odd_parity);
}

namespace {
// What a mismatched receiver makes of a character: a stable, wrong value.
std::uint8_t garble(std::uint8_t c) { return static_cast<std::uint8_t>((c * 7u + 0x35u) & 0xFFu); }
}  // namespace

UartModel& uart(int number) {
  // Built on first call; the last two arguments are the DMA request numbers of the transmitter and
  // the receiver.
  static UartModel u1(1, USART1_IRQn, 42, 41);
  static UartModel u2(2, USART2_IRQn, 44, 43);
  if (number == 1) return u1;
  if (number == 2) return u2;
  mcu().halt("USART" + std::to_string(number) + " is not modelled");
}

namespace {
// Built at the kStartDevices static-initialisation priority, so both UARTs exist before anything
// that starts later.
__attribute__((init_priority(kStartDevices))) const Device usart_devices[] = {{"USART1", uart(1)}, {"USART2", uart(2)}};
}

void take_interrupts_now() {
  mcu().take_pending_now();
}

UartModel::UartModel(int number, int irq, std::uint32_t tx_request, std::uint32_t rx_request)
    : number_(number), irq_(irq), tx_request_(tx_request), rx_request_(rx_request) {}

bool UartModel::clock_enabled() const {
  if (number_ == 1) return (hw_RCC.APB2ENR & RCC_APB2ENR_USART1EN) != 0;
  return (hw_RCC.APB1LENR & RCC_APB1LENR_USART2EN) != 0;
}

bool UartModel::configure(const LineSettings& s, bool tx_enable, bool rx_enable) {
  if (!clock_enabled()) return false;
  line_ = s;
  ue_ = true;
  te_ = tx_enable;
  re_ = rx_enable;
  // The transmitter reports complete at once unless a character is already shifting.
  if (!shifting_) tc_ = true;  // the idle frame after TE goes out at once
  update_irq();
  return true;
}

void UartModel::disable() {
  ue_ = false;
  update_irq();
}

std::uint16_t UartModel::data_mask() const {
  return static_cast<std::uint16_t>((1u << line_.data_bits) - 1u);
}

std::uint16_t UartModel::read_rdr() {
  rxne_ = false;
  update_irq();
  return rdr_;
}

void UartModel::flush_rdr() {
  rxne_ = false;
  update_irq();
}

void UartModel::write_tdr(std::uint16_t c) {
  if (!ue_ || !te_ || !clock_enabled()) return;
  // Bits above the configured data width are dropped before the character is stored or shifted.
  c = static_cast<std::uint16_t>(c & data_mask());
  if (!shifting_) {
    // An idle shift register takes the character at once, so the TDR stays empty for the next one.
    start_shift(c);
  } else {
    tdr_ = c;  // a write while TXE is low overwrites what waits there
    tdr_full_ = true;
  }
  update_irq();
}

void UartModel::start_shift(std::uint16_t c) {
  shifting_ = true;
  shift_char_ = c;
  tc_ = false;
  shift_done_at_ = mcu().now() + line_.char_time();
  // The tap sees the character when it starts on the line, not when it finishes.
  if (tap_) tap_->on_line_char(number_, true, static_cast<std::uint8_t>(c & 0xFF), line_);
  const std::uint64_t gen = generation_;
  // The callback checks that the generation has not changed since scheduling, so a stale
  // completion is ignored.
  mcu().schedule_at(shift_done_at_, [this, gen] {
    if (gen == generation_) shift_done();
  });
}

void UartModel::shift_done() {
  const auto c = static_cast<std::uint8_t>(shift_char_ & 0xFF);
  shifting_ = false;
  shift_done_at_ = kNever;
  // Dropping the older half at twice the cap keeps each character's cost
  // constant on average.
  if (sent_.size() >= 2 * kSentKept) sent_.erase(0, sent_.size() - kSentKept);
  sent_.push_back(static_cast<char>(c));
  ++chars_sent_;
  if (wire_tap) wire_tap(true, c);
  // A waiting TDR character starts at once, so back-to-back characters leave no gap and TC stays
  // low between them.
  if (tdr_full_) {
    tdr_full_ = false;
    start_shift(tdr_);
  } else {
    tc_ = true;
  }
  // Run after the TDR is freed, so a DMA stream can refill it within the same event.
  serve_tx_dma();
  update_irq();
  // The peer gets the character only while the far end is powered, and garbled when the two ends'
  // settings are incompatible.
  if (peer_ && far_powered_) peer_->on_char(line_.compatible_with(far_line_) ? c : garble(c));
}

DmaStream* UartModel::tx_stream() const {
  // The lowest-numbered DMA1 stream that serves this UART's TX request is used.
  for (int i = 0; i < kDmaStreams; ++i)
    if (dma1_stream(i).serves(tx_request_)) return &dma1_stream(i);
  return nullptr;
}

void UartModel::serve_tx_dma() {
  // Each write either starts a shift or fills the TDR, so the loop moves at most two bytes and
  // stops when TXE drops or the stream has no more data.
  while (en_.dmat && ue_ && te_ && txe()) {
    DmaStream* s = tx_stream();
    std::uint8_t b = 0;
    if (!s || !s->pull(b)) return;
    write_tdr(b);
  }
}

void UartModel::set_enables(const Enables& e) {
  en_ = e;
  serve_tx_dma();
  update_irq();
}

bool UartModel::irq_asserted() const {
  if (!ue_) return false;
  // An overrun asserts the interrupt through either RXNEIE or EIE.
  return (en_.rxneie && (rxne_ || ore_)) || (en_.eie && (fe_ || ne_ || ore_)) || (en_.peie && pe_) ||
         (en_.txeie && txe()) || (en_.tcie && tc_) || (en_.rtoie && rtof_);
}

void UartModel::update_irq() {
  if (irq_asserted()) mcu().set_pending(irq_);
  else mcu().clear_pending(irq_);
}

// Returns the earliest pending transmit end, far-end character end or injection, or kNever when
// none is pending.
Nanos UartModel::next_change() const {
  Nanos t = kNever;
  if (shifting_) t = std::min(t, shift_done_at_);
  if (!far_queue_.empty()) t = std::min(t, far_done_at_);
  if (!injections_.empty()) t = std::min(t, *injections_.begin());
  return t;
}

// ---------------- far end ----------------

void UartModel::far_send(std::string_view bytes, std::uint8_t error_bits) {
  if (!far_powered_ || bytes.empty()) return;
  // Only an idle far end starts a character here; a busy one picks up the queued bytes from
  // far_char_done().
  const bool idle = far_queue_.empty();
  for (char ch : bytes) far_queue_.push_back(FarChar{static_cast<std::uint8_t>(ch), error_bits});
  if (idle) start_far_char();
}

void UartModel::inject_at(Nanos t, std::string_view bytes, std::uint8_t error_bits) {
  // A time already reached sends at once instead of scheduling.
  if (t <= mcu().now()) {
    far_send(bytes, error_bits);
    return;
  }
  // The time is recorded so next_change() sees it; the callback removes only one entry for t, so
  // two injections at the same time each keep their own.
  injections_.insert(t);
  const std::uint64_t gen = generation_;
  mcu().schedule_at(t, [this, gen, t, text = std::string(bytes), error_bits] {
    if (gen != generation_) return;
    injections_.erase(injections_.find(t));
    far_send(text, error_bits);
  });
}

void UartModel::inject_errors(std::uint8_t error_bits, int n) {
  // Applies to the next n characters that arrive, whether or not the receiver is listening.
  pending_error_bits_ = error_bits;
  pending_error_count_ = n;
}

void UartModel::start_far_char() {
  far_done_at_ = mcu().now() + far_line_.char_time();
  if (tap_) tap_->on_line_char(number_, false, far_queue_.front().c, far_line_);
  const std::uint64_t gen = generation_, far_gen = far_generation_;
  mcu().schedule_at(far_done_at_, [this, gen, far_gen] {
    if (gen == generation_ && far_gen == far_generation_) far_char_done();
  });
}

void UartModel::far_char_done() {
  const FarChar fc = far_queue_.front();
  far_queue_.pop_front();
  // The next character is started before this one is delivered, so the far end's timing does not
  // depend on how the receiver reacts.
  if (!far_queue_.empty()) start_far_char();
  else far_done_at_ = kNever;
  if (wire_tap) wire_tap(false, fc.c);
  arrive(fc.c, fc.errors);
  // The peer hears about idle only after the last queued character has been delivered.
  if (far_queue_.empty() && peer_) peer_->on_far_idle();
}

void UartModel::arrive(std::uint8_t c, std::uint8_t errors) {
  // Counted before the listening check, so lost characters are included.
  ++chars_received_;
  if (pending_error_count_ > 0) {
    errors |= pending_error_bits_;
    --pending_error_count_;
  }
  if (!ue_ || !re_ || !clock_enabled()) {
    ++chars_lost_;  // nobody listens on the line
    return;
  }
  // Restarted before any overrun check, so lost characters also restart the receiver timeout.
  start_receiver_timeout();
  std::uint16_t v = c;
  if (!line_.compatible_with(far_line_)) {
    v = garble(c);
    errors |= kRxFraming;
  }
  // An overrun, whether real or injected, keeps the old RDR value and marks this character lost.
  if (rxne_ || (errors & kRxOverrun)) {
    // The previous character was not taken: this one is lost.
    ore_ = true;
    ++overruns_;
    ++chars_lost_;
    update_irq();
    return;
  }
  rdr_ = static_cast<std::uint16_t>(v & data_mask());
  rxne_ = true;
  if (errors & kRxFraming) fe_ = true;
  if (errors & kRxNoise) ne_ = true;
  // A parity error is flagged only when the line is set up with parity.
  if ((errors & kRxParity) && line_.parity) pe_ = true;
  update_irq();
}

// The counter restarts with every character the receiver sees, lost ones
// included, and counts in bit times of the programmed rate.
void UartModel::start_receiver_timeout() {
  // The sequence advances even while the timeout is off. The callback fires only if no later
  // character arrived, so a steady stream never times out.
  const std::uint64_t seq = ++rx_chars_;
  if (!rtoen_ || rto_bits_ == 0 || line_.baud == 0) return;
  // The timeout counts in bit times: 20 bits at 115200 baud give round(20 × 10^9 / 115200) =
  // 173611 ns.
  const Nanos after =
      static_cast<Nanos>(std::llround(static_cast<double>(rto_bits_) * 1e9 / static_cast<double>(line_.baud)));
  const std::uint64_t gen = generation_;
  mcu().schedule_in(after, [this, gen, seq] {
    if (gen != generation_ || seq != rx_chars_ || !rtoen_) return;
    rtof_ = true;
    update_irq();
  });
}

void UartModel::cut_power() {
  far_powered_ = false;
  far_queue_.clear();
  far_done_at_ = kNever;
  // Bumping far_generation_ makes the pending far-end character's callback do nothing.
  ++far_generation_;
}

void UartModel::reset(const Reset& r) {
  if (r.phase != ResetPhase::reset) return;
  // The old time's events went with the core's queue: none is left to stop.
  generation_ = 0;
  peer_ = nullptr;
  line_ = LineSettings{};
  ue_ = te_ = re_ = false;
  en_ = Enables{};
  rxne_ = ore_ = fe_ = ne_ = pe_ = false;
  rtoen_ = rtof_ = false;
  rto_bits_ = 0;
  rx_chars_ = 0;
  rdr_ = 0;
  shifting_ = false;
  shift_char_ = 0;
  shift_done_at_ = kNever;
  tdr_full_ = false;
  tdr_ = 0;
  // An idle transmitter reports complete, and the far end comes back powered and empty.
  tc_ = true;
  far_line_ = LineSettings{};
  far_powered_ = true;
  far_queue_.clear();
  far_done_at_ = kNever;
  far_generation_ = 0;
  injections_.clear();
  pending_error_bits_ = 0;
  pending_error_count_ = 0;
  clear_sent();
  chars_received_ = chars_lost_ = overruns_ = 0;
  // With every flag clear, the interrupt's pending bit is cleared directly rather than through
  // update_irq().
  mcu().clear_pending(irq_);
}

// Its number, interrupt and DMA requests are its wiring, and the taps the
// bench's: neither is state.
void UartModel::describe(FieldList& f) {
  f("line", line_);
  f("ue", ue_);
  f("te", te_);
  f("re", re_);
  f("enables", en_);
  f("rxne", rxne_);
  f("ore", ore_);
  f("fe", fe_);
  f("ne", ne_);
  f("pe", pe_);
  f("rtoen", rtoen_);
  f("rtof", rtof_);
  f("rto_bits", rto_bits_);
  f("rx_chars", rx_chars_);
  f("rdr", rdr_);
  f("shifting", shifting_);
  f("shift_char", shift_char_);
  f("shift_done_at", shift_done_at_);
  f("tdr_full", tdr_full_);
  f("tdr", tdr_);
  f("tc", tc_);
  f("peer", peer_);
  f("far_line", far_line_);
  f("far_powered", far_powered_);
  f("far_queue", far_queue_);
  f("far_done_at", far_done_at_);
  f("far_generation", far_generation_);
  f("injections", injections_);
  f("pending_error_bits", pending_error_bits_);
  f("pending_error_count", pending_error_count_);
  f("generation", generation_);
  f("sent", sent_);
  f("chars_sent", chars_sent_);
  f("chars_received", chars_received_);
  f("chars_lost", chars_lost_);
  f("overruns", overruns_);
}

}  // namespace sim
