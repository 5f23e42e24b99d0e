// float-sim with real wires in place of its instrument models: a scripted
// receiver and CTD on socat's pty pairs, a device that goes away, and ports
// that cannot be had. Real time: waits are bounded generously and end only
// a test that has already failed; no wall-clock duration is asserted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "system/float_sim_run.h"
#include "wires/child.h"

namespace {

constexpr int kBound = 30000;  // ms

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A pty pair from socat: the float opens one end, the script the other.
class PtyPair {
 public:
  PtyPair(const SimDir& dir, const std::string& name)
      : float_end(dir.file(name + "-float")),
        script_end(dir.file(name + "-script")),
        socat_({"socat", "pty,raw,echo=0,link=" + float_end, "pty,raw,echo=0,link=" + script_end}) {
    struct stat st;
    for (int i = 0; i < 500 && (::stat(float_end.c_str(), &st) != 0 || ::stat(script_end.c_str(), &st) != 0); ++i)
      ::usleep(10000);
    fd = ::open(script_end.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
    }
  }
  ~PtyPair() {
    if (fd >= 0) ::close(fd);
  }
  // Pulls the plug: the float's end goes away.
  void unplug() {
    socat_.signal(SIGTERM);
    socat_.wait(kBound);
  }
  const std::string float_end, script_end;
  int fd = -1;

 private:
  Child socat_;
};

// The receiver's answers, for a time other than the one float-sim would use.
const std::string kTimeReply = nmea_sentence("PUBX,04,090807.00,140723,464887.00,2270,18,495300,342.504,21");
const std::string kPositionReply =
    nmea_sentence("PUBX,00,090807.00,4830.00000,N,12315.00000,W,2.104,G3,3.3,4.0,0.177,0.00,-0.035,,1.11,1.39,1.15,9,0,0");

TEST(InstrumentPorts, ScriptedReceiverAndCtdOnPtysCarryTheFloatToRecovery) {
  SimDir dir;
  PtyPair gnss(dir, "gnss"), ctd(dir, "ctd");
  ASSERT_GE(gnss.fd, 0);
  ASSERT_GE(ctd.fd, 0);
  Child sim({FLOAT_SIM_PATH, "--card", dir.file("card.img"), "--utc", "2021-03-05T14:22:30Z", "--duration", "5s",
             "--gnss-port", gnss.float_end, "--ctd-port", ctd.float_end},
            dir.file("console.txt"));

  std::string heard_gnss, line, heard_ctd, command;
  int fp_answered = 0;
  bool unplugged = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while (sim.running() && std::chrono::steady_clock::now() < end) {
    pollfd p[2] = {{gnss.fd, POLLIN, 0}, {ctd.fd, POLLIN, 0}};
    ::poll(p, unplugged ? 1 : 2, 10);
    char c;
    while (::read(gnss.fd, &c, 1) == 1) {
      heard_gnss += c;
      line += c;
      if (c != '\n') continue;
      if (line == "$PUBX,04*37\r\n") write_all(gnss.fd, kTimeReply);
      if (line == "$PUBX,00*33\r\n") write_all(gnss.fd, kPositionReply);
      line.clear();
    }
    while (!unplugged && ::read(ctd.fd, &c, 1) == 1) {
      heard_ctd += c;
      write_all(ctd.fd, std::string(1, c));  // the sensor echoes
      if (c != '\r') {
        command += c;
        continue;
      }
      if (command == "fp") {
        write_all(ctd.fd, "   12.34\r\nS>");
        ++fp_answered;
      }
      command.clear();
    }
    // After one whole exchange the CTD's cable comes out.
    if (fp_answered == 1 && !unplugged) {
      ::usleep(100000);
      ctd.unplug();
      unplugged = true;
    }
  }
  ASSERT_EQ(sim.wait(kBound), 0) << sim.err();

  EXPECT_EQ(heard_gnss, "$PUBX,04*37\r\n$PUBX,00*33\r\n");
  EXPECT_EQ(heard_ctd, "fp\r");
  const std::string console = slurp(dir.file("console.txt"));
  EXPECT_NE(console.find("After mcuRTC set time: 2023-07-14T09:08:07.000"), std::string::npos) << console;
  EXPECT_NE(console.find("Recovery state gps1.getPosition msg: " + kPositionReply), std::string::npos) << console;
  // The run went on without the CTD, its exchanges now unanswered.
  EXPECT_GE(count(console, "TX/RX CTD fast pressure"), 2u) << console;
  EXPECT_NE(sim.err().find("float-sim: ctd port " + ctd.float_end + " went away ("), std::string::npos) << sim.err();
  EXPECT_NE(sim.err().find("the link is silent from now on\n"), std::string::npos) << sim.err();
  EXPECT_NE(sim.err().find("float-sim: run ended after 5.000 s of simulated time: duration reached"),
            std::string::npos)
      << sim.err();

  // The card holds the records, stamped with the script's time.
  const std::string log = dir.sh("mtype -i card.img ::/2023Jul14T090807/MXQ001.000");
  const auto records = lines(log);
  ASSERT_EQ(records.size(), 3u) << log;
  EXPECT_EQ(records[1].rfind("$stmch\t2023-07-14T09:08:07.", 0), 0u) << records[1];
  EXPECT_NE(records[1].find("\tInitPlatform\t"), std::string::npos);
  EXPECT_EQ(records[2].rfind("$stmch\t2023-07-14T09:08:07.", 0), 0u) << records[2];
  EXPECT_NE(records[2].find("\tRecovery\t"), std::string::npos);
}

// A scripted receiver on a pty that comes up D seconds (wall clock) after
// the float starts: deaf until then, then it answers each poll. The float
// asks again every 1.5 s, sets its clock from the first answer, makes its
// log and takes its position with one query.
class LateReceiverOnAPty : public ::testing::TestWithParam<int> {};

TEST_P(LateReceiverOnAPty, TheFloatSetsItsClockMakesItsLogAndTakesItsPosition) {
  const int late_ms = GetParam() * 1000;
  SimDir dir;
  PtyPair gnss(dir, "gnss");
  ASSERT_GE(gnss.fd, 0);
  const std::string duration = std::to_string(GetParam() + 3) + "s";
  Child sim({FLOAT_SIM_PATH, "--card", dir.file("card.img"), "--utc", "2021-03-05T14:22:30Z", "--duration", duration,
             "--gnss-port", gnss.float_end},
            dir.file("console.txt"));
  const auto start = std::chrono::steady_clock::now();
  std::string line;
  int deaf_polls = 0, answered = 0;
  const auto end = start + std::chrono::milliseconds(kBound + late_ms);
  while (sim.running() && std::chrono::steady_clock::now() < end) {
    pollfd p = {gnss.fd, POLLIN, 0};
    ::poll(&p, 1, 10);
    const bool up = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(late_ms);
    char c;
    while (::read(gnss.fd, &c, 1) == 1) {
      line += c;
      if (c != '\n') continue;
      const std::string poll = line;
      line.clear();
      if (!up) {
        ++deaf_polls;
        continue;
      }
      const std::string* answer = poll == "$PUBX,04*37\r\n"   ? &kTimeReply
                                  : poll == "$PUBX,00*33\r\n" ? &kPositionReply
                                                                : nullptr;
      if (answer == nullptr) continue;
      write_all(gnss.fd, *answer);
      ++answered;
    }
    if (!up) line.clear();  // what came while deaf is lost
  }
  ASSERT_EQ(sim.wait(kBound), 0) << sim.err();
  // Asked at once and every 1.5 s: at least once per 1.5 s while deaf.
  EXPECT_GE(deaf_polls, late_ms / 1500) << sim.err();
  // The time and the position; a loaded host may answer after the float's
  // 1.5 s of wall clock and so answer its next query too (on virtual time the
  // count is exact: the model's tests).
  EXPECT_GE(answered, 2);
  const std::string console = slurp(dir.file("console.txt"));
  EXPECT_NE(console.find("After mcuRTC set time: 2023-07-14T09:08:07.000"), std::string::npos) << console;
  EXPECT_NE(console.find("Recovery state gps1.getPosition msg: " + kPositionReply), std::string::npos) << console;
  EXPECT_EQ(console.find("**Error"), std::string::npos) << console;
  const auto records = lines(dir.sh("mtype -i card.img ::/2023Jul14T090807/MXQ001.000"));
  EXPECT_EQ(records.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(ComesUpAfter, LateReceiverOnAPty, ::testing::Values(1, 3, 10),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

// A port that cannot be had ends the run before it starts: one line, status
// 2, no firmware output, and no card image made.
TEST(InstrumentPorts, PortThatCannotBeOpenedIsOneLineAndStatus2) {
  SimDir dir;
  { std::ofstream(dir.file("plain-file")) << "not a tty\n"; }
  struct Case {
    std::string option, dev, reason;
  } cases[] = {
      {"--gnss-port", dir.file("no-such-tty"), "No such file or directory"},
      {"--ctd-port", dir.file("plain-file"), "not a serial device or pty"},
      {"--gnss-port", "unix:" + dir.file("no.sock"), "No such file or directory"},
      {"--ctd-port", "tcp:127.0.0.1:1", "Connection refused"},
      {"--gnss-port", "tcp:localhost", "give it as tcp:HOST:PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.dev);
    const SimRun r = dir.run({"--card", "card.img", c.option, c.dev});
    EXPECT_EQ(r.status, 2);
    const std::string label = c.option == "--gnss-port" ? "gnss" : "ctd";
    EXPECT_EQ(r.err, "float-sim: cannot open " + label + " port " + c.dev + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_NE(::stat(dir.file("card.img").c_str(), &st), 0);
  }
}

}  // namespace

namespace {

// The real-wire options that do not go together are usage mistakes.
TEST(InstrumentPorts, OptionsThatDoNotGoTogetherAreUsageMistakes) {
  SimDir dir;
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--serve-instruments", "--gnss-port", "/dev/null"},
       "float-sim: --serve-instruments runs no float: it takes no --gnss-port, --ctd-port or --vcd"},
      {{"--serve-instruments", "--vcd", "x.vcd"},
       "float-sim: --serve-instruments runs no float: it takes no --gnss-port, --ctd-port or --vcd"},
      {{"--serve-on", "pty"}, "float-sim: --serve-on goes with --serve-instruments"},
      {{"--serve-instruments", "--serve-on", "serial"},
       "float-sim: --serve-on needs pty, unix:DIR or tcp:HOST:PORT (got 'serial')"},
      {{"--serve-instruments", "--serve-on", "tcp:localhost:70000"},
       "float-sim: --serve-on needs pty, unix:DIR or tcp:HOST:PORT (got 'tcp:localhost:70000')"},
      {{"--vcd"}, "float-sim: --vcd needs a file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const SimRun r = dir.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err).at(0), c.first_line);
    EXPECT_NE(r.err.find("Try 'float-sim --help'"), std::string::npos);
  }
}

}  // namespace

namespace {

// The float against its own models served by a second float-sim, over unix
// sockets: the same exchanges as inside one process.
TEST(InstrumentPorts, FloatRunsAgainstTheServedModelsOverSockets) {
  SimDir dir;
  Child server({FLOAT_SIM_PATH, "--serve-instruments", "--serve-on", "unix:" + dir.path(), "--utc",
                "2022-02-02T02:02:02Z"});
  std::string line;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(server.next_err_line(line, kBound)) << server.err();
  Child sim({FLOAT_SIM_PATH, "--card", dir.file("card.img"), "--duration", "3s", "--gnss-port",
             dir.file("gnss.sock"), "--ctd-port", "unix:" + dir.file("ctd.sock")},
            dir.file("console.txt"));
  ASSERT_EQ(sim.wait(kBound), 0) << sim.err();
  const std::string console = slurp(dir.file("console.txt"));
  EXPECT_NE(console.find("gps1.getTime msg: $PUBX,04,020202.00,020222,"), std::string::npos) << console;
  EXPECT_NE(console.find("After mcuRTC set time: 2022-02-02T02:02:02.000"), std::string::npos);
  EXPECT_NE(console.find("Recovery state gps1.getPosition msg: $PUBX,00,020202.00,1000.00000,S,14000.00000,W,"),
            std::string::npos);
  EXPECT_NE(console.find("Processing CTD msg"), std::string::npos);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(kBound), 0);
  EXPECT_NE(server.err().find("float-sim: gnss client connected\n"), std::string::npos) << server.err();
  EXPECT_NE(server.err().find("float-sim: ctd client left\n"), std::string::npos) << server.err();
}

}  // namespace
