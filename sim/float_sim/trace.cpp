// --vcd: the wires of the simulated board as a logic analyser would record
// them. Each character is drawn bit by bit when it starts on its line (start
// bit low, data bits from the least significant, parity, stop bits high);
// the LEDs, the card-detect pin and the SD activity come through the board's
// probes. With no trace asked for, nothing here is called.
#include <cmath>

#include "real_wires.h"
#include "sim/periph/probes.h"
#include "sim/periph/sdcard.h"
#include "sim/periph/uart_model.h"
#include "sim/wires/vcd.h"

namespace floatsim {

namespace {

// Constant-initialised: set before ordinary static constructors run.
wires::Vcd* vcd = nullptr;
int line_sig[2][2];  // [usart - 1][from chip: TX 1, RX 0]
int probe_sig[4];

class LineTrace : public sim::LineTap {
 public:
  void on_line_char(int usart, bool from_chip, std::uint8_t c, const sim::LineSettings& s) override {
    if (usart < 1 || usart > 2 || s.baud == 0) return;
    const int sig = line_sig[usart - 1][from_chip ? 1 : 0];
    const sim::Nanos t0 = sim::mcu().now();
    const double bit = 1e9 / static_cast<double>(s.baud);
    auto at = [&](double bits) { return t0 + static_cast<sim::Nanos>(std::llround(bits * bit)); };
    vcd->change(sig, t0, false);
    int ones = 0;
    for (int i = 0; i < s.data_bits; ++i) {
      const bool b = ((c >> i) & 1) != 0;
      ones += b;
      vcd->change(sig, at(1 + i), b);
    }
    int n = 1 + s.data_bits;
    if (s.parity) vcd->change(sig, at(n++), ((ones & 1) != 0) != s.odd_parity);
    vcd->change(sig, at(n), true);
  }
};


void record_probe(sim::Probe p, bool level) {
  vcd->change(probe_sig[static_cast<int>(p)], sim::mcu().now(), level);
}

}  // namespace

std::string start_trace(const Options& o) {
  if (o.vcd.empty()) return {};
  static wires::Vcd file;
  std::string err;
  if (!file.open(o.vcd, &err)) return err;
  vcd = &file;
  line_sig[0][1] = file.add("gnss_tx", true);
  line_sig[0][0] = file.add("gnss_rx", true);
  line_sig[1][1] = file.add("ctd_tx", true);
  line_sig[1][0] = file.add("ctd_rx", true);
  probe_sig[static_cast<int>(sim::Probe::led_blue)] = file.add("led_blue", false);
  probe_sig[static_cast<int>(sim::Probe::led_red)] = file.add("led_red", false);
  probe_sig[static_cast<int>(sim::Probe::card_detect)] = file.add("sd_detect", !sim::sdcard().present());
  probe_sig[static_cast<int>(sim::Probe::sd_active)] = file.add("sd_active", false);
  file.begin();
  // Set up before ordinary static constructors run, so not an ordinary static.
  static LineTrace line_trace;
  sim::uart(1).set_tap(&line_trace);
  sim::uart(2).set_tap(&line_trace);
  sim::probe_recorder = record_probe;
  return {};
}

std::string end_trace() {
  std::string why;
  if (vcd) why = vcd->finish(sim::mcu().now());
  vcd = nullptr;
  sim::probe_recorder = nullptr;
  sim::uart(1).set_tap(nullptr);
  sim::uart(2).set_tap(nullptr);
  return why;
}

}  // namespace floatsim
