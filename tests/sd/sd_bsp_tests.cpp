// The simulated card behind the board support's SD operations: start-up with
// and without a card, the interface set-up, block transfers and their timing,
// the card state while a written block programs, and the card-detect line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sd_board.h"
#include "sim/periph/board.h"
#include "sim/periph/exti.h"

using namespace sdtest;

namespace {

std::vector<std::uint32_t> detectStatuses;

bool hasPinSetup(char port, std::uint32_t pin, std::uint32_t mode, std::uint32_t pull) {
  const auto& pins = sim::board().pins;
  return std::any_of(pins.begin(), pins.end(), [&](const sim::PinSetup& s) {
    return s.port == port && (s.pin_mask & pin) && s.mode == mode && s.pull == pull;
  });
}

// Word-aligned sectors, as the SDMMC's DMA wants them.
struct Blocks {
  explicit Blocks(std::uint32_t n) : words(n * kSector / 4) {}
  std::uint32_t* data() { return words.data(); }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  std::vector<std::uint32_t> words;
};

}  // namespace

// The detect callback records what it is told; the firmware's does nothing.
extern "C" void BSP_SD_DetectCallback(uint32_t, uint32_t Status) { detectStatuses.push_back(Status); }

class SdBsp : public SdBoard {
 protected:
  void SetUp() override { detectStatuses.clear(); }
};

TEST_F(SdBsp, StartsAPresentCardOnAFourBitHighSpeedBusWithItsInterruptAtPriority14) {
  const sim::Nanos t0 = now();
  bringUp();
  EXPECT_EQ(initResult, BSP_ERROR_NONE);
  EXPECT_GE(now() - t0, card.timing().identification) << "the card's initialisation takes its time";
  EXPECT_TRUE(hasPinSetup('I', GPIO_PIN_8, GPIO_MODE_INPUT, GPIO_PULLUP));
  EXPECT_TRUE(card.wide_bus());
  EXPECT_TRUE(card.high_speed());
  EXPECT_TRUE(sim::mcu().irq_enabled(SDMMC1_IRQn));
  EXPECT_EQ(sim::mcu().preempt_priority(SDMMC1_IRQn), 14u);
  EXPECT_EQ(BSP_SD_IsDetected(0), static_cast<int32_t>(SD_PRESENT));
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_OK));

  BSP_SD_CardInfo info{};
  ASSERT_EQ(BSP_SD_GetCardInfo(0, &info), BSP_ERROR_NONE);
  EXPECT_EQ(info.LogBlockNbr, kCardSectors);
  EXPECT_EQ(info.LogBlockSize, 512u);
  EXPECT_EQ(info.CardSpeed, CARD_HIGH_SPEED);
  EXPECT_EQ(info.CardType, CARD_SDSC);
}

TEST_F(SdBsp, AnEmptySlotFailsStartUpAndLeavesTheInterfaceDown) {
  bringUp(false);
  EXPECT_NE(initResult, BSP_ERROR_NONE);
  EXPECT_TRUE(hasPinSetup('I', GPIO_PIN_8, GPIO_MODE_INPUT, GPIO_PULLUP));
  EXPECT_EQ(BSP_SD_IsDetected(0), static_cast<int32_t>(SD_NOT_PRESENT));
  EXPECT_FALSE(sim::mcu().irq_enabled(SDMMC1_IRQn));
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_BUSY));
  Blocks b(1);
  EXPECT_NE(BSP_SD_ReadBlocks_DMA(0, b.data(), 0, 1), BSP_ERROR_NONE);
  EXPECT_NE(BSP_SD_WriteBlocks_DMA(0, b.data(), 0, 1), BSP_ERROR_NONE);
  BSP_SD_CardInfo info{};
  EXPECT_NE(BSP_SD_GetCardInfo(0, &info), BSP_ERROR_NONE);
}

TEST_F(SdBsp, ACardWithoutHighSpeedRunsAtDefaultSpeed) {
  card.attach_memory(kCardSectors);
  card.update_faults([](sim::SdFaults& f) { f.high_speed_capable = false; });
  bringUp();
  ASSERT_EQ(initResult, BSP_ERROR_NONE);
  EXPECT_FALSE(card.high_speed());
  BSP_SD_CardInfo info{};
  ASSERT_EQ(BSP_SD_GetCardInfo(0, &info), BSP_ERROR_NONE);
  EXPECT_EQ(info.CardSpeed, CARD_NORMAL_SPEED);
}

TEST_F(SdBsp, CardsAboveTwoGigabytesAreHighCapacity) {
  card.attach_memory(8ull << 21);  // 8 GiB
  bringUp();
  BSP_SD_CardInfo info{};
  ASSERT_EQ(BSP_SD_GetCardInfo(0, &info), BSP_ERROR_NONE);
  EXPECT_EQ(info.CardType, CARD_SDHC_SDXC);
  EXPECT_EQ(info.LogBlockNbr, 8u << 21);
}

// A read's data is in memory when its interrupt comes; the card is idle then.
// A write's interrupt ends the data phase, but the block reaches the medium
// only when programming ends, and the card reads busy until then.
TEST_F(SdBsp, TransfersEndInTheSdmmcInterruptAtTheCardsPace) {
  bringUp();
  const sim::SdTiming& t = card.timing();
  Blocks out(2);
  const auto data = pattern(2, 7);
  std::memcpy(out.bytes(), data.data(), data.size());

  const std::uint64_t irqs = sim::mcu().handled_count(SDMMC1_IRQn);
  const sim::Nanos t0 = now();
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, out.data(), 100, 2), BSP_ERROR_NONE);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_BUSY));
  EXPECT_NE(BSP_SD_ReadBlocks_DMA(0, out.data(), 0, 1), BSP_ERROR_NONE) << "one transfer at a time";

  const sim::Nanos dataEnd = t0 + t.command + 2 * t.block_high_speed + t.program;
  sim::mcu().advance_to(dataEnd - 1);
  EXPECT_EQ(sim::mcu().handled_count(SDMMC1_IRQn), irqs);
  EXPECT_EQ(medium(100), std::vector<std::uint8_t>(data.begin(), data.begin() + kSector))
      << "the first block is programmed before the second comes";
  sim::mcu().advance_to(dataEnd);
  EXPECT_EQ(sim::mcu().handled_count(SDMMC1_IRQn), irqs + 1);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_BUSY)) << "still programming";
  EXPECT_EQ(medium(101), std::vector<std::uint8_t>(kSector, 0));
  sim::mcu().advance_to(dataEnd + t.program);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_OK));
  EXPECT_EQ(medium(100, 2), data);

  Blocks in(2);
  const sim::Nanos t1 = now();
  ASSERT_EQ(BSP_SD_ReadBlocks_DMA(0, in.data(), 100, 2), BSP_ERROR_NONE);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_BUSY));
  sim::mcu().advance_to(t1 + t.command + t.read_access + 2 * t.block_high_speed - 1);
  EXPECT_EQ(sim::mcu().handled_count(SDMMC1_IRQn), irqs + 1);
  sim::mcu().advance_by(1);
  EXPECT_EQ(sim::mcu().handled_count(SDMMC1_IRQn), irqs + 2);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_OK));
  EXPECT_EQ(std::vector<std::uint8_t>(in.bytes(), in.bytes() + 2 * kSector), data);

  EXPECT_EQ(card.block_writes(), 2u);
  EXPECT_EQ(card.block_reads(), 2u);
  EXPECT_EQ(card.write_commands(), 1u);
  EXPECT_EQ(card.read_commands(), 1u);
}

// What the card refuses in its response to the command: the transfer does not
// start, no interrupt follows, the medium is untouched.
struct Refusal {
  const char* name;
  void (*arrange)(sim::SdCard&);
  bool write;
  std::uint32_t lba, count;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class SdBspRefusal : public SdBoard, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SdBspRefusal, DoesNotStart) {
  bringUp();
  GetParam().arrange(card);
  Blocks b(GetParam().count ? GetParam().count : 1);
  const std::uint64_t irqs = sim::mcu().handled_count(SDMMC1_IRQn);
  const int32_t r = GetParam().write
                        ? BSP_SD_WriteBlocks_DMA(0, b.data(), GetParam().lba, GetParam().count)
                        : BSP_SD_ReadBlocks_DMA(0, b.data(), GetParam().lba, GetParam().count);
  EXPECT_NE(r, BSP_ERROR_NONE);
  sim::mcu().advance_by(10 * sim::kMs);
  EXPECT_EQ(sim::mcu().handled_count(SDMMC1_IRQn), irqs);
  EXPECT_EQ(card.block_writes(), 0u);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_OK));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdBspRefusal,
    ::testing::Values(
        Refusal{"FailingWrites",
                [](sim::SdCard& c) { c.update_faults([](sim::SdFaults& f) { f.write_errors_from = 0; }); }, true, 10,
                1},
        Refusal{"WriteReachingTheErrors",
                [](sim::SdCard& c) { c.update_faults([](sim::SdFaults& f) { f.write_errors_from = 1000; }); }, true,
                999, 2},
        Refusal{"WriteReachingTheLimit",
                [](sim::SdCard& c) { c.update_faults([](sim::SdFaults& f) { f.full_at = 1000; }); }, true, 998, 3},
        Refusal{"WritePastTheEnd", [](sim::SdCard&) {}, true, kCardSectors - 1, 2},
        Refusal{"ReadPastTheEnd", [](sim::SdCard&) {}, false, kCardSectors, 1},
        Refusal{"NoBlocks", [](sim::SdCard&) {}, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdBsp, AWriteLimitLeavesWritesBelowItAndReadsAlone) {
  bringUp();
  card.update_faults([&](sim::SdFaults& f) { f.full_at = 1000; });
  Blocks b(2);
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, b.data(), 998, 2), BSP_ERROR_NONE);
  sim::mcu().advance_by(5 * sim::kMs);
  ASSERT_EQ(BSP_SD_ReadBlocks_DMA(0, b.data(), 5000, 2), BSP_ERROR_NONE);
  sim::mcu().advance_by(5 * sim::kMs);
  EXPECT_EQ(card.block_writes(), 2u);
  EXPECT_EQ(card.block_reads(), 2u);
}

// Faults set while the card runs, as timed fault events set them: writes
// below the first failing sector still land, and the card leaves and comes
// back at the virtual times given, with an edge on the detect line each time.
TEST_F(SdBsp, FaultsSetWhileRunningTakeEffectAtTheirTimes) {
  bringUp();
  detectStatuses.clear();
  const sim::Nanos t0 = now();
  card.update_faults([&](sim::SdFaults& f) {
    f.write_errors_from = 1000;
    f.pulled_at = t0 + 5 * sim::kMs;
    f.put_back_at = t0 + 7 * sim::kMs;
  });
  Blocks b(1);
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, b.data(), 999, 1), BSP_ERROR_NONE);
  EXPECT_NE(BSP_SD_WriteBlocks_DMA(0, b.data(), 1000, 1), BSP_ERROR_NONE);  // busy or refused: never written
  sim::mcu().advance_by(4 * sim::kMs);
  EXPECT_EQ(card.block_writes(), 1u);
  EXPECT_NE(BSP_SD_WriteBlocks_DMA(0, b.data(), 1000, 1), BSP_ERROR_NONE);
  EXPECT_TRUE(card.present());
  sim::mcu().advance_by(1 * sim::kMs);
  EXPECT_FALSE(card.present());
  sim::mcu().advance_by(2 * sim::kMs);
  EXPECT_TRUE(card.present());
  EXPECT_EQ(detectStatuses, (std::vector<std::uint32_t>{SD_NOT_PRESENT, SD_PRESENT}));
  EXPECT_EQ(card.block_writes(), 1u);
  // Lifting the fault, and a pull replaced before it happens.
  card.update_faults([&](sim::SdFaults& f) {
    f = sim::SdFaults{};
    f.pulled_at = now() + 1 * sim::kMs;
  });
  card.update_faults([](sim::SdFaults& f) { f.pulled_at = sim::SdFaults::kNever; });
  sim::mcu().advance_by(5 * sim::kMs);
  EXPECT_TRUE(card.present());
}

// Power fails after the n-th block write, here between two blocks of one
// command: blocks 1 to n are on the medium, no later one is; the hook is
// told once.
TEST_F(SdBsp, APowerCutAfterTheNthBlockWriteDropsEveryLaterOne) {
  bringUp();
  int cuts = 0;
  card.on_power_cut = [&] { ++cuts; };
  card.update_faults([&](sim::SdFaults& f) { f.power_cut.after_writes = 2; });
  Blocks b(4);
  const auto data = pattern(4, 3);
  std::memcpy(b.bytes(), data.data(), data.size());
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, b.data(), 10, 4), BSP_ERROR_NONE);  // writes 1..4
  sim::mcu().advance_by(10 * sim::kMs);
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, b.data(), 20, 1), BSP_ERROR_NONE);  // write 5
  sim::mcu().advance_by(10 * sim::kMs);
  EXPECT_EQ(cuts, 1);
  EXPECT_TRUE(card.power_lost());
  EXPECT_EQ(medium(10, 2), std::vector<std::uint8_t>(data.begin(), data.begin() + 2 * kSector));
  EXPECT_EQ(medium(12, 2), std::vector<std::uint8_t>(2 * kSector, 0));
  EXPECT_EQ(medium(20), std::vector<std::uint8_t>(kSector, 0));
  EXPECT_EQ(card.block_writes(), 5u);
  EXPECT_EQ(card.writes_dropped(), 3u);

  card.restore_power();
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, b.data(), 20, 1), BSP_ERROR_NONE);
  sim::mcu().advance_by(10 * sim::kMs);
  EXPECT_EQ(medium(20), std::vector<std::uint8_t>(data.begin(), data.begin() + kSector));
}

TEST_F(SdBsp, APowerCutHookEndsTheRunWhereThePowerFails) {
  bringUp();
  card.on_power_cut = [] { throw sim::RunEnded{sim::mcu().now()}; };
  card.update_faults([&](sim::SdFaults& f) { f.power_cut.after_writes = 1; });
  Blocks b(3);
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, b.data(), 10, 3), BSP_ERROR_NONE);
  const sim::SdTiming& t = card.timing();
  const sim::Nanos cutAt = now() + t.command + 2 * t.block_high_speed + t.program;
  try {
    sim::mcu().advance_by(10 * sim::kMs);
    ADD_FAILURE() << "the run went on past the power cut";
  } catch (const sim::RunEnded& e) {
    EXPECT_EQ(e.at, cutAt);
  }
  EXPECT_EQ(card.writes_dropped(), 0u) << "the second block had not been programmed yet";
}

// The card-detect switch: an edge on PI8 raises EXTI9_5 at priority 14 once
// the line is armed, and the handler clears the line and reports the slot.
TEST_F(SdBsp, InsertingAndRemovingRaiseTheCardDetectInterrupt) {
  bringUp(false);
  card.attach_memory(kCardSectors);
  card.set_present(false);  // the card is at hand but not in the slot
  EXPECT_TRUE(sim::mcu().irq_enabled(EXTI9_5_IRQn));
  EXPECT_EQ(sim::mcu().preempt_priority(EXTI9_5_IRQn), 14u);
  EXPECT_TRUE(hasPinSetup('I', GPIO_PIN_8, GPIO_MODE_IT_RISING_FALLING, GPIO_PULLUP));

  ASSERT_TRUE(card.insert());
  sim::mcu().advance_by(sim::kMs);
  EXPECT_EQ(sim::mcu().handled_count(EXTI9_5_IRQn), 1u);
  EXPECT_FALSE(sim::exti().pending(8));
  EXPECT_EQ(BSP_SD_IsDetected(0), static_cast<int32_t>(SD_PRESENT));
  card.remove();
  sim::mcu().advance_by(sim::kMs);
  EXPECT_EQ(sim::mcu().handled_count(EXTI9_5_IRQn), 2u);
  EXPECT_EQ(BSP_SD_IsDetected(0), static_cast<int32_t>(SD_NOT_PRESENT));
  EXPECT_EQ(detectStatuses, (std::vector<std::uint32_t>{SD_PRESENT, SD_NOT_PRESENT}));
}

TEST_F(SdBsp, WithoutTheDetectInterruptSetUpTheSlotStaysQuiet) {
  bringUp(true, false);
  card.remove();
  sim::mcu().advance_by(sim::kMs);
  card.insert();
  sim::mcu().advance_by(sim::kMs);
  EXPECT_EQ(sim::mcu().handled_count(EXTI9_5_IRQn), 0u);
  EXPECT_TRUE(detectStatuses.empty());
}

// A card that comes back has to be identified again: inserting it does not
// make it ready.
TEST_F(SdBsp, AReinsertedCardIsNotReadyUntilStartedAgain) {
  bringUp();
  card.remove();
  sim::mcu().advance_by(sim::kMs);
  card.insert();
  sim::mcu().advance_by(sim::kMs);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_BUSY));
  Blocks b(1);
  EXPECT_NE(BSP_SD_ReadBlocks_DMA(0, b.data(), 0, 1), BSP_ERROR_NONE);
  EXPECT_EQ(BSP_SD_Init(0), BSP_ERROR_NONE);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_OK));
}

TEST_F(SdBsp, PullingTheCardMidTransferEndsItWithAnError) {
  bringUp();
  Blocks b(4);
  ASSERT_EQ(BSP_SD_WriteBlocks_DMA(0, b.data(), 10, 4), BSP_ERROR_NONE);
  const std::uint64_t irqs = sim::mcu().handled_count(SDMMC1_IRQn);
  const sim::SdTiming& t = card.timing();
  // While the second block is on its way.
  card.remove_at(now() + t.command + t.block_high_speed + t.program + t.block_high_speed / 2);
  sim::mcu().advance_by(2 * sim::kMs);
  EXPECT_EQ(sim::mcu().handled_count(SDMMC1_IRQn), irqs + 1);
  EXPECT_EQ(card.block_writes(), 1u);
  EXPECT_EQ(BSP_SD_GetCardState(0), static_cast<int32_t>(SD_TRANSFER_BUSY));
  EXPECT_NE(BSP_SD_WriteBlocks_DMA(0, b.data(), 10, 1), BSP_ERROR_NONE);
}

TEST_F(SdBsp, TheSdmmcDmaRefusesABufferThatIsNotWordAligned) {
  bringUp();
  Blocks b(2);
  EXPECT_EXIT(BSP_SD_ReadBlocks_DMA(0, reinterpret_cast<uint32_t*>(b.bytes() + 2), 0, 1),
              ::testing::ExitedWithCode(70), "not word-aligned");
}

// The image file: written in place, sparse, and its size is the capacity.
TEST(SdImage, AFileImageIsSparseAndKeepsWhatIsWrittenToIt) {
  char path[] = "/tmp/sdimage_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  sim::SdCard& card = sim::sdcard();
  ASSERT_TRUE(card.create_image(path, 1ull << 21));  // 1 GiB
  EXPECT_EQ(card.sectors(), 1ull << 21);
  const auto data = pattern(1, 9);
  card.poke(123456, data.data());
  struct stat st {};
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_size, 1ll << 30);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "a hole costs no space";

  card.detach();
  EXPECT_FALSE(card.present());
  ASSERT_TRUE(card.attach_image(path));
  EXPECT_TRUE(card.present());
  EXPECT_EQ(medium(123456), data);
  EXPECT_EQ(medium(123457), std::vector<std::uint8_t>(kSector, 0));
  card.detach();

  ASSERT_EQ(truncate(path, 1000), 0);  // a partial tail is no sector
  ASSERT_TRUE(card.attach_image(path));
  EXPECT_EQ(card.sectors(), 1u);
  card.detach();
  ASSERT_EQ(truncate(path, 100), 0);
  EXPECT_FALSE(card.attach_image(path));
  EXPECT_FALSE(card.attach_image("/nonexistent/card.img"));
  unlink(path);
}
