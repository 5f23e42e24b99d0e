// The CTD link under arbitrary replies from the sensor: the blocking
// fast-pressure exchange of simGetPressure and the line request of
// setCPMode, through the UART model, the host HAL and the firmware driver.
//
// Input: byte 0 = how many reply bytes the sensor sends for each character
// it hears during the exchange (1..8); the rest is the sensor's reply
// stream, used first by the exchange and then, whole, as the answer to
// "startProfile5\r", followed by a line feed and "OK\r\n".
//
// Properties (a failure prints why and traps):
// - the exchange returns 0 and the next call a sample whose text has its
//   fixed form;
// - setCPMode returns 1 once a whole line has come, and the line buffer
//   then holds one line, ended by its line feed and followed by zeros;
// - nothing is written past a buffer (AddressSanitizer).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>

#include "CTD1.h"
#include "sim/core/mcu.h"
#include "sim/periph/uart_model.h"
#include "stm32h7xx_hal.h"

namespace {

using sim::kMs;
using sim::Nanos;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "ctd fuzz: %s\n", why.c_str());
  __builtin_trap();
}

// The sensor: a chunk of its reply stream for each character it hears,
// or everything at the carriage return that ends a command.
class FuzzSensor : public sim::UartPeer {
 public:
  std::string stream;
  size_t at = 0;
  size_t chunk = 1;
  bool wholeAtCr = false;
  std::string tail;

  void on_char(std::uint8_t c) override {
    if (wholeAtCr) {
      if (c == '\r') sim::uart(2).far_send(stream.substr(at) + tail);
      return;
    }
    if (at < stream.size()) {
      sim::uart(2).far_send(stream.substr(at, chunk));
      at += chunk;
    }
  }
};

FuzzSensor sensor;

void quiet() {
  for (int n = 0; n < 100000 && sim::uart(2).next_change() != sim::kNever; ++n) sim::mcu().advance_by(10 * kMs);
  sim::mcu().advance_by(10 * kMs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::mcu().set_deadline(sim::kNever);
  HAL_Init();
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  CTD1::getInstance().initCTD_UART();
  std::cout.rdbuf(old);
  sim::uart(2).attach(&sensor);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  sensor.stream.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  sensor.at = 0;
  sensor.chunk = 1 + data[0] % 8;
  sensor.wholeAtCr = false;
  sensor.tail = "\nOK\r\n";

  CTD1 ctd = CTD1::getInstance();
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());

  CTD::CTDSample sample;
  if (ctd.simGetPressure(sample) != 0) fail("the exchange call did not return 0");
  sim::mcu().advance_by(10 * kMs);
  if (ctd.simGetPressure(sample) != 1) fail("the sample call did not return 1");
  static const char form[] = "S> \r SBE41cp \r ";
  if (std::memcmp(sample.msg, form, sizeof form - 1) != 0 || sample.msg[20] == 0 || sample.msg[21] != 0)
    fail("the sample's text lost its form");
  quiet();

  sensor.wholeAtCr = true;
  sensor.at = 0;
  int result = 0;
  for (int n = 0; n < 1000 && result != 1; ++n) {
    result = ctd.setCPMode();
    sim::mcu().advance_by(10 * kMs);
  }
  std::cout.rdbuf(old);
  if (result != 1) fail("setCPMode never saw the line that came");
  const volatile uint8_t* line = CTD1::linkMsgBuffer();
  size_t lf = 0;
  while (lf < 128 && line[lf] != '\n') ++lf;
  if (lf == 128) fail("a completed line without its line feed");
  for (size_t i = lf + 1; i < 128; ++i)
    if (line[i] != 0) fail("bytes behind the completed line");
  quiet();
  return 0;
}
