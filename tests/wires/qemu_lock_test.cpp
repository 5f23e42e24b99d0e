// The card image's lock, judged by QEMU's own tools: qemu-io refuses an
// image that float-sim writes, and float-sim refuses an image that qemu-io
// holds. Real time: waits are bounded and end only a test that has already
// failed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "system/float_sim_run.h"
#include "wires/child.h"

namespace {

constexpr int kBound = 30000;  // ms

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits (bounded) until the file shows the text.
bool shows(const std::string& path, const std::string& text) {
  for (int i = 0; i < kBound / 10; ++i) {
    if (slurp(path).find(text) != std::string::npos) return true;
    ::usleep(10000);
  }
  return false;
}

// Waits (bounded) until another process holds QEMU's lock byte.
bool byte_locked(const std::string& image, off_t byte) {
  const int fd = ::open(image.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool held = false;
  for (int i = 0; i < kBound / 10 && !held; ++i) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    if (!held) ::usleep(10000);
  }
  ::close(fd);
  return held;
}

const std::vector<std::string> kRun = {"--card", "sdcard.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "1s"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

TEST(QemuLocks, QemuIoRefusesTheImageWhileFloatSimWritesIt) {
  SimDir dir;
  ASSERT_EQ(dir.run(kRun).status, 0);  // makes the image
  Child sim({FLOAT_SIM_PATH, "--card", dir.file("sdcard.img"), "--utc", "2021-03-05T14:22:30Z", "--realtime",
             "--duration", "10m"},
            dir.file("console.txt"));
  ASSERT_TRUE(shows(dir.file("console.txt"), "Logger constructor")) << sim.err();
  int st = -1;
  const std::string io = dir.sh("qemu-io -f raw -c 'write 0 512' sdcard.img", &st);
  EXPECT_NE(st, 0) << io;
  EXPECT_NE(io.find("Failed to get \"write\" lock"), std::string::npos) << io;
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(kBound), 143) << sim.err();
  // The locks go with the run.
  dir.sh("qemu-io -f raw -c 'read 0 512' sdcard.img", &st);
  EXPECT_EQ(st, 0);
}

TEST(QemuLocks, QemuIoRefusesToWriteAnImageThatASnapshotRunReads) {
  SimDir dir;
  ASSERT_EQ(dir.run(kRun).status, 0);
  Child sim({FLOAT_SIM_PATH, "--card", dir.file("sdcard.img"), "--snapshot", "--utc", "2021-03-05T14:22:30Z",
             "--realtime", "--duration", "10m"},
            dir.file("console.txt"));
  ASSERT_TRUE(shows(dir.file("console.txt"), "Logger constructor")) << sim.err();
  int st = -1;
  const std::string io = dir.sh("qemu-io -f raw -c 'write 0 512' sdcard.img", &st);
  EXPECT_NE(st, 0) << io;
  EXPECT_NE(io.find("lock"), std::string::npos) << io;
  dir.sh("qemu-io -r -f raw -c 'read 0 512' sdcard.img", &st);
  EXPECT_EQ(st, 0);  // readers share, as with QEMU
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(kBound), 143) << sim.err();
}

TEST(QemuLocks, FloatSimRefusesAnImageThatQemuIoHolds) {
  SimDir dir;
  ASSERT_EQ(dir.run(kRun).status, 0);
  Child io({"qemu-io", "-f", "raw", "-c", "sleep 60000", dir.file("sdcard.img")});
  ASSERT_TRUE(byte_locked(dir.file("sdcard.img"), 101)) << io.err();  // its write permission
  const SimRun run = dir.run(kRun);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "float-sim: card image sdcard.img is in use by another program (it holds QEMU's lock on byte 101); "
            "wait for it, or add --snapshot\n");
  const SimRun snap = dir.run(with(kRun, {"--snapshot"}));
  EXPECT_EQ(snap.status, 2);
  EXPECT_EQ(snap.err, "float-sim: card image sdcard.img is in use by another program (it holds QEMU's lock on byte 101)\n");
  io.signal(SIGTERM);
  io.wait(kBound);
  EXPECT_EQ(dir.run(kRun).status, 0);
}

}  // namespace
