// The card port of this board: the card is an image file on the host, read
// and written block by block through semihosting. A transfer runs when it is
// started; its end raises the SDMMC1 interrupt line, whose handler takes the
// completion as the SDMMC's would. The slot holds a card when the run names
// an image that can be opened; it stays in for the whole run (no detect
// edges).
#include "board.h"
#include "hal_port.h"
#include "semihosting.h"
#include "stm32h7b3i_discovery_sd.h"

using halport::SdDone;

namespace {

int32_t image = -1;
uint32_t imageBlocks = 0;
volatile SdDone done = SdDone::none;

bool seekBlock(uint32_t block, uint32_t count) {
  if (block >= imageBlocks || count > imageBlocks - block) return false;
  return semihosting::seek(image, block * BLOCKSIZE) == 0;
}

bool finish(bool ok, SdDone kind) {
  done = ok ? kind : SdDone::error;
  board::pend(board::kIrqSdmmc1);
  return true;
}

}  // namespace

void board::setCardDetect() {
  constexpr uint16_t kDetectPin = GPIO_PIN_8;  // PI8, low while a card is in
  if (settings().card[0] != '\0') GPIOI->IDR &= ~static_cast<uint32_t>(kDetectPin);
  else GPIOI->IDR |= kDetectPin;
}

namespace halport {

// The slot's switch pulls the line low while the card is in; the card
// stays for the whole run, so the line is set once, at reset.
void sdSenseCard() {}

bool sdPowerUp() {
  if (image < 0) image = semihosting::open(board::settings().card, semihosting::kModeUpdateBinary);
  if (image < 0) return false;
  const int32_t len = semihosting::length(image);
  if (len < static_cast<int32_t>(BLOCKSIZE)) return false;
  imageBlocks = static_cast<uint32_t>(len) / BLOCKSIZE;
  hw_SDMMC1.POWER = 3U;  // powered on
  return true;
}

bool sdIdentifying() { return false; }
bool sdIdentified() { return image >= 0; }
void sdPowerDown() { hw_SDMMC1.POWER = 0; }

// A transfer the image cannot serve ends in an error completion.
bool sdStartRead(uint8_t* dst, uint32_t block, uint32_t count) {
  return finish(seekBlock(block, count) && semihosting::read(image, dst, count * BLOCKSIZE) == 0, SdDone::read);
}

bool sdStartWrite(const uint8_t* src, uint32_t block, uint32_t count) {
  return finish(seekBlock(block, count) && semihosting::write(image, src, count * BLOCKSIZE) == 0, SdDone::write);
}

SdDone sdTakeCompletion() {
  const SdDone d = done;
  done = SdDone::none;
  return d;
}

bool sdCardIdle() { return done == SdDone::none; }
uint64_t sdBlocks() { return imageBlocks; }
bool sdHighSpeed() { return true; }
bool sdTakeDetectEdge() { return false; }

}  // namespace halport
