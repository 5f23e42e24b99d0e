// The microSD card in the board's slot, with the slot's card-detect switch and
// the completion status of the SDMMC1 controller that talks to it.
//
// The card's medium is a card::BlockDevice of 512-byte sectors: an image file
// read and written in place (a sparse file stays sparse), a sparse RAM disk,
// or any device a test supplies. Transfers take the card's time on the
// virtual clock; the
// end of a transfer's data phase latches the controller's status and pends
// SDMMC1_IRQn. A write's block reaches the medium when the card has finished
// programming it.
//
// Two faces: the bus side, used by the simulated board's card port
// (sim/board/sd_port.cpp) under the board support, and the test back
// door (attach a medium, empty the slot, insert and remove, set the faults,
// read the counters), which the firmware never sees.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/card/block_device.h"
#include "sim/card/power_cut.h"
#include "sim/core/device.h"
#include "sim/core/mcu.h"

namespace sim {

// How long the card takes. The defaults are those of an ordinary SDHC card on
// a 4-bit bus: 50 MHz in high speed, 25 MHz at default speed.
struct SdTiming {
  Nanos command = 10 * kUs;            // a command and its response
  Nanos read_access = 250 * kUs;       // read command to the first data block
  Nanos block_high_speed = 21 * kUs;   // 512 bytes + CRC on 4 lines at 50 MHz
  Nanos block_default_speed = 42 * kUs;  // the same at 25 MHz
  Nanos program = 1 * kMs;             // busy on DAT0 while a block is programmed
  Nanos identification = 20 * kMs;     // power-up until the card leaves its busy state
  void describe(FieldList& f) {
    f("command", command);
    f("read_access", read_access);
    f("block_high_speed", block_high_speed);
    f("block_default_speed", block_default_speed);
    f("program", program);
    f("identification", identification);
  }
};

// Every fault of the card and its slot in one configuration, in the manner
// of an emulated block device's (littlefs's lfs_emubd_config). SdCard::
// set_faults() applies one at once, before a run or while it runs (timed
// fault events use it).
struct SdFaults {
  static constexpr std::uint64_t kNoSector = ~std::uint64_t{0};
  static constexpr Nanos kNever = ~Nanos{0};

  // The power fails after the n-th block written (card::PowerCut), counted
  // from the set_faults() that changed it: those n blocks are on the medium,
  // the next one and every later one never reach it. At the moment the next
  // block arrives SdCard::on_power_cut is called once; the simulator ends the
  // run there (it may throw). Without a hook the card carries on, silently
  // dropping every write, so a test can look at what the medium holds.
  card::PowerCut power_cut;
  // A write command that reaches this sector or beyond is refused by the card
  // (its response reports an error), so the transfer never starts. 0: every
  // write fails. Reads are not affected.
  std::uint64_t write_errors_from = kNoSector;
  // "Full": the card takes writes only below this sector; a write that
  // reaches it is refused as out of range, as a card with less usable space
  // than it reports (worn out, or a fake capacity) does. Reads are not affected.
  std::uint64_t full_at = kNoSector;
  // Virtual times (absolute) at which the card comes out of the slot and goes
  // back in, as SdCard::remove() and insert() do then. A time already past
  // acts at once. Setting the faults again replaces the pending ones.
  Nanos pulled_at = kNever;
  Nanos put_back_at = kNever;
  // A card that cannot switch to high speed stays at default speed.
  bool high_speed_capable = true;
  // Latencies.
  SdTiming timing;
  void describe(FieldList& f) {
    f("power_cut", power_cut.after_writes);
    f("write_errors_from", write_errors_from);
    f("full_at", full_at);
    f("pulled_at", pulled_at);
    f("put_back_at", put_back_at);
    f("high_speed_capable", high_speed_capable);
    f("timing", timing);
  }
};

class SdCard {
 public:
  static constexpr std::uint32_t kSectorSize = 512;

  // The card's state as the bus sees it (the SD states that matter here).
  enum class State {
    kOff,            // empty slot, or a card that has not been identified since it was powered
    kIdentifying,    // powered, working through its initialisation
    kTransfer,       // idle and ready for a data command
    kSendingData,    // a read is on the bus
    kReceivingData,  // a write's data is on the bus
    kProgramming,    // busy programming a written block
  };
  // What a command to the card comes to.
  enum class Status { kOk, kNoCard, kNotReady, kBusy, kOutOfRange, kWriteError, kMediumError };
  // The controller's latched end of a transfer.
  enum class Completion { kNone, kReadDone, kWriteDone, kReadFailed, kWriteFailed };

  SdCard();
  ~SdCard();
  SdCard(const SdCard&) = delete;
  SdCard& operator=(const SdCard&) = delete;

  // ======================= test back door =======================
  // --- the medium: attaching one puts the card in the slot (no interrupt) ---
  // An existing image file, opened read-write; its size (whole sectors) is the
  // card's capacity. False when it cannot be opened or holds no sector.
  bool attach_image(const std::string& path);
  // Creates (or truncates) a sparse image file of that many sectors, then
  // attaches it.
  bool create_image(const std::string& path, std::uint64_t sectors);
  // A zero-filled card::RamDisk; only sectors ever written take memory.
  void attach_memory(std::uint64_t sectors);
  // Any block device, which the caller keeps alive while it is attached.
  void attach(card::BlockDevice& medium);
  // No card at all: the slot reads empty and insert() has nothing to insert.
  void detach();
  bool has_medium() const { return sectors() != 0; }
  std::uint64_t sectors() const { return medium_ ? medium_->sectors() : 0; }
  card::BlockDevice* medium() const { return medium_; }
  const std::string& image_path() const { return path_; }

  // --- the slot ---
  // Before the run: whether the card sits in the slot at power-on. Changes the
  // card-detect line without an edge the interrupt could see.
  void set_present(bool present);
  // While running: the card goes in or comes out now. The card-detect line
  // changes as the next event at the current time, which raises the EXTI9_5
  // interrupt if that line is armed. A removed card loses power; a transfer
  // on the bus ends in a controller error. An inserted card must be
  // identified again (BSP_SD_Init) before it transfers.
  // insert() returns false when there is no medium to insert.
  bool insert();
  void remove();
  void insert_at(Nanos t);
  void remove_at(Nanos t);
  bool present() const { return present_; }

  // --- faults (see SdFaults) ---
  const SdFaults& faults() const { return faults_; }
  void set_faults(const SdFaults& f);
  // Changes some faults and keeps the others:
  //   card.update_faults([](sim::SdFaults& f) { f.write_errors_from = 5000; });
  template <typename F>
  void update_faults(F&& change) {
    SdFaults f = faults_;
    change(f);
    set_faults(f);
  }
  std::function<void()> on_power_cut;
  bool power_lost() const { return power_.lost(); }
  // Power back: later writes reach the medium again; the cut is disarmed.
  void restore_power();
  const SdTiming& timing() const { return faults_.timing; }

  // --- counters (since power-on or reset_counters) ---
  std::uint64_t block_reads() const { return block_reads_; }     // blocks delivered to the host
  std::uint64_t block_writes() const { return block_writes_; }   // blocks the host sent
  // Of those, the blocks that never reached the medium: lost to a power cut,
  // or being programmed when the card was pulled.
  std::uint64_t writes_dropped() const { return writes_dropped_; }
  std::uint64_t read_commands() const { return read_commands_; }
  std::uint64_t write_commands() const { return write_commands_; }
  std::uint64_t refused_commands() const { return refused_commands_; }
  void reset_counters();

  // Board power cycle: the card loses power and must be identified again;
  // a transfer in flight is gone without a trace. A kept card stays in the
  // slot with its medium and faults; otherwise the slot is empty and every
  // fault setting back at its default, as when the program started. The
  // detect line follows once the pins are at reset.
  void reset(const Reset& r);
  // The medium itself is not the card's state: only which one is attached.
  void describe(FieldList& f);

  // --- direct access to the medium: no time, not counted, ignores faults;
  // out of range reads as zeros and is not written ---
  void peek(std::uint64_t lba, std::uint8_t* out, std::uint32_t count = 1) const;
  void poke(std::uint64_t lba, const std::uint8_t* in, std::uint32_t count = 1);

  // ======================= bus side (host board support) =======================
  // Powers the card and starts its identification; the card reaches the
  // transfer state after timing().identification, with the bus width and
  // speed asked for (high speed only when the card can).
  Status power_up(bool wide_bus, bool high_speed);
  void power_down();
  State state() const { return state_; }
  bool wide_bus() const { return wide_; }
  bool high_speed() const { return hs_; }
  // Starts a transfer of count blocks by DMA on buf. The controller's status
  // and SDMMC1_IRQn report its end.
  Status start_read(std::uint8_t* buf, std::uint64_t lba, std::uint32_t count);
  Status start_write(const std::uint8_t* buf, std::uint64_t lba, std::uint32_t count);
  // Reads and clears the controller's latched end of transfer.
  Completion take_completion();
  Completion pending_completion() const { return completion_; }

 private:
  struct Sector {
    std::uint8_t b[kSectorSize];
  };
  bool use_medium(std::unique_ptr<card::BlockDevice> owned, card::BlockDevice* medium);
  void close_medium();
  void set_detect_line(bool edge);
  void read_medium(std::uint64_t lba, std::uint8_t* out, std::uint32_t count) const;
  void write_medium(std::uint64_t lba, const std::uint8_t* in);
  [[noreturn]] void host_io_failed(const char* what, std::uint64_t lba) const;
  void insert_now();
  void remove_now();
  void finish(Completion c);
  void cancel_pending();
  Nanos block_time() const { return hs_ ? timing().block_high_speed : timing().block_default_speed; }
  void receive_block();
  void programmed();
  Status refuse(Status s) {
    ++refused_commands_;
    return s;
  }

  // medium
  std::unique_ptr<card::BlockDevice> owned_;
  card::BlockDevice* medium_ = nullptr;
  std::string path_;

  // slot and card
  bool present_ = false;
  State state_ = State::kOff;
  bool wide_ = false, hs_ = false;

  // the transfer in flight
  std::uint64_t event_ = 0;  // its next scheduled step, 0 when none
  bool writing_ = false;
  std::uint8_t* rd_buf_ = nullptr;
  const std::uint8_t* wr_buf_ = nullptr;
  std::uint64_t lba_ = 0;
  std::uint32_t count_ = 0, done_ = 0;
  Sector staged_{};
  Completion completion_ = Completion::kNone;

  // faults
  SdFaults faults_;
  card::PowerSwitch power_;
  std::uint64_t pull_event_ = 0, put_back_event_ = 0;

  std::uint64_t block_reads_ = 0, block_writes_ = 0, writes_dropped_ = 0;
  std::uint64_t read_commands_ = 0, write_commands_ = 0, refused_commands_ = 0;
};

// The board's one card slot, built on first use with an empty slot.
SdCard& sdcard();

// Where the slot's card-detect switch is wired: PI8, low while a card is in.
constexpr char kSdDetectPort = 'I';
constexpr int kSdDetectPin = 8;

}  // namespace sim
