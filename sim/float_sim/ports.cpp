// A real device, a pty or a socket in the place of an instrument model: the
// chip's characters go out as its UART shifts them, and what comes in is put
// on the link's wire with the link's character timing, so a firmware that
// reads too slowly meets the overruns it would meet on the board.
#include <memory>
#include <string_view>

#include "real_wires.h"
#include "sim/instruments/ctd_sensor.h"
#include "sim/instruments/gnss_receiver.h"
#include "sim/instruments/scenario.h"
#include "sim/periph/uart_model.h"
#include "sim/wires/pump.h"
#include "sim/wires/wire.h"

namespace floatsim {

namespace {

class PortPeer : public sim::UartPeer {
 public:
  std::unique_ptr<wires::Wire> wire;
  void on_char(std::uint8_t c) override { wire->send(&c, 1); }
};

// Set up before ordinary static constructors run, so not ordinary statics.
PortPeer* peers() {
  static PortPeer p[2];
  return p;
}
std::unique_ptr<wires::Pump>& pump() {
  static std::unique_ptr<wires::Pump> p;
  return p;
}

// Every simulated millisecond: wait for the wall clock, taking in what
// arrived meanwhile.
void pump_tick() {
  pump()->wait_until(sim::mcu().now());
  sim::mcu().schedule_in(sim::kMs, pump_tick);
}

}  // namespace

std::string open_ports(const Options& o) {
  const struct {
    const char* label;
    const std::string& dev;
    int usart;
  } ports[] = {{"gnss", o.gnss_port, 1}, {"ctd", o.ctd_port, 2}};
  for (const auto& p : ports) {
    if (p.dev.empty()) continue;
    std::string err;
    PortPeer& peer = peers()[p.usart - 1];
    peer.wire = wires::open_port(p.label, p.dev, sim::uart(p.usart).far_settings().baud, &err);
    if (!peer.wire) return err;
  }
  return {};
}

void attach_ports() {
  bool any = false;
  for (int usart = 1; usart <= 2; ++usart) {
    PortPeer& peer = peers()[usart - 1];
    if (!peer.wire) continue;
    any = true;
    sim::UartModel& link = sim::uart(usart);
    // The model stays, but says nothing: the device speaks for it.
    if (usart == 1) {
      sim::InstrumentScenario s = sim::gnss_receiver().scenario();
      s.gnss_mode = sim::GnssMode::silent;
      sim::gnss_receiver().configure(s);
    } else {
      sim::ctd_sensor().set_silent(true);
    }
    peer.wire->on_bytes = [&link](const std::uint8_t* b, std::size_t n) {
      link.far_send(std::string_view(reinterpret_cast<const char*>(b), n));
    };
    link.attach(&peer);
  }
  if (!any) return;
  pump() = std::make_unique<wires::Pump>();
  for (int i = 0; i < 2; ++i)
    if (peers()[i].wire) pump()->add(peers()[i].wire.get());
  sim::mcu().schedule_in(sim::kMs, pump_tick);
}

}  // namespace floatsim
