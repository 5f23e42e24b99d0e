// The SD disk driver on the simulated card, on virtual time: readiness, whole
// sector transfers and what they cost, the card's refusals, power cuts, a
// card pulled out, and the card-detect interrupt that changes nothing.
#include "sd_board.h"
#include "sim/card/ram_disk.h"

using namespace sdtest;

namespace {

// One tick of the virtual clock is one millisecond. The helper rounds a time up to a whole tick:
// 2,300,000 ns becomes 3,000,000 ns, and 2,000,000 ns stays as it is.
constexpr sim::Nanos kTick = sim::kMs;

// The driver sleeps until the tick after the card has finished programming.
sim::Nanos nextTickAtOrAfter(sim::Nanos t) { return (t + kTick - 1) / kTick * kTick; }

}  // namespace

using SdDriver = SdBoard;

// The drive is ready only when the card is in the transfer state; the driver
// never starts a card itself.
struct NotReady {
  // This name is printed by PrintTo and also becomes the instance's test name.
  const char* name;
  // When true, the card's memory is attached before HAL_Init, so a card is in the slot from
  // power-on.
  bool cardInSlot;
  // When true, the test calls BSP_SD_Init(0) itself; the driver's initialize() is then expected to
  // find the card still off.
  bool boardStartsTheSlot;
  friend void PrintTo(const NotReady& r, std::ostream* os) { *os << r.name; }
};

class SdDriverNotReady : public SdBoard, public ::testing::WithParamInterface<NotReady> {};

// In both cases the drive reports STA_NOINIT, and reads, writes and GET_SECTOR_COUNT answer
// RES_NOTRDY. The zero command count at the end shows the driver refuses these before any command
// reaches the card.
TEST_P(SdDriverNotReady, ReportsNoInitAndRefusesTransfers) {
  if (GetParam().cardInSlot) card.attach_memory(kCardSectors);
  HAL_Init();
  if (GetParam().boardStartsTheSlot) BSP_SD_Init(0);

  // Only the STA_NOINIT bit is checked, so any other status bits may be set or clear.
  EXPECT_EQ(initialize() & STA_NOINIT, STA_NOINIT);
  EXPECT_EQ(SD_Driver.disk_status(0) & STA_NOINIT, STA_NOINIT);
  EXPECT_EQ(card.state(), sim::SdCard::State::kOff) << "the driver must not start the card";
  std::vector<std::uint8_t> buf(kSector);
  EXPECT_EQ(read(buf.data(), 0, 1), RES_NOTRDY);
  EXPECT_EQ(write(buf.data(), 0, 1), RES_NOTRDY);
  DWORD n = 0;
  EXPECT_EQ(SD_Driver.disk_ioctl(0, GET_SECTOR_COUNT, &n), RES_NOTRDY);
  EXPECT_EQ(card.read_commands() + card.write_commands() + card.refused_commands(), 0u);
}

// The instance name comes from the parameter's name, for example
// Cases/SdDriverNotReady.ReportsNoInitAndRefusesTransfers/EmptySlot.
INSTANTIATE_TEST_SUITE_P(Cases, SdDriverNotReady,
                         ::testing::Values(NotReady{"EmptySlot", false, true},
                                           NotReady{"CardNeverStarted", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdDriver, WritesAndReadsBackWholeSectors) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  const auto data = pattern(3, 1);
  // The interrupt count is taken after bring-up, so only the transfers below are counted.
  const std::uint64_t irqs = sim::mcu().handled_count(SDMMC1_IRQn);
  ASSERT_EQ(write(data.data(), 200, 3), RES_OK);
  EXPECT_EQ(medium(200, 3), data);
  EXPECT_EQ(medium(199), std::vector<std::uint8_t>(kSector, 0));
  EXPECT_EQ(medium(203), std::vector<std::uint8_t>(kSector, 0));

  // The 0xEE fill makes any byte the read failed to overwrite show up in the comparison.
  std::vector<std::uint8_t> back(3 * kSector, 0xEE);
  ASSERT_EQ(read(back.data(), 200, 3), RES_OK);
  EXPECT_EQ(back, data);
  std::vector<std::uint8_t> one(kSector);
  ASSERT_EQ(read(one.data(), 201, 1), RES_OK);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin() + kSector));

  EXPECT_EQ(card.write_commands(), 1u) << "one DMA transfer for the three sectors";
  EXPECT_EQ(card.block_writes(), 3u);
  EXPECT_EQ(card.read_commands(), 2u);
  // The four blocks are the three-sector read plus the single sector read at 201.
  EXPECT_EQ(card.block_reads(), 4u);
  // The three interrupts are one for the write, one for the three-sector read and one for the
  // single read.
  EXPECT_EQ(sim::mcu().handled_count(SDMMC1_IRQn), irqs + 3) << "one completion interrupt each";
  EXPECT_EQ(sim::mcu().preempt_priority(SDMMC1_IRQn), 14u);
  EXPECT_EQ(SD_Driver.disk_status(0), 0) << "the card is idle again after every transfer";
}

// A read returns with its completion interrupt; a write returns at the first
// tick after the card has finished programming its last block.
TEST_F(SdDriver, TransfersTakeTheCardsTimeOnTheVirtualClock) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  const sim::SdTiming& t = card.timing();
  std::vector<std::uint8_t> buf = pattern(8, 2);

  struct Case {
    bool write;
    UINT count;
  };
  // Every case transfers at sector 1000 and starts from where the previous one left the clock, so
  // each expected time is measured from its own t0.
  for (const Case c : {Case{false, 1}, Case{false, 8}, Case{true, 1}, Case{true, 4}}) {
    SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.count));
    const sim::Nanos t0 = now();
    const DRESULT r = c.write ? write(buf.data(), 1000, c.count) : read(buf.data(), 1000, c.count);
    ASSERT_EQ(r, RES_OK);
    sim::Nanos expected;
    if (c.write) {
      // Each written block costs its bus transfer plus its programming time, and the driver wakes
      // at the next tick. A one-sector write therefore ends at t0 + command + block_high_speed + 1
      // ms, rounded up to a whole millisecond.
      const sim::Nanos busyEnds = t0 + t.command + c.count * (t.block_high_speed + t.program);
      expected = nextTickAtOrAfter(busyEnds);
    } else {
      // A read is not rounded to a tick, because it ends with the completion interrupt.
      expected = t0 + t.command + t.read_access + c.count * t.block_high_speed;
    }
    EXPECT_EQ(now(), expected);
  }
  // The figures themselves: a few hundred microseconds to read a block, about
  // a millisecond of programming to write one.
  EXPECT_EQ(t.command + t.read_access + t.block_high_speed, 281 * sim::kUs);
  EXPECT_EQ(t.program, 1 * sim::kMs);
}

// The source starts one byte into its vector and the destination three bytes in, so neither is
// word aligned. Each vector has four spare bytes to make room for the offset.
TEST_F(SdDriver, BuffersThatAreNotWordAlignedGoThroughTheDriversOwnSector) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  const auto data = pattern(3, 4);
  std::vector<std::uint8_t> src(data.size() + 4), dst(data.size() + 4, 0xEE);
  std::copy(data.begin(), data.end(), src.begin() + 1);
  ASSERT_EQ(write(src.data() + 1, 50, 3), RES_OK);
  EXPECT_EQ(medium(50, 3), data);
  ASSERT_EQ(read(dst.data() + 3, 50, 3), RES_OK);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dst.begin() + 3));
  // The byte just before the destination range must still hold 0xEE.
  EXPECT_EQ(dst[2], 0xEE);
  EXPECT_EQ(dst[3 + data.size()], 0xEE) << "nothing written past the caller's sectors";
}

// The card refuses the write command: a disk error, the medium untouched, and
// the drive still usable.
struct WriteRefusal {
  const char* name;
  // This runs on the card after initialize() and before the write is attempted.
  void (*arrange)(sim::SdCard&);
  LBA_t sector;
  UINT count;
  friend void PrintTo(const WriteRefusal& r, std::ostream* os) { *os << r.name; }
};

class SdDriverWriteRefusal : public SdBoard, public ::testing::WithParamInterface<WriteRefusal> {};

// A refused write must return within one tick, leave the first target sector blank and record no
// block writes. A read of the same sector afterwards must still succeed, and the status must be 0.
TEST_P(SdDriverWriteRefusal, IsADiskError) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  GetParam().arrange(card);
  const auto data = pattern(GetParam().count, 5);
  const sim::Nanos t0 = now();
  EXPECT_EQ(write(data.data(), GetParam().sector, GetParam().count), RES_ERROR);
  EXPECT_LT(now() - t0, kTick) << "a refused command does not wait";
  // Only the first sector of the range is checked.
  EXPECT_EQ(medium(GetParam().sector), std::vector<std::uint8_t>(kSector, 0));
  EXPECT_EQ(card.block_writes(), 0u);
  std::vector<std::uint8_t> buf(kSector);
  EXPECT_EQ(read(buf.data(), GetParam().sector, 1), RES_OK);
  EXPECT_EQ(SD_Driver.disk_status(0), 0);
}

// FullCard writes sectors 999 and 1000 with full_at at 1000, and PastTheEnd runs one sector past
// the last one. In both cases the test expects the whole command to be refused, including its
// first sector.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdDriverWriteRefusal,
    ::testing::Values(
        WriteRefusal{"FailingWrites", [](sim::SdCard& c) { c.update_faults([](sim::SdFaults& f) { f.write_errors_from = 0; }); }, 10, 1},
        WriteRefusal{"FullCard", [](sim::SdCard& c) { c.update_faults([&](sim::SdFaults& f) { f.full_at = 1000; }); }, 999, 2},
        WriteRefusal{"PastTheEnd", [](sim::SdCard&) {}, kCardSectors - 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// With after_writes = 2, the first two single-sector writes land and the three that follow are
// dropped. The driver still returns RES_OK for every one, and the hook runs only once.
TEST_F(SdDriver, APowerCutAfterWriteNDropsEveryLaterWriteAndCallsTheHookOnce) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  int cuts = 0;
  card.on_power_cut = [&] { ++cuts; };
  card.update_faults([&](sim::SdFaults& f) { f.power_cut.after_writes = 2; });
  const auto data = pattern(5, 6);
  for (UINT i = 0; i < 5; ++i)
    EXPECT_EQ(write(data.data() + i * kSector, 300 + i, 1), RES_OK) << "the card cannot tell";
  EXPECT_EQ(cuts, 1);
  EXPECT_EQ(medium(300, 2), std::vector<std::uint8_t>(data.begin(), data.begin() + 2 * kSector));
  EXPECT_EQ(medium(302, 3), std::vector<std::uint8_t>(3 * kSector, 0));
  EXPECT_EQ(card.writes_dropped(), 3u);
}

// One description of a cut for every medium: after the same writes, with the
// cut at every point (inside a multi-sector write too), the card and the RAM
// disk of the file-system tests hold the same sectors.
TEST_F(SdDriver, TheCardAndTheRamDiskLoseTheSameSectorsToACut) {
  // The three writes cover 8 sectors, so n steps through every sector boundary, including points
  // inside the 3-sector and 4-sector writes. For n = 4, sectors 10 to 12 and 20 land and 30 to 33
  // stay blank.
  bringUp();
  ASSERT_EQ(initialize(), 0);
  struct Write {
    std::uint32_t sector, count;
  };
  const Write writes[] = {{10, 3}, {20, 1}, {30, 4}};
  const auto data = pattern(8, 9);
  for (std::uint64_t n = 1; n <= 8; ++n) {
    // Sectors 10 to 33 are blanked and power restored on every pass, so each n starts from the
    // same card. A fresh RAM disk is built on each pass as well.
    const std::vector<std::uint8_t> blank(24 * kSector, 0);
    card.poke(10, blank.data(), 24);
    card.restore_power();
    card.update_faults([n](sim::SdFaults& f) { f.power_cut.after_writes = n; });
    card::RamDisk ram(kCardSectors);
    ram.update_faults([n](card::RamFaults& f) { f.power_cut.after_writes = n; });
    std::size_t at = 0;
    for (const Write& w : writes) {
      ASSERT_EQ(write(data.data() + at, w.sector, w.count), RES_OK);
      ASSERT_TRUE(ram.write(w.sector, data.data() + at, w.count));
      // Advancing `at` makes each write take the next sectors of the pattern.
      at += w.count * kSector;
    }
    // The cut only comes with a write past n. At n = 8 no such write follows, so neither medium
    // loses power.
    EXPECT_EQ(card.power_lost(), n < 8) << n;
    EXPECT_EQ(ram.power_lost(), n < 8) << n;
    std::vector<std::uint8_t> onRam(kSector);
    int landed = 0;
    for (std::uint32_t s = 10; s < 34; ++s) {
      ram.peek(s, onRam.data());
      EXPECT_EQ(medium(s), onRam) << "cut after write " << n << ", sector " << s;
      landed += onRam != std::vector<std::uint8_t>(kSector, 0);
    }
    // The test expects exactly n sectors to differ from zero.
    EXPECT_EQ(landed, static_cast<int>(n)) << n;
  }
}

// The hook throws RunEnded on the first cut. After the first sector of the three-sector write
// lands, the exception leaves write(), and sectors 41 and 42 are never written.
TEST_F(SdDriver, APowerCutHookThatEndsTheRunStopsTheWriteInItsTracks) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  card.on_power_cut = [] { throw sim::RunEnded{sim::mcu().now()}; };
  card.update_faults([&](sim::SdFaults& f) { f.power_cut.after_writes = 1; });
  const auto data = pattern(3, 7);
  EXPECT_THROW(write(data.data(), 40, 3), sim::RunEnded);
  EXPECT_EQ(medium(40), std::vector<std::uint8_t>(data.begin(), data.begin() + kSector));
  EXPECT_EQ(medium(41, 2), std::vector<std::uint8_t>(2 * kSector, 0));
}

// A card pulled out during a transfer: the controller's error ends the wait
// at once instead of leaving the driver asleep for 2^32 - 1 ticks.
TEST_F(SdDriver, ACardPulledMidTransferIsADiskErrorAtOnce) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  const auto data = pattern(4, 8);
  // The card is removed 1.5 ms into a four-sector write, which needs several milliseconds of
  // programming.
  card.remove_at(now() + 1500 * sim::kUs);
  const sim::Nanos t0 = now();
  EXPECT_EQ(write(data.data(), 60, 4), RES_ERROR);
  EXPECT_LT(now() - t0, 2 * kTick);
  // After the error the drive reports STA_NOINIT, and the read that follows is refused with
  // RES_NOTRDY.
  EXPECT_EQ(SD_Driver.disk_status(0) & STA_NOINIT, STA_NOINIT);
  std::vector<std::uint8_t> buf(kSector);
  EXPECT_EQ(read(buf.data(), 60, 1), RES_NOTRDY);
}

TEST_F(SdDriver, ACardPulledDuringAReadIsADiskError) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  // The card is removed 100 µs into a four-block read, before its completion.
  card.remove_at(now() + 100 * sim::kUs);
  std::vector<std::uint8_t> buf(4 * kSector);
  EXPECT_EQ(read(buf.data(), 0, 4), RES_ERROR);
}

// Insertion and removal raise the card-detect interrupt, whose callback does
// nothing: no card is started or stopped by it.
TEST_F(SdDriver, TheCardDetectInterruptChangesNothing) {
  // The card has memory but is out of the slot when the board comes up, so initialize() reports
  // STA_NOINIT.
  card.attach_memory(kCardSectors);
  card.set_present(false);
  bringUp();
  ASSERT_EQ(initialize() & STA_NOINIT, STA_NOINIT);
  card.insert();
  // One tick of virtual time lets the card-detect interrupt be taken.
  sim::mcu().advance_by(kTick);
  EXPECT_EQ(sim::mcu().handled_count(EXTI9_5_IRQn), 1u);
  EXPECT_EQ(sim::mcu().preempt_priority(EXTI9_5_IRQn), 14u);
  EXPECT_EQ(BSP_SD_IsDetected(0), static_cast<int32_t>(SD_PRESENT));
  EXPECT_EQ(initialize() & STA_NOINIT, STA_NOINIT) << "nobody started the inserted card";
  EXPECT_EQ(card.state(), sim::SdCard::State::kOff);
  card.remove();
  sim::mcu().advance_by(kTick);
  EXPECT_EQ(sim::mcu().handled_count(EXTI9_5_IRQn), 2u);
  EXPECT_EQ(card.read_commands() + card.write_commands() + card.refused_commands(), 0u);
}

// The drive was ready before the card was pulled and put back. The next read therefore reaches the
// card and fails with RES_ERROR, not RES_NOTRDY, and only then does the status show STA_NOINIT.
TEST_F(SdDriver, APulledAndReinsertedCardStaysNotReady) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  card.remove();
  sim::mcu().advance_by(kTick);
  card.insert();
  sim::mcu().advance_by(kTick);
  EXPECT_EQ(sim::mcu().handled_count(EXTI9_5_IRQn), 2u);
  std::vector<std::uint8_t> buf(kSector);
  EXPECT_EQ(read(buf.data(), 0, 1), RES_ERROR) << "the drive was ready; the card is not";
  EXPECT_EQ(SD_Driver.disk_status(0) & STA_NOINIT, STA_NOINIT);
}

// CTRL_SYNC takes no virtual time, because every write has already waited for the card. An unknown
// code (99) and a null buffer both give RES_PARERR.
TEST_F(SdDriver, ControlRequests) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  const sim::Nanos t0 = now();
  EXPECT_EQ(SD_Driver.disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
  EXPECT_EQ(now(), t0) << "a sync has nothing to wait for";
  DWORD count = 0, block = 0;
  WORD size = 0;
  EXPECT_EQ(SD_Driver.disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
  EXPECT_EQ(count, kCardSectors);
  EXPECT_EQ(SD_Driver.disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_OK);
  EXPECT_EQ(size, 512);
  EXPECT_EQ(SD_Driver.disk_ioctl(0, GET_BLOCK_SIZE, &block), RES_OK);
  EXPECT_EQ(block, 1u);
  EXPECT_EQ(SD_Driver.disk_ioctl(0, 99, &block), RES_PARERR);
  EXPECT_EQ(SD_Driver.disk_ioctl(0, GET_SECTOR_COUNT, nullptr), RES_PARERR);
}

// Only drive 0 is served. A zero count, a null buffer, or a range starting at sector 0xFFFFFFFF
// with two sectors are rejected with RES_PARERR, and no command reaches the card.
TEST_F(SdDriver, OnlyDriveZeroAndWholeSectors) {
  bringUp();
  ASSERT_EQ(initialize(), 0);
  std::vector<std::uint8_t> buf(kSector);
  EXPECT_EQ(SD_Driver.disk_initialize(1) & STA_NOINIT, STA_NOINIT);
  EXPECT_EQ(SD_Driver.disk_status(1) & STA_NOINIT, STA_NOINIT);
  EXPECT_EQ(SD_Driver.disk_read(1, buf.data(), 0, 1), RES_PARERR);
  EXPECT_EQ(SD_Driver.disk_write(1, buf.data(), 0, 1), RES_PARERR);
  EXPECT_EQ(SD_Driver.disk_ioctl(1, CTRL_SYNC, nullptr), RES_PARERR);
  EXPECT_EQ(read(buf.data(), 0, 0), RES_PARERR);
  EXPECT_EQ(read(nullptr, 0, 1), RES_PARERR);
  EXPECT_EQ(write(nullptr, 0, 1), RES_PARERR);
  EXPECT_EQ(read(buf.data(), 0xFFFFFFFFu, 2), RES_PARERR);
  EXPECT_EQ(card.read_commands() + card.write_commands(), 0u);
}
