// The file system on the SD disk driver on the simulated card, end to end:
// the few things that only show when all three meet. The file system's own
// behaviour is tested on its host block devices.
#include <unistd.h>

#include <cstdio>

#include <string>

#include "ff.h"
#include "ff_gen_drv.h"
#include "sd_board.h"
#include "sim/card/format.h"

using namespace sdtest;

namespace {

const char kConfig[] = "mission=test\r\nprofiles=3\r\n";

class SdFileSystem : public SdBoard {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sdfs_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path = tmpl;
  }
  void TearDown() override {
    card.detach();
    unlink(path.c_str());
  }

  // A card image as the simulator makes it, in the slot at power-on.
  void insertFormattedCard() {
    std::string error;
    ASSERT_TRUE(card::create_image(path, 64ull << 20, kConfig, &error)) << error;
    ASSERT_TRUE(card.attach_image(path));
  }

  // The firmware's volume set-up: link the driver, register the volume.
  void registerVolume() {
    ASSERT_EQ(FATFS_LinkDriver(&SD_Driver, drivePath), 0);
    ASSERT_EQ(f_mount(&fs, drivePath, 0), FR_OK);
  }

  std::string readWhole(const char* name) {
    FIL f;
    if (f_open(&f, name, FA_READ) != FR_OK) return "<cannot open>";
    std::string text;
    char line[64];
    while (f_gets(line, sizeof line, &f) != nullptr) text += line;
    f_close(&f);
    return text;
  }

  std::string path;
  char drivePath[4] = {};
  FATFS fs{};
};

}  // namespace

TEST_F(SdFileSystem, AnEmptySlotIsNotReady) {
  bringUp(false);
  registerVolume();
  FIL f;
  EXPECT_EQ(f_open(&f, "/config.txt", FA_READ), FR_NOT_READY);
  EXPECT_EQ(f_mkdir("/LOGS"), FR_NOT_READY);
}

TEST_F(SdFileSystem, WritesAFileThatReadsBackAfterMountingAgain) {
  insertFormattedCard();
  bringUp();
  registerVolume();
  EXPECT_EQ(readWhole("/config.txt"), kConfig);

  const std::string record = "$stmch\t2021-09-15\t08:05:03.116\tRecovery\tentry\n";
  ASSERT_EQ(f_mkdir("/2021Sep15T080503"), FR_OK);
  ASSERT_EQ(f_chdir("/2021Sep15T080503"), FR_OK);
  for (int i = 0; i < 20; ++i) {  // more than a sector's worth, one append each
    FIL f;
    ASSERT_EQ(f_open(&f, "MXQ001.000", FA_OPEN_APPEND | FA_WRITE), FR_OK);
    UINT written = 0;
    ASSERT_EQ(f_write(&f, record.data(), static_cast<UINT>(record.size()), &written), FR_OK);
    ASSERT_EQ(written, record.size());
    ASSERT_EQ(f_close(&f), FR_OK);
  }
  EXPECT_GT(card.block_writes(), 0u);

  // A fresh volume object reads everything from the card again.
  FATFS again{};
  ASSERT_EQ(f_mount(&again, drivePath, 0), FR_OK);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += record;
  EXPECT_EQ(readWhole("/2021Sep15T080503/MXQ001.000"), expected);

  // And the image file is what a PC reads off the card.
  const std::string cmd = "mtype -i " + path + " ::/2021Sep15T080503/MXQ001.000 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string pc;
  char buf[256];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) pc.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << pc;
  EXPECT_EQ(pc, expected);
}

TEST_F(SdFileSystem, ACardThatRefusesWritesGivesDiskErrors) {
  insertFormattedCard();
  bringUp();
  registerVolume();
  EXPECT_EQ(readWhole("/config.txt"), kConfig);
  card.update_faults([](sim::SdFaults& f) { f.write_errors_from = 0; });
  EXPECT_EQ(f_mkdir("/LOGS"), FR_DISK_ERR);

  FIL f;
  FRESULT r = f_open(&f, "/MXQ001.000", FA_OPEN_APPEND | FA_WRITE);
  if (r == FR_OK) {
    UINT written = 0;
    r = f_write(&f, "record\n", 7, &written);
    const FRESULT closed = f_close(&f);
    if (r == FR_OK) r = closed;
  }
  EXPECT_EQ(r, FR_DISK_ERR);
  EXPECT_EQ(card.block_writes(), 0u);
  EXPECT_EQ(readWhole("/config.txt"), kConfig) << "reading still works";
}
