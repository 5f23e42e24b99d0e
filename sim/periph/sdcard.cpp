/*
 * Models the microSD card, its slot's card-detect line and the SDMMC1 controller's latched end of
 * transfer, all on the virtual clock. The test side attaches a medium (owned here or lent by the
 * caller) and moves the card in or out; insertion and removal run as scheduled events that drive
 * the detect pin and its EXTI edge. On the bus side, power_up() identifies the card, and
 * start_read() or start_write() schedule their steps through the single event_ slot; finish()
 * latches the completion and pends SDMMC1_IRQn. Writes stage each block and reach the medium only
 * after programming, unless the power switch has cut them off.
 */
#include "sdcard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/card/image_file.h"
#include "sim/card/ram_disk.h"

#include "exti.h"
#include "probes.h"
#include "sim/core/start_order.h"
#include "stm32h7xx.h"

namespace sim {

// A function-local static, so the card is built on first call, which the registration below makes
// happen during static initialisation.
SdCard& sdcard() {
  static SdCard card;
  return card;
}

namespace {
// Built at the kStartDevices static-initialisation priority; constructing it calls sdcard(), so
// the card exists before anything that starts later.
__attribute__((init_priority(kStartDevices))) const Device sd_card_device("SD card", sdcard());
}

// present_ is still false, so this drives the detect pin high (empty slot) without raising an
// edge.
SdCard::SdCard() { set_detect_line(false); }

SdCard::~SdCard() { close_medium(); }

// ---------------------------------------------------------------- medium

void SdCard::close_medium() {
  // The raw pointer is cleared before the owned device is destroyed, so medium_ never points at a
  // freed device.
  medium_ = nullptr;
  owned_.reset();
  path_.clear();
}

// A null or zero-sector medium is refused before anything changes. When an owned device is refused
// it is destroyed with the argument. Otherwise the old card is powered down first, so a transfer
// on the old medium ends as a failure before the medium changes under it.
bool SdCard::use_medium(std::unique_ptr<card::BlockDevice> owned, card::BlockDevice* medium) {
  if (medium == nullptr || medium->sectors() == 0) return false;
  power_down();
  close_medium();
  owned_ = std::move(owned);
  medium_ = medium;
  // Puts the card in the slot without an edge, as the header's attach functions promise.
  set_present(true);
  return true;
}

bool SdCard::attach_image(const std::string& path) {
  auto img = std::make_unique<card::ImageFile>();
  if (!img->open(path)) return false;
  card::BlockDevice* dev = img.get();
  if (!use_medium(std::move(img), dev)) return false;
  // Set only after a successful attach, so a failed attach leaves path_ as close_medium() cleared
  // it.
  path_ = path;
  return true;
}

bool SdCard::create_image(const std::string& path, std::uint64_t sectors) {
  if (sectors == 0) return false;
  // For example, 8 sectors give a 4096-byte file; it is closed here and reopened read-write by
  // attach_image().
  card::ImageFile img;
  // Sized by truncation: a hole, which costs nothing until written.
  if (!img.create(path, sectors * kSectorSize)) return false;
  img.close();
  return attach_image(path);
}

void SdCard::attach_memory(std::uint64_t sectors) {
  auto ram = std::make_unique<card::RamDisk>(static_cast<std::uint32_t>(sectors));
  card::BlockDevice* dev = ram.get();
  // A zero-sector request is refused by use_medium(), which leaves the slot empty rather than
  // keeping an older medium.
  if (!use_medium(std::move(ram), dev)) detach();
}

void SdCard::attach(card::BlockDevice& medium) {
  // No owner is passed, so the caller keeps the device and must keep it alive while it is
  // attached.
  if (!use_medium(nullptr, &medium)) detach();
}

void SdCard::detach() {
  power_down();
  close_medium();
  set_present(false);
}

// A failing medium is the host's trouble, not the card's: the run stops
// rather than let the firmware believe what the medium never got.
void SdCard::host_io_failed(const char* what, std::uint64_t lba) const {
  // errno is captured first because building the message below may change it.
  const int err = errno;
  mcu().halt(std::string("SD card image ") + (path_.empty() ? "(memory)" : path_) + ": " + what + " of sector " +
             std::to_string(lba) + " failed" + (err ? std::string(": ") + std::strerror(err) : std::string()));
}

void SdCard::read_medium(std::uint64_t lba, std::uint8_t* out, std::uint32_t count) const {
  // Cleared so that a failure which sets no errno is reported without a stale error text.
  errno = 0;
  if (!medium_->read(static_cast<std::uint32_t>(lba), out, count)) host_io_failed("read", lba);
}

void SdCard::write_medium(std::uint64_t lba, const std::uint8_t* in) {
  errno = 0;
  if (!medium_->write(static_cast<std::uint32_t>(lba), in, 1)) host_io_failed("write", lba);
}

void SdCard::peek(std::uint64_t lba, std::uint8_t* out, std::uint32_t count) const {
  // The check is written as count > sectors() - lba so lba + count cannot overflow. A request that
  // reaches past the end reads entirely as zeros: with 100 sectors, lba 98 and count 4 give four
  // zero sectors, not two real ones.
  if (lba >= sectors() || count > sectors() - lba) {
    std::memset(out, 0, static_cast<std::size_t>(count) * kSectorSize);
    return;
  }
  read_medium(lba, out, count);
}

void SdCard::poke(std::uint64_t lba, const std::uint8_t* in, std::uint32_t count) {
  // Only the part that fits is written: with 100 sectors, lba 98 and count 4 write sectors 98 and
  // 99.
  for (std::uint32_t i = 0; i < count && lba + i < sectors(); ++i)
    write_medium(lba + i, in + static_cast<std::size_t>(i) * kSectorSize);
}

// ---------------------------------------------------------------- slot

void SdCard::set_detect_line(bool edge) {
  // The switch pulls the line to ground while a card is in; the pin's pull-up
  // holds it high otherwise.
  const std::uint32_t bit = 1u << kSdDetectPin;
  // High means empty: the line follows present_, not whether a medium is attached.
  const bool level = !present_;
  if (level) hw_GPIOI.IDR = hw_GPIOI.IDR | bit;
  else hw_GPIOI.IDR = hw_GPIOI.IDR & ~bit;
  probe(Probe::card_detect, level);
  // Only an edge reaches the EXTI, so the static setups (construction, set_present, reset) change
  // the pin silently.
  if (edge) exti().pin_changed(kSdDetectPort, kSdDetectPin, level);
}

void SdCard::set_present(bool present) {
  // A card taken out loses power, which ends any transfer as a controller failure.
  if (present_ && !present) power_down();
  // A slot without a medium always reads empty, whatever was asked.
  present_ = present && has_medium();
  set_detect_line(false);
}

bool SdCard::insert() {
  if (!has_medium()) return false;
  // The medium is checked now and again when the event runs, since it may be detached in between.
  insert_at(mcu().now());
  return true;
}

void SdCard::remove() { remove_at(mcu().now()); }

void SdCard::insert_at(Nanos t) {
  // The event's id is not kept, so a scheduled insert or removal cannot be cancelled.
  mcu().schedule_at(t, [this] { insert_now(); });
}

void SdCard::remove_at(Nanos t) {
  mcu().schedule_at(t, [this] { remove_now(); });
}

void SdCard::insert_now() {
  // Inserting a card already present does nothing, so no spurious edge is raised.
  if (present_ || !has_medium()) return;
  present_ = true;
  // Any earlier identification is forgotten, so power_up() is needed before the next transfer.
  state_ = State::kOff;  // powered by the slot, but not identified
  set_detect_line(true);
}

void SdCard::remove_now() {
  // Removing an empty slot does nothing and raises no edge.
  if (!present_) return;
  power_down();
  present_ = false;
  set_detect_line(true);
}

// ---------------------------------------------------------------- faults, counters

void SdCard::set_faults(const SdFaults& f) {
  // The cut is re-armed only when its setting changes, so update_faults() on another field does
  // not restart the count of written blocks.
  if (f.power_cut != faults_.power_cut) power_.arm(f.power_cut);
  // The pending pull and put-back are always cancelled and the ids zeroed, so a new configuration
  // replaces them rather than adding to them.
  for (std::uint64_t* ev : {&pull_event_, &put_back_event_}) {
    if (*ev) mcu().cancel(*ev);
    *ev = 0;
  }
  faults_ = f;
  const Nanos now = mcu().now();
  if (f.pulled_at != SdFaults::kNever)
    pull_event_ = mcu().schedule_at(std::max(f.pulled_at, now), [this] {
      pull_event_ = 0;
      remove_now();
    });
  if (f.put_back_at != SdFaults::kNever)
    put_back_event_ = mcu().schedule_at(std::max(f.put_back_at, now), [this] {
      put_back_event_ = 0;
      insert_now();
    });
}

void SdCard::restore_power() {
  power_.restore();
  // Resetting the stored cut to its default makes a later set_faults() with a cut compare as a
  // change, which arms it again.
  faults_.power_cut = card::PowerCut{};
}

void SdCard::reset_counters() {
  block_reads_ = block_writes_ = writes_dropped_ = 0;
  read_commands_ = write_commands_ = refused_commands_ = 0;
}

void SdCard::reset(const Reset& r) {
  // At the start phase only the detect pin is driven, from the presence kept so far.
  if (r.phase == ResetPhase::start) set_detect_line(false);
  if (r.phase != ResetPhase::reset) return;
  // Events went with the old time; cancelling would hit a new one.
  event_ = pull_event_ = put_back_event_ = 0;
  // A kept card keeps its medium, presence, faults and power-cut hook; otherwise all of them
  // return to their defaults.
  if (!r.kind.keep_card) {
    close_medium();
    present_ = false;
    faults_ = SdFaults{};
    power_.restore();
    on_power_cut = nullptr;
  }
  state_ = State::kOff;
  wide_ = hs_ = false;
  writing_ = false;
  rd_buf_ = nullptr;
  wr_buf_ = nullptr;
  lba_ = 0;
  count_ = done_ = 0;
  staged_ = Sector{};
  completion_ = Completion::kNone;
  // A cut that has already struck is cleared, while one still armed but not yet reached keeps its
  // count across the reset.
  if (power_.lost()) power_.restore();  // a cut strikes once; one still to come keeps counting
  reset_counters();
}

void SdCard::describe(FieldList& f) {
  f("medium", medium_);
  f("path", path_);
  f("present", present_);
  f("state", state_);
  f("wide", wide_);
  f("hs", hs_);
  f("event", event_);
  f("writing", writing_);
  f("rd_buf", rd_buf_);
  f("wr_buf", wr_buf_);
  f("lba", lba_);
  f("count", count_);
  f("done", done_);
  f("staged", staged_.b);
  f("completion", completion_);
  f("faults", faults_);
  f("power", power_);
  f("pull_event", pull_event_);
  f("put_back_event", put_back_event_);
  f("on_power_cut", on_power_cut);
  f("block_reads", block_reads_);
  f("block_writes", block_writes_);
  f("writes_dropped", writes_dropped_);
  f("read_commands", read_commands_);
  f("write_commands", write_commands_);
  f("refused_commands", refused_commands_);
}

// ---------------------------------------------------------------- bus side

SdCard::Status SdCard::power_up(bool wide_bus, bool high_speed) {
  // Any identification or transfer step still scheduled is dropped, and the stale completion with
  // it.
  cancel_pending();
  completion_ = Completion::kNone;
  if (!present_) {
    state_ = State::kOff;
    return Status::kNoCard;
  }
  wide_ = wide_bus;
  // High speed is granted only when both the host asks for it and the fault settings allow it.
  hs_ = high_speed && faults_.high_speed_capable;
  state_ = State::kIdentifying;
  // The card reaches kTransfer only when this event runs; until then start_read() and
  // start_write() answer kNotReady.
  event_ = mcu().schedule_in(timing().identification, [this] {
    event_ = 0;
    state_ = State::kTransfer;
  });
  return Status::kOk;
}

void SdCard::power_down() {
  // Programming counts as the data phase only while blocks remain: the last block's kWriteDone was
  // already latched in receive_block(). With count_ 3, done_ 2 gives no failure, while done_ 0
  // does.
  const bool in_data_phase = state_ == State::kSendingData || state_ == State::kReceivingData ||
                             (state_ == State::kProgramming && done_ + 1 < count_);
  // Any block being programmed is counted as dropped, even the last one whose completion already
  // reported success.
  if (state_ == State::kProgramming) ++writes_dropped_;  // the block being programmed is lost
  if (state_ == State::kSendingData || state_ == State::kReceivingData || state_ == State::kProgramming)
    probe(Probe::sd_active, false);
  cancel_pending();
  state_ = State::kOff;
  // The controller times out waiting for data that never comes.
  if (in_data_phase) finish(writing_ ? Completion::kWriteFailed : Completion::kReadFailed);
}

void SdCard::cancel_pending() {
  if (event_) mcu().cancel(event_);
  event_ = 0;
}

// The completion overwrites any earlier one not yet taken.
void SdCard::finish(Completion c) {
  completion_ = c;
  mcu().set_pending(SDMMC1_IRQn);
}

SdCard::Completion SdCard::take_completion() {
  const Completion c = completion_;
  completion_ = Completion::kNone;
  return c;
}

SdCard::Status SdCard::start_read(std::uint8_t* buf, std::uint64_t lba, std::uint32_t count) {
  // The checks run in this order: no card, then not yet identified, then busy. Only a command the
  // card's state accepts counts as a read command, so an out-of-range request counts as both a
  // command and a refusal.
  if (!present_) return refuse(Status::kNoCard);
  if (state_ == State::kOff || state_ == State::kIdentifying) return refuse(Status::kNotReady);
  if (state_ != State::kTransfer) return refuse(Status::kBusy);
  ++read_commands_;
  if (count == 0 || lba >= sectors() || count > sectors() - lba) return refuse(Status::kOutOfRange);
  writing_ = false;
  rd_buf_ = buf;
  lba_ = lba;
  count_ = count;
  done_ = 0;
  state_ = State::kSendingData;
  probe(Probe::sd_active, true);
  // With the defaults at high speed, 4 blocks take 10 + 250 + 4 × 21 = 344 µs. All blocks are
  // copied into buf in one go when this event fires.
  const Nanos t = timing().command + timing().read_access + count * block_time();
  event_ = mcu().schedule_in(t, [this] {
    event_ = 0;
    state_ = State::kTransfer;
    probe(Probe::sd_active, false);
    read_medium(lba_, rd_buf_, count_);
    block_reads_ += count_;
    finish(Completion::kReadDone);
  });
  return Status::kOk;
}

SdCard::Status SdCard::start_write(const std::uint8_t* buf, std::uint64_t lba, std::uint32_t count) {
  if (!present_) return refuse(Status::kNoCard);
  if (state_ == State::kOff || state_ == State::kIdentifying) return refuse(Status::kNotReady);
  if (state_ != State::kTransfer) return refuse(Status::kBusy);
  ++write_commands_;
  if (count == 0 || lba >= sectors() || count > sectors() - lba) return refuse(Status::kOutOfRange);
  // The full limit is checked before the write-error limit, so a write that hits both is out of
  // range. For example, with full_at 1000, lba 998 and count 4 reach 1002 and are refused.
  if (lba + count > faults_.full_at) return refuse(Status::kOutOfRange);
  if (lba + count > faults_.write_errors_from) return refuse(Status::kWriteError);
  writing_ = true;
  wr_buf_ = buf;
  lba_ = lba;
  count_ = count;
  done_ = 0;
  state_ = State::kReceivingData;
  probe(Probe::sd_active, true);
  // The first block's data arrives one block time after the command.
  event_ = mcu().schedule_in(timing().command + block_time(), [this] { receive_block(); });
  return Status::kOk;
}

// A block's data is in the card's buffer; the DMA read it from memory just now.
void SdCard::receive_block() {
  event_ = 0;
  // Copied now rather than at start_write(), so a change the firmware makes to a block before its
  // turn is what gets written.
  std::memcpy(staged_.b, wr_buf_ + static_cast<std::size_t>(done_) * kSectorSize, kSectorSize);
  ++block_writes_;
  state_ = State::kProgramming;
  event_ = mcu().schedule_in(timing().program, [this] { programmed(); });
  // The controller's data phase ends with the last block; the card stays busy.
  if (done_ + 1 == count_) finish(Completion::kWriteDone);
  bool struck = false;
  // The hook runs only on the first refused block (struck), so it is called once per cut; later
  // refused blocks are dropped silently.
  if (!power_.admit(&struck) && struck && on_power_cut) on_power_cut();
}

void SdCard::programmed() {
  event_ = 0;
  // A block that arrived after the cut is counted as dropped rather than written.
  if (power_.lost()) ++writes_dropped_;
  else write_medium(lba_ + done_, staged_.b);
  ++done_;
  if (done_ < count_) {
    state_ = State::kReceivingData;
    // The next block's data takes one block time on the bus after programming ends.
    event_ = mcu().schedule_in(block_time(), [this] { receive_block(); });
  } else {
    state_ = State::kTransfer;
    probe(Probe::sd_active, false);
  }
}

}  // namespace sim
