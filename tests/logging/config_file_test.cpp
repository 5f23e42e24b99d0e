// Reading and echoing /config.txt: how lines are cut and echoed, and what a
// missing file, a missing volume or a failing card give.
#include <cstring>

#include "log_card.h"
#include "sim/core/mcu.h"
#include "platform/fatfs/fat_layout.h"
#include "sim/card/image_file.h"
#include "sim/periph/sdcard.h"

namespace logtest {
namespace {

const std::string kOpened = " readConfigFile File opened /config.txt ... ";

struct ConfigCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string content;
  std::string printed;  // after the opened fragment
};

class ConfigFile : public LogCard, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigFile, EchoesEveryLineAsRead) {
  cardWith({}, {{"/config.txt", GetParam().content}});
  bootRegistered();
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.readConfigFile(); }), kOpened + GetParam().printed);
  EXPECT_EQ(res, FR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ConfigFile,
    ::testing::Values(
        ConfigCase{"Empty", "", ""},
        ConfigCase{"LinesEndingInLineFeed", "alpha\nbeta\n", "configFile line: alpha\n\nconfigFile line: beta\n\n"},
        ConfigCase{"LastLineWithoutLineFeed", "alpha\nbeta", "configFile line: alpha\n\nconfigFile line: beta\n"},
        ConfigCase{"SixtyThreeCharacters", std::string(63, 'x') + "\n",
                   "configFile line: " + std::string(63, 'x') + "\nconfigFile line: \n\n"},
        ConfigCase{"LongLineInPieces", std::string(130, 'y') + "\n",
                   "configFile line: " + std::string(63, 'y') + "\nconfigFile line: " + std::string(63, 'y') +
                       "\nconfigFile line: yyyy\n\n"},
        ConfigCase{"CarriageReturnsKept", "one\r\ntwo\r\n", "configFile line: one\r\n\nconfigFile line: two\r\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogCard, ConfigFileIsFoundFromTheLogDirectoryAndTheDirectoryStays) {
  cardWith({}, {{"/config.txt", "a\n"}});
  bootWithLog();
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.readConfigFile(); }), kOpened + "configFile line: a\n\n");
  EXPECT_EQ(res, FR_OK);
  char cwd[32] = {};
  f_getcwd(cwd, sizeof cwd);
  EXPECT_STREQ(cwd, kRunDir);
}

struct OpenFailCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const OpenFailCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool card;
  bool registered;
  FRESULT result;
};

class ConfigFileMissing : public LogCard, public ::testing::WithParamInterface<OpenFailCase> {};

TEST_P(ConfigFileMissing, ReportsTheOpenAndReadsNothing) {
  const OpenFailCase& c = GetParam();
  if (c.card) cardWith();
  if (c.registered)
    bootRegistered();
  else
    boot();
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.readConfigFile(); }),
            "**ERROR: in readConfigFile f_open fileName: /config.txt  f_open return: " +
                std::to_string(static_cast<int>(c.result)) + "\n");
  EXPECT_EQ(res, c.result);
}

INSTANTIATE_TEST_SUITE_P(Situations, ConfigFileMissing,
                         ::testing::Values(OpenFailCase{"NoFile", true, true, FR_NO_FILE},
                                           OpenFailCase{"NotRegistered", true, false, FR_NOT_ENABLED},
                                           OpenFailCase{"NoCard", false, true, FR_NOT_READY}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT32 card made by mkfs.fat with one-sector clusters, whose /config.txt
// has its cluster pointing at itself in both FATs and the size 0xFFFFFFFF:
// the file system refuses the looped chain, so the echo ends at once instead
// of printing the same sector for ever.
TEST_F(LogCard, LoopedConfigFileChainIsRefused) {
  shell("mkfs.fat -C -F 32 -s 1 \"$IMG\" 65536 >/dev/null && printf 'a=1\\n' >\"$IMG.src\" && "
        "mcopy -i \"$IMG\" \"$IMG.src\" ::/config.txt && rm \"$IMG.src\"");
  {
    card::ImageFile dev;
    ASSERT_TRUE(dev.open(image));
    uint8_t b[512];
    ASSERT_TRUE(dev.read(0, b, 1));
    const uint32_t fat1 = fat::boot::kReservedSectors.get(b);
    const uint32_t fatSize = fat::boot::kFatSize32.get(b);
    const uint32_t data = fat1 + fat::boot::kNumFats.get(b) * fatSize;
    const uint32_t root = data + fat::boot::kRootCluster32.get(b) - 2;  // one sector per cluster
    ASSERT_TRUE(dev.read(root, b, 1));
    uint8_t* e = b;
    while (!fat::dir::kName.equals(e, "CONFIG  TXT")) {
      e += fat::dir::kSize;
      ASSERT_LT(e, b + 512);
    }
    const uint32_t c = fat::dir::cluster(e, true);
    fat::dir::kFileSize.set(e, 0xFFFFFFFFu);
    ASSERT_TRUE(dev.write(root, b, 1));
    for (uint32_t base : {fat1, fat1 + fatSize}) {
      const auto at = fat::table::at32(c);
      ASSERT_TRUE(dev.read(base + at.sector, b, 1));
      at.field.set(b, c);
      ASSERT_TRUE(dev.write(base + at.sector, b, 1));
    }
  }
  insertImage();
  bootRegistered();
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.readConfigFile(); }),
            "**ERROR: in readConfigFile f_open fileName: /config.txt  f_open return: 2\n");
  EXPECT_EQ(res, FR_INT_ERR);
}

// The card goes while the second sector of the file is being read: the line
// that spans the sectors is cut and the loop ends with the read-error message.
// The close comes after it, and what it says is returned.
TEST_F(LogCard, ReadErrorInsideALineEndsTheEcho) {
  std::string content;
  for (int i = 0; i < 10; i++) content += std::string(49, 'a' + i) + "\n";  // 500 bytes
  content += std::string(40, 'z') + "\n";                                    // spans byte 512
  cardWith({}, {{"/config.txt", content}});
  bootRegistered();
  FILINFO fi;
  ASSERT_EQ(f_stat("/config.txt", &fi), FR_OK);  // the directory sector is cached now
  auto& card = sim::sdcard();
  const uint64_t before = card.block_reads();
  // Pulls the card as soon as a read is on the bus after the file's FAT
  // sector (read at the open, which proves the chain ends) and its first
  // data sector have been delivered.
  std::function<void()> watch = [&] {
    if (card.block_reads() == before + 2 && card.state() == sim::SdCard::State::kSendingData) {
      card.remove();
      return;
    }
    if (card.present()) sim::mcu().schedule_in(5 * sim::kUs, watch);
  };
  sim::mcu().schedule_in(5 * sim::kUs, watch);

  FRESULT res = FR_DISK_ERR;
  std::string expected = kOpened;
  for (int i = 0; i < 10; i++) expected += "configFile line: " + std::string(49, 'a' + i) + "\n\n";
  expected += "Error reading config file\n";
  // The file system cannot reach the card to validate the file object.
  expected += "**ERROR: in readConfigFile f_close: 9\n";
  EXPECT_EQ(console([&] { res = log.readConfigFile(); }), expected);
  EXPECT_EQ(res, FR_INVALID_OBJECT);
  EXPECT_FALSE(card.present());
}

}  // namespace
}  // namespace logtest
