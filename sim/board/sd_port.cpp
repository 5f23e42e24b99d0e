// The card port of the simulated board: the card in the kit's slot is the
// simulator's SD card model (sim/periph/sdcard.h), which keeps the card's
// states, its timing and its faults, and raises SDMMC1 and the detect line.
#include "hal_port.h"
#include "sim/periph/exti.h"
#include "sim/periph/sdcard.h"

namespace {
sim::SdCard& theCard() { return sim::sdcard(); }
}  // namespace

namespace halport {

// The slot's switch drives the line from power-on.
void sdSenseCard() { theCard(); }

bool sdPowerUp() { return theCard().power_up(true, true) == sim::SdCard::Status::kOk; }
bool sdIdentifying() { return theCard().state() == sim::SdCard::State::kIdentifying; }
bool sdIdentified() { return theCard().state() == sim::SdCard::State::kTransfer; }

void sdPowerDown() {
  theCard().power_down();
  (void)theCard().take_completion();
}

bool sdStartRead(uint8_t* dst, uint32_t block, uint32_t count) {
  return theCard().start_read(dst, block, count) == sim::SdCard::Status::kOk;
}

bool sdStartWrite(const uint8_t* src, uint32_t block, uint32_t count) {
  return theCard().start_write(src, block, count) == sim::SdCard::Status::kOk;
}

SdDone sdTakeCompletion() {
  using C = sim::SdCard::Completion;
  switch (theCard().take_completion()) {
    case C::kNone: return SdDone::none;
    case C::kReadDone: return SdDone::read;
    case C::kWriteDone: return SdDone::write;
    default: return SdDone::error;
  }
}

bool sdCardIdle() { return theCard().present() && theCard().state() == sim::SdCard::State::kTransfer; }
uint64_t sdBlocks() { return theCard().sectors(); }
bool sdHighSpeed() { return theCard().high_speed(); }

bool sdTakeDetectEdge() {
  if (!sim::exti().pending(sim::kSdDetectPin)) return false;
  sim::exti().clear_pending(sim::kSdDetectPin);
  return true;
}

}  // namespace halport
