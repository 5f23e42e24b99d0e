// float-sim --serve-instruments, talked to as other programs talk to it:
// over unix sockets, TCP and ptys, and by gpsd. Real time: every wait below
// is bounded generously and only ends a test that has already failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/float_sim_run.h"
#include "wires/child.h"

namespace {

constexpr int kBound = 10000;  // ms
const char* const kUtc = "2023-07-14T09:08:00Z";

struct Served {
  std::string gnss, ctd;
};

// Reads the two lines that say where the models are.
Served where_served(Child& c) {
  Served s;
  std::string line;
  while ((s.gnss.empty() || s.ctd.empty()) && c.next_err_line(line, kBound)) {
    if (line.rfind("float-sim: gnss on ", 0) == 0) s.gnss = line.substr(19);
    if (line.rfind("float-sim: ctd on ", 0) == 0) s.ctd = line.substr(18);
  }
  return s;
}

int connect_to(const std::string& where) {
  if (where.rfind("tcp:", 0) == 0) {
    const std::size_t colon = where.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1))));
    ::inet_pton(AF_INET, where.substr(4, colon - 4).c_str(), &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
  }
  struct stat st;
  if (::stat(where.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", where.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
  }
  const int fd = ::open(where.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// One exchange with each model, as the firmware has them.
void expect_models_answer(const Served& s) {
  const int g = connect_to(s.gnss);
  ASSERT_GE(g, 0) << s.gnss;
  write_all(g, "$PUBX,04*37\r\n");
  const std::string t = read_until(g, "\r\n", kBound);
  ASSERT_GE(t.size(), 26u) << t;
  EXPECT_EQ(t.substr(0, 13), "$PUBX,04,0908") << t;  // the time it was given, running since
  EXPECT_EQ(t.substr(18, 8), ",140723,") << t;
  write_all(g, "$PUBX,00*33\r\n");
  const std::string p = read_until(g, "\r\n", kBound);
  EXPECT_NE(p.find(",4830.00000,N,12315.00000,W,"), std::string::npos) << p;
  ::close(g);

  const int c = connect_to(s.ctd);
  ASSERT_GE(c, 0) << s.ctd;
  write_all(c, "fp\r");
  EXPECT_EQ(read_until(c, "S>", kBound), "fp\r    0.00\r\nS>");
  ::close(c);
}

std::vector<std::string> serve_args(const std::vector<std::string>& more) {
  std::vector<std::string> a = {FLOAT_SIM_PATH, "--serve-instruments", "--utc", kUtc, "--lat", "48.5",
                                "--lon", "-123.25"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

TEST(ServeInstruments, UnixSocketsTakeOneClientAtATimeAndTakeThemAgain) {
  SimDir dir;
  Child server(serve_args({"--serve-on", "unix:" + dir.path()}));
  const Served s = where_served(server);
  ASSERT_EQ(s.gnss, dir.file("gnss.sock")) << server.err();
  ASSERT_EQ(s.ctd, dir.file("ctd.sock"));
  expect_models_answer(s);
  // A client that left may come back: the models were not disturbed.
  expect_models_answer(s);

  // While one client is there, a second is turned away.
  const int first = connect_to(s.ctd);
  ASSERT_GE(first, 0);
  write_all(first, "fp\r");
  ASSERT_EQ(read_until(first, "S>", kBound), "fp\r    0.00\r\nS>");
  const int second = connect_to(s.ctd);
  ASSERT_GE(second, 0);
  EXPECT_EQ(read_until(second, "S>", kBound), "");  // closed at once
  ::close(second);
  write_all(first, "fp\r");
  EXPECT_EQ(read_until(first, "S>", kBound), "fp\r    0.00\r\nS>");
  ::close(first);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(kBound), 0);
  EXPECT_NE(server.err().find("float-sim: ctd has a client already; turned another away"), std::string::npos)
      << server.err();
  struct stat st;
  EXPECT_NE(::stat(s.gnss.c_str(), &st), 0) << "the sockets go with the server";
}

TEST(ServeInstruments, PtysAndTcpPortsCarryTheSameExchanges) {
  for (const std::string on : {"pty", "tcp:127.0.0.1:0"}) {
    SCOPED_TRACE(on);
    Child server(serve_args({"--serve-on", on}));
    const Served s = where_served(server);
    ASSERT_FALSE(s.gnss.empty()) << server.err();
    if (on == "pty") {
      EXPECT_EQ(s.gnss.rfind("/dev/pts/", 0), 0u) << s.gnss;
    } else {
      // Asked for any free port: the CTD's is the next one when that was free.
      EXPECT_EQ(s.gnss.rfind("tcp:127.0.0.1:", 0), 0u) << s.gnss;
      EXPECT_EQ(s.ctd.rfind("tcp:127.0.0.1:", 0), 0u) << s.ctd;
    }
    expect_models_answer(s);
    expect_models_answer(s);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(kBound), 0);
  }
}

// A pty, like a serial line, carries what is said while a client listens:
// one that comes late does not get the sentences said before.
TEST(ServeInstruments, PtyClientThatComesLateHearsOnlyWhatFollows) {
  Child server(serve_args({"--gnss", "chatter"}));
  const Served s = where_served(server);
  ASSERT_FALSE(s.gnss.empty()) << server.err();
  ::usleep(2000000);  // the bursts of the first seconds go out meanwhile
  const int g = connect_to(s.gnss);
  ASSERT_GE(g, 0);
  std::string first_gga;
  for (int i = 0; i < 20 && first_gga.empty(); ++i) {
    const std::string line = read_until(g, "\n", kBound);
    if (line.rfind("$GPGGA,", 0) == 0) first_gga = line;
  }
  ::close(g);
  ASSERT_FALSE(first_gga.empty());
  EXPECT_NE(first_gga.substr(0, 16), "$GPGGA,090800.00") << first_gga;
}

// With --events, another program's run is logged as float-sim's own is: the
// links' lines from the wire taps and, from the third end, the firmware's
// events read from its console (the emulated board's comparison relies on it).
TEST(ServeInstruments, EventLogTakesTheConsoleAndTheLinks) {
  SimDir dir;
  Child server(serve_args({"--serve-on", "unix:" + dir.path(), "--events", dir.file("e.jsonl")}));
  const Served s = where_served(server);
  std::string line;
  ASSERT_TRUE(server.next_err_line(line, kBound)) << server.err();
  ASSERT_EQ(line, "float-sim: console on " + dir.file("console.sock"));
  const int con = connect_to(dir.file("console.sock"));
  ASSERT_GE(con, 0);
  write_all(con,
            "Logger constructor\nStart state machine cycle: Time Is Not Set\nRunning Recovery doStateEntry()\n"
            "Directory changed to: /2023Jul14T090800 ... **ERROR: in writeLineEng f_open fileName: MXQ001.000  "
            "f_open return: 3\n");
  ::close(con);
  expect_models_answer(s);
  server.signal(SIGTERM);
  ASSERT_EQ(server.wait(kBound), 0) << server.err();
  std::ifstream in(dir.file("e.jsonl"));
  std::vector<std::string> firmware, links;
  for (std::string l; std::getline(in, l);) {
    const auto at = l.find("\"event\": ");
    ASSERT_NE(at, std::string::npos) << l;
    const std::string rest = l.substr(at);
    (rest.find("_request") != std::string::npos || rest.find("_reply") != std::string::npos ? links : firmware)
        .push_back(rest);
  }
  ASSERT_EQ(firmware.size(), 5u);
  EXPECT_EQ(firmware[0].rfind("\"event\": \"options\"", 0), 0u) << firmware[0];
  EXPECT_EQ(firmware[1], R"("event": "state_entry", "state": "InitPlatform"})");
  EXPECT_EQ(firmware[2], R"("event": "state_entry", "state": "Recovery"})");
  EXPECT_EQ(firmware[3], R"("event": "card_error", "message": "**ERROR: in writeLineEng f_open fileName: MXQ001.000  )"
                         R"(f_open return: 3", "operation": "Logger.writeLineEng", "fresult": 3})");
  EXPECT_EQ(firmware[4], R"("event": "end", "status": 0, "reason": "stopped by a signal", "log": null, "records": 0, )"
                         R"("card_reads": null, "card_writes": null})");
  // One exchange with each model, in each link's order.
  ASSERT_EQ(links.size(), 6u);
  EXPECT_EQ(links[0], R"("event": "gnss_request", "line": "$PUBX,04*37"})");
  EXPECT_EQ(links[1].rfind(R"("event": "gnss_reply", "line": "$PUBX,04,0908)", 0), 0u) << links[1];
  EXPECT_EQ(links[2], R"("event": "gnss_request", "line": "$PUBX,00*33"})");
  EXPECT_EQ(links[3].rfind(R"("event": "gnss_reply", "line": "$PUBX,00,)", 0), 0u) << links[3];
  EXPECT_EQ(links[4], R"("event": "ctd_request", "line": "fp"})");
  EXPECT_EQ(links[5], R"("event": "ctd_reply", "line": "fp\r    0.00\r\nS>"})");
}

TEST(ServeInstruments, ServerEndThatCannotBeMadeEndsWithStatus2) {
  SimDir dir;
  Child server(serve_args({"--serve-on", "unix:" + dir.file("no-such-dir")}));
  EXPECT_EQ(server.wait(kBound), 2);
  EXPECT_EQ(server.err(), "float-sim: cannot serve gnss on " + dir.file("no-such-dir/gnss.sock") +
                              ": No such file or directory\n");
}

// gpsd, the usual GNSS client, reads the chattering receiver model through
// its pty and reports a fix at the position and time float-sim was given.
TEST(ServeInstruments, GpsdReportsTheFixOfTheChatteringReceiver) {
  SimDir dir;
  Child server(serve_args({"--gnss", "chatter"}));
  const Served s = where_served(server);
  ASSERT_FALSE(s.gnss.empty()) << server.err();

  // A port of gpsd's own, free a moment ago.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  ::close(probe);

  const std::string gpsd_bin = ::access("/usr/sbin/gpsd", X_OK) == 0 ? "/usr/sbin/gpsd" : "gpsd";
  Child gpsd({gpsd_bin, "-N", "-n", "-b", "-S", port, "-F", dir.file("gpsd.sock"), s.gnss});
  // gpspipe may come before gpsd listens: it is asked again until it gets in.
  std::string tpv;
  for (int attempt = 0; attempt < 8 && tpv.empty(); ++attempt) {
    Child pipe({"gpspipe", "-w", "-n", "15", "localhost:" + port}, dir.file("gpspipe.out"));
    pipe.wait(kBound);
    std::ifstream in(dir.file("gpspipe.out"));
    std::string line;
    while (std::getline(in, line))
      if (line.find("\"class\":\"TPV\"") != std::string::npos && line.find("\"time\":") != std::string::npos) {
        tpv = line;
        break;
      }
    if (tpv.empty()) ::usleep(200000);
  }
  ASSERT_FALSE(tpv.empty()) << "gpsd reported no timed fix; gpsd said: " << gpsd.err();
  EXPECT_NE(tpv.find("\"mode\":3"), std::string::npos) << tpv;
  EXPECT_NE(tpv.find("\"lat\":48.500000000,"), std::string::npos) << tpv;
  EXPECT_NE(tpv.find("\"lon\":-123.250000000,"), std::string::npos) << tpv;
  // The receiver's clock started at the given UTC and runs in real time.
  const std::size_t at = tpv.find("\"time\":\"") + 8;
  const std::string time = tpv.substr(at, 19);
  EXPECT_GE(time, "2023-07-14T09:08:00") << tpv;
  EXPECT_LT(time, "2023-07-14T09:18:00") << tpv;
}

}  // namespace

namespace {

// The late receiver served on a pty: polled every half second from the
// start, it first answers once D (here 2 s) has passed on the wall clock.
TEST(ServeInstruments, LateReceiverOnAPtyAnswersOnlyOnceItIsUp) {
  SimDir dir;
  const auto start = std::chrono::steady_clock::now();
  Child server(serve_args({"--gnss", "late=2s"}));
  const Served s = where_served(server);
  ASSERT_FALSE(s.gnss.empty()) << server.err();
  const int g = connect_to(s.gnss);
  ASSERT_GE(g, 0) << s.gnss;
  std::string t;
  for (int i = 0; i < 2 * kBound / 500 && t.empty(); ++i) {
    write_all(g, "$PUBX,04*37\r\n");
    t = read_until(g, "\r\n", 500);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  if (!t.empty() && t.back() != '\n') t += read_until(g, "\r\n", kBound);  // the rest of the answer
  EXPECT_EQ(t.substr(0, 9), "$PUBX,04,") << t;
  EXPECT_EQ(t.find('\n'), t.size() - 1) << t;
  EXPECT_GE(waited, std::chrono::seconds(2));
  ::close(g);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(kBound), 0);
}

}  // namespace
