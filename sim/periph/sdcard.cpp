#include "sdcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exti.h"
#include "stm32h7xx.h"

namespace sim {

SdCard& sdcard() {
  static SdCard card;
  return card;
}

SdCard::SdCard() { set_detect_line(false); }

SdCard::~SdCard() { close_medium(); }

// ---------------------------------------------------------------- medium

void SdCard::close_medium() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  mem_.clear();
  in_memory_ = false;
  sectors_ = 0;
}

bool SdCard::attach_image(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kSectorSize)) {
    ::close(fd);
    return false;
  }
  power_down();
  close_medium();
  fd_ = fd;
  path_ = path;
  sectors_ = static_cast<std::uint64_t>(st.st_size) / kSectorSize;  // a partial tail is not a sector
  set_present(true);
  return true;
}

bool SdCard::create_image(const std::string& path, std::uint64_t sectors) {
  if (sectors == 0) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Truncating to the size leaves a hole: the file costs nothing until written.
  const bool ok = ::ftruncate(fd, static_cast<off_t>(sectors * kSectorSize)) == 0;
  ::close(fd);
  return ok && attach_image(path);
}

void SdCard::attach_memory(std::uint64_t sectors) {
  power_down();
  close_medium();
  in_memory_ = true;
  sectors_ = sectors;
  set_present(sectors != 0);
}

void SdCard::detach() {
  power_down();
  close_medium();
  set_present(false);
}

// A failing image file is the host's trouble, not the card's: the run stops
// rather than let the firmware believe what the medium never got.
void SdCard::host_io_failed(const char* what, std::uint64_t lba) const {
  mcu().halt(std::string("SD card image ") + path_ + ": " + what + " of sector " +
             std::to_string(lba) + " failed: " + std::strerror(errno));
}

void SdCard::read_medium(std::uint64_t lba, std::uint8_t* out, std::uint32_t count) const {
  if (in_memory_) {
    for (std::uint32_t i = 0; i < count; ++i) {
      auto it = mem_.find(lba + i);
      std::uint8_t* dst = out + static_cast<std::size_t>(i) * kSectorSize;
      if (it == mem_.end()) std::memset(dst, 0, kSectorSize);
      else std::memcpy(dst, it->second->b, kSectorSize);
    }
    return;
  }
  std::size_t want = static_cast<std::size_t>(count) * kSectorSize;
  off_t at = static_cast<off_t>(lba * kSectorSize);
  while (want > 0) {
    const ssize_t n = ::pread(fd_, out, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) host_io_failed("read", lba);
    if (n == 0) {  // the file was cut short under us: the rest reads as erased
      std::memset(out, 0, want);
      return;
    }
    out += n;
    at += n;
    want -= static_cast<std::size_t>(n);
  }
}

void SdCard::write_medium(std::uint64_t lba, const std::uint8_t* in) {
  if (in_memory_) {
    auto& s = mem_[lba];
    if (!s) s = std::make_unique<Sector>();
    std::memcpy(s->b, in, kSectorSize);
    return;
  }
  std::size_t want = kSectorSize;
  off_t at = static_cast<off_t>(lba * kSectorSize);
  while (want > 0) {
    const ssize_t n = ::pwrite(fd_, in, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) host_io_failed("write", lba);
    in += n;
    at += n;
    want -= static_cast<std::size_t>(n);
  }
}

void SdCard::peek(std::uint64_t lba, std::uint8_t* out, std::uint32_t count) const {
  if (lba >= sectors_ || count > sectors_ - lba) {
    std::memset(out, 0, static_cast<std::size_t>(count) * kSectorSize);
    return;
  }
  read_medium(lba, out, count);
}

void SdCard::poke(std::uint64_t lba, const std::uint8_t* in, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count && lba + i < sectors_; ++i)
    write_medium(lba + i, in + static_cast<std::size_t>(i) * kSectorSize);
}

// ---------------------------------------------------------------- slot

void SdCard::set_detect_line(bool edge) {
  // The switch pulls the line to ground while a card is in; the pin's pull-up
  // holds it high otherwise.
  const std::uint32_t bit = 1u << kSdDetectPin;
  const bool level = !present_;
  if (level) hw_GPIOI.IDR = hw_GPIOI.IDR | bit;
  else hw_GPIOI.IDR = hw_GPIOI.IDR & ~bit;
  if (edge) exti().pin_changed(kSdDetectPort, kSdDetectPin, level);
}

void SdCard::set_present(bool present) {
  if (present_ && !present) power_down();
  present_ = present && has_medium();
  set_detect_line(false);
}

bool SdCard::insert() {
  if (!has_medium()) return false;
  insert_at(mcu().now());
  return true;
}

void SdCard::remove() { remove_at(mcu().now()); }

void SdCard::insert_at(Nanos t) {
  mcu().schedule_at(t, [this] {
    if (present_ || !has_medium()) return;
    present_ = true;
    state_ = State::kOff;  // powered by the slot, but not identified
    set_detect_line(true);
  });
}

void SdCard::remove_at(Nanos t) {
  mcu().schedule_at(t, [this] {
    if (!present_) return;
    power_down();
    present_ = false;
    set_detect_line(true);
  });
}

// ---------------------------------------------------------------- faults, counters

void SdCard::power_cut_after_writes(std::uint64_t n) { cut_countdown_ = n; }

void SdCard::restore_power() {
  power_lost_ = false;
  cut_countdown_ = 0;
}

void SdCard::reset_counters() {
  block_reads_ = block_writes_ = writes_dropped_ = 0;
  read_commands_ = write_commands_ = refused_commands_ = 0;
}

// ---------------------------------------------------------------- bus side

SdCard::Status SdCard::power_up(bool wide_bus, bool high_speed) {
  cancel_pending();
  completion_ = Completion::kNone;
  if (!present_) {
    state_ = State::kOff;
    return Status::kNoCard;
  }
  wide_ = wide_bus;
  hs_ = high_speed && hs_capable_;
  state_ = State::kIdentifying;
  event_ = mcu().schedule_in(timing_.identification, [this] {
    event_ = 0;
    state_ = State::kTransfer;
  });
  return Status::kOk;
}

void SdCard::power_down() {
  const bool in_data_phase = state_ == State::kSendingData || state_ == State::kReceivingData ||
                             (state_ == State::kProgramming && done_ + 1 < count_);
  if (state_ == State::kProgramming) ++writes_dropped_;  // the block being programmed is lost
  cancel_pending();
  state_ = State::kOff;
  // The controller times out waiting for data that never comes.
  if (in_data_phase) finish(writing_ ? Completion::kWriteFailed : Completion::kReadFailed);
}

void SdCard::cancel_pending() {
  if (event_) mcu().cancel(event_);
  event_ = 0;
}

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
  if (!present_) return refuse(Status::kNoCard);
  if (state_ == State::kOff || state_ == State::kIdentifying) return refuse(Status::kNotReady);
  if (state_ != State::kTransfer) return refuse(Status::kBusy);
  ++read_commands_;
  if (count == 0 || lba >= sectors_ || count > sectors_ - lba) return refuse(Status::kOutOfRange);
  writing_ = false;
  rd_buf_ = buf;
  lba_ = lba;
  count_ = count;
  done_ = 0;
  state_ = State::kSendingData;
  const Nanos t = timing_.command + timing_.read_access + count * block_time();
  event_ = mcu().schedule_in(t, [this] {
    event_ = 0;
    state_ = State::kTransfer;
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
  if (count == 0 || lba >= sectors_ || count > sectors_ - lba) return refuse(Status::kOutOfRange);
  if (write_limit_ && lba + count > write_limit_) return refuse(Status::kOutOfRange);
  if (fail_writes_) return refuse(Status::kWriteError);
  if (write_errors_from_ && lba + count > write_errors_from_) return refuse(Status::kWriteError);
  writing_ = true;
  wr_buf_ = buf;
  lba_ = lba;
  count_ = count;
  done_ = 0;
  state_ = State::kReceivingData;
  event_ = mcu().schedule_in(timing_.command + block_time(), [this] { receive_block(); });
  return Status::kOk;
}

// A block's data is in the card's buffer; the DMA read it from memory just now.
void SdCard::receive_block() {
  event_ = 0;
  std::memcpy(staged_.b, wr_buf_ + static_cast<std::size_t>(done_) * kSectorSize, kSectorSize);
  ++block_writes_;
  state_ = State::kProgramming;
  event_ = mcu().schedule_in(timing_.program, [this] { programmed(); });
  // The controller's data phase ends with the last block; the card stays busy.
  if (done_ + 1 == count_) finish(Completion::kWriteDone);
  if (cut_countdown_ && --cut_countdown_ == 0 && !power_lost_) {
    power_lost_ = true;
    if (on_power_cut) on_power_cut();
  }
}

void SdCard::programmed() {
  event_ = 0;
  if (power_lost_) ++writes_dropped_;
  else write_medium(lba_ + done_, staged_.b);
  ++done_;
  if (done_ < count_) {
    state_ = State::kReceivingData;
    event_ = mcu().schedule_in(block_time(), [this] { receive_block(); });
  } else {
    state_ = State::kTransfer;
  }
}

}  // namespace sim
