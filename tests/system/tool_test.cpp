// float-sim as a tool that scripts drive: what it refuses, how it ends, the
// lock on its card, --snapshot, the words on the log at the end (read from
// the card) and the event log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "float_sim_run.h"
#include "sim/float_sim/options.h"

namespace {

const std::vector<std::string> kBase = {"--card", "sdcard.img", "--utc", "2021-03-05T14:22:30Z"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Tool, RefusesBadValuesWithAShortHint) {
  SimDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--lat", "nan"}, "--lat needs degrees"},
      {{"--lon=nan"}, "--lon needs degrees"},
      {{"--lon", "inf"}, "--lon needs degrees"},
      {{"--utc", "2021-02-31T00:00:00Z"}, "--utc needs a valid UTC time"},
      {{"--utc=2023-02-29T00:00:00Z"}, "--utc needs a valid UTC time"},
      {{"--utc", "2021-04-31T12:00:00Z"}, "--utc needs a valid UTC time"},
      {{"--stats=yes"}, "option --stats takes no value"},
      {{"--duration"}, "--duration needs a time"},
      {{"--snapshot", "--no-card"}, "--snapshot needs a card"},
      {{"--events="}, "--events needs a file name"},
      // Each refusal names the value and what is accepted.
      {{"--gnss-latency", "-5"}, "--gnss-latency: '-5' is not a latency in milliseconds from 0 to 600000\n"},
      {{"--gnss-latency", "abc"}, "--gnss-latency: 'abc' is not a latency in milliseconds from 0 to 600000\n"},
      {{"--gnss-latency=100000000"}, "--gnss-latency: '100000000' is not a latency in milliseconds from 0 to 600000\n"},
      {{"--gnss"}, "--gnss needs a value: --gnss MODE\n"},
      {{"--gnss", "loud"}, "--gnss: 'loud' is not a receiver mood: normal, silent, nofix, nofix=D"},
      {{"--ctd", "noisy"}, "--ctd: 'noisy' is not a CTD mood: silent or normal\n"},
      {{"--gnss-errors", "gremlins,3"}, "--gnss-errors: 'gremlins' is not a receive error: overrun, framing, noise or parity"},
      {{"--power-cut-after-writes", "0"}, "--power-cut-after-writes: '0' is not a count of block writes (1 or more)\n"},
      {{"--duration", "1"}, "--duration '1' needs a unit: 1ms, 1s, 1m, 1h or 1d\n"},
      {{"--duration", "soon"}, "--duration 'soon' is not a time: a whole number with a unit (ms, s, m, h, d)"},
      {{"--duration", "0s"}, "--duration '0s' is no time at all: give more than 0\n"},
      {{"--at", "5:card-out"}, "--at 5:card-out: '5' is not a time such as 500ms, 90s, 10m, 2h or 1d\n"},
      {{"--at", "1s:gnss=loud"}, "--at 1s:gnss=loud: gnss: 'loud' is not a receiver mood"},
      {{"--at", "1s:card-sideways"}, "--at 1s:card-sideways: unknown fault 'card-sideways' (see --help)\n"},
      {{"--at", "1s:card-full"}, "--at 1s:card-full: card-full needs a value: card-full=S\n"},
      {{"--at", "1s:card-out=2"}, "--at 1s:card-out=2: card-out takes no value\n"},
      {{"--duration", "2m", "--at", "5m:card-out"},
       "--at 5m:card-out would never happen: the run ends at --duration 2m; give a longer --duration or an "
       "earlier time\n"},
      {{"--at", "2m:card-out"}, "--at 2m:card-out would never happen: the run ends at --duration 2m"},
      // Contradictions.
      {{"--no-card", "--card", "x.img"}, "--card 'x.img' and --no-card contradict each other: give one\n"},
      {{"--no-card", "--power-cut-after-writes", "3"},
       "--power-cut-after-writes acts on the card; it cannot go with --no-card\n"},
      {{"--no-card", "--at", "1s:card-out"}, "--at 1s:card-out acts on the card; it cannot go with --no-card\n"},
      {{"--serve-on", "pty"}, "--serve-on goes with --serve-instruments\n"},
      // An argument that is no option is not called one.
      {{"extra"}, "unexpected argument 'extra': float-sim takes options only (--opt VALUE or --opt=VALUE)\n"},
      {{"--duration", "1m", "1m"}, "unexpected argument '1m': float-sim takes options only"},
      {{"--bogus"}, "unknown option --bogus\n"},
  };
  for (const auto& c : cases) {
    const SimRun r = dir.run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err.rfind(std::string("float-sim: ") + c.says, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nTry 'float-sim --help' for more information.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_EQ(dir.sh("ls"), "");  // nothing refused made a card

  // The OS's reason, not only that it failed.
  const SimRun nodir = dir.run({"--card", "/nonexistent/dir/x.img", "--duration", "1s"});
  EXPECT_EQ(nodir.status, 2);
  EXPECT_EQ(nodir.err,
            "float-sim: cannot create card image /nonexistent/dir/x.img: cannot create the image file: No such file "
            "or directory\n");

  std::int64_t unix = 0;
  std::uint32_t centis = 0;
  EXPECT_TRUE(floatsim::parse_utc("2024-02-29T00:00:00Z", unix, centis));
  EXPECT_TRUE(floatsim::parse_utc("2000-02-29T00:00:00Z", unix, centis));
  EXPECT_FALSE(floatsim::parse_utc("1900-02-29T00:00:00Z", unix, centis));
  ASSERT_TRUE(floatsim::parse_utc("1969-12-31T23:59:59Z", unix, centis));
  EXPECT_EQ(unix, -1);
}

TEST(Tool, VersionHelpAndOptEqualsValue) {
  SimDir dir;
  const SimRun v = dir.run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("float-sim ") + floatsim::kVersion + "\n");
  const SimRun h = dir.run({"--help"});
  EXPECT_EQ(h.status, 0);
  for (const char* s : {"--snapshot", "--events FILE", "--version", "\n  130 ", "\n  143 ", "\n  2 ", "\n  70 "})
    EXPECT_NE(h.out.find(s), std::string::npos) << s;
  const SimRun r = dir.run({"--card=sdcard.img", "--utc=2021-03-05T14:22:30Z", "--duration=1s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("after 1.000 s of simulated time"), std::string::npos) << r.err;
}

// The receiver's clock before 1970: half a second before midnight is still
// 23:59:59 of the last day of 1969.
TEST(Tool, TimesBefore1970AreNotOffByASecond) {
  SimDir dir;
  const SimRun r = dir.run({"--card", "sdcard.img", "--utc", "1969-12-31T23:59:59.50Z", "--duration", "1s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("gps1.getTime msg: $PUBX,04,235959.00,311269,"), std::string::npos) << r.out.substr(0, 2000);
}

// The end of a run says, from the card, whether a log was written, where,
// and with how many records; or why not and what to do.
TEST(Tool, EndOfRunReportsTheLogFromTheCard) {
  SimDir dir;
  const SimRun first = dir.run(with(kBase, {"--duration", "20s"}));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("float-sim: log written: /2021Mar05T142230/MXQ001.000 on sdcard.img, 2 records on the card\n"),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("  mtype -i sdcard.img ::/2021Mar05T142230/MXQ001.000\n"), std::string::npos);
  // mtools counts the same records.
  const auto file = lines(dir.sh("mtype -i sdcard.img ::/2021Mar05T142230/MXQ001.000"));
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0].rfind("$\tDate", 0), 0u);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* prepare;  // shell, in the run's directory
    int status;
    const char* says;
  } cases[] = {
      {"same --utc again", with(kBase, {"--duration", "5s"}), nullptr, 0,
       "float-sim: no log written: the log directory /2021Mar05T142230 already exists on sdcard.img (an earlier run "
       "with the same --utc made it)\nfloat-sim: give another --utc, or use a fresh card; with --snapshot a run leaves "
       "the image as it was\n"},
      {"no time", with(kBase, {"--duration", "5s", "--gnss", "silent", "--card", "fresh.img"}), nullptr, 0,
       "float-sim: no log written: the float's clock was never set"},
      {"not FAT", with(kBase, {"--duration", "5s", "--card", "zero.img"}), "truncate -s 1M zero.img", 0,
       "float-sim: no log written: zero.img holds no FAT volume the float can mount (FRESULT 13)\n"
       "float-sim: use a fresh card: remove zero.img"},
      {"cut short", with(kBase, {"--duration", "190ms", "--card", "short.img"}), nullptr, 0,
       "float-sim: no log written: the run ended while the float was still making its log\n"
       "float-sim: give a longer --duration\n"},
      {"no card", {"--utc", "2021-03-05T14:22:30Z", "--duration", "5s", "--no-card"}, nullptr, 0,
       "float-sim: no log written: the card slot was empty (--no-card)\n"},
      // 170 earlier runs fill a FAT16 root of 512 entries: 2 left, a run's name needs 3.
      {"full root", with(kBase, {"--duration", "5s", "--card", "root16.img"}),
       "mkfs.fat -F 16 -C root16.img 65536 >/dev/null && mmd -i root16.img $(seq -f '::/2020Jan01T%06g' 100000 100169)", 0,
       "float-sim: no log written: the card refused the log directory /2021Mar05T142230 (FRESULT 7): its root directory "
       "is full (510 of its 512 entries taken; a log directory's name needs 3 in one sector)\n"
       "float-sim: use a fresh card, or move the earlier runs' directories off this one\n"},
      {"too small", with(kBase, {"--card", "tiny.img"}), "head -c 100 /dev/zero > tiny.img", 2,
       "float-sim: card image tiny.img is too small to hold a volume (100 bytes"},
      {"a directory", with(kBase, {"--card", "adir"}), "mkdir adir", 2,
       "float-sim: cannot open card image adir: Is a directory\n"},
  };
  for (const auto& c : cases) {
    if (c.prepare) dir.sh(c.prepare);
    const SimRun r = dir.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
  }
}

// A card with one free cluster: the directory takes it, and every record is
// refused (return 7) though the console echoes it. The count is the card's.
TEST(Tool, StatsCountOnlyTheRecordsOnTheCard) {
  SimDir dir;
  int st = -1;
  dir.sh("mkfs.fat -C -s 1 full.img 1024 && "
         "free=$(mdir -i full.img ::/ | grep 'bytes free' | tr -dc 0-9) && "
         "head -c $((free - 512)) /dev/zero > filler && mcopy -i full.img filler ::/FILLER",
         &st);
  ASSERT_EQ(st, 0);
  const SimRun r = dir.run({"--card", "full.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "10s", "--stats",
                            "--events", "ev.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("$stmch\t"), std::string::npos);  // echoed all the same
  EXPECT_NE(r.err.find("  log records      0\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0 records on the card\nfloat-sim: the card refused 2 records (full or failing)"), std::string::npos)
      << r.err;
  const std::string ev = read(dir.file("ev.jsonl"));
  EXPECT_NE(ev.find("\"event\": \"log_record\", \"record\": \"$stmch\\t2021-03-05T14:22:30.036\\tInitPlatform"),
            std::string::npos);
  EXPECT_EQ(ev.find("\"written\": true"), std::string::npos) << ev;
  EXPECT_NE(ev.find("\"written\": false, \"fresult\": 7"), std::string::npos);
}

TEST(Tool, SnapshotLeavesTheImageAsItWas) {
  SimDir dir;
  // Small, so that cmp reads little.
  int made = -1;
  dir.sh("mkfs.fat -C sdcard.img 8192 && mmd -i sdcard.img ::/OLD && cp sdcard.img before.img", &made);
  ASSERT_EQ(made, 0);
  dir.sh("mkdir tmp");
  // Where the copy goes, for this test only: the folder goes with dir, and
  // the tests after it in the same process make snapshots too.
  struct TmpDir {
    std::string old;
    bool had;
    explicit TmpDir(const std::string& path) : old(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : ""), had(std::getenv("TMPDIR")) {
      ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TmpDir() { had ? ::setenv("TMPDIR", old.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } tmpdir(dir.file("tmp"));
  const SimRun r = dir.run({"--card", "sdcard.img", "--snapshot", "--utc", "2021-03-06T00:00:00Z", "--duration", "20s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("float-sim: log written: /2021Mar06T000000/MXQ001.000 on the snapshot of sdcard.img, 2 records"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the snapshot is discarded; sdcard.img is untouched"), std::string::npos);
  int st = -1;
  dir.sh("cmp sdcard.img before.img", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(dir.sh("ls tmp"), "");  // the copy is gone
}

// A run in the background, as a script starts one.
class Child {
 public:
  Child(const SimDir& dir, const std::vector<std::string>& args) {
    out_ = dir.file("child.out");
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      FILE* o = std::freopen(out_.c_str(), "w", stdout);
      FILE* e = std::freopen((out_ + ".err").c_str(), "w", stderr);
      if (!o || !e) ::_exit(127);
      std::vector<char*> argv{const_cast<char*>(FLOAT_SIM_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(FLOAT_SIM_PATH, argv.data());
      ::_exit(127);
    }
  }
  // Waits (bounded) until the firmware has printed: the card is locked by then.
  bool started() const {
    for (int i = 0; i < 500; ++i) {
      if (read(out_).find("Logger constructor") != std::string::npos) return true;
      ::usleep(10000);
    }
    return false;
  }
  int stop(int sig) {
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  std::string err() const { return read(out_ + ".err"); }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

TEST(Tool, TheCardIsLockedForTheRunAndSignalsEndWithTheirStatus) {
  struct Case {
    int sig;
    int status;
    const char* why;
  } cases[] = {{SIGTERM, 143, "terminated (SIGTERM)"}, {SIGINT, 130, "interrupted (SIGINT)"}};
  for (const auto& c : cases) {
    SimDir dir;
    Child a(dir, with(kBase, {"--realtime", "--duration", "10m"}));
    ASSERT_TRUE(a.started());
    const SimRun second = dir.run(with(kBase, {"--duration", "1s"}));
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err,
              "float-sim: card image sdcard.img is in use by another run (failed to get its write lock); wait for it, "
              "or add --snapshot\n");
    EXPECT_TRUE(second.out.empty());
    const SimRun snap = dir.run(with(kBase, {"--duration", "1s", "--snapshot"}));
    EXPECT_EQ(snap.status, 2);
    EXPECT_NE(snap.err.find("failed to get its read lock"), std::string::npos) << snap.err;
    EXPECT_EQ(a.stop(c.sig), c.status);
    EXPECT_NE(a.err().find(std::string("of simulated time: ") + c.why + "\n"), std::string::npos) << a.err();
    // The lock goes with the run.
    EXPECT_EQ(dir.run(with(kBase, {"--duration", "1s"})).status, 0);
  }
}

TEST(Tool, EventLogIsJsonLinesAndLeavesTheConsoleAlone) {
  SimDir dir;
  const SimRun plain = dir.run({"--no-card", "--utc", "2021-03-05T14:22:30Z", "--duration", "10s"});
  const SimRun r = dir.run(with(kBase, {"--duration", "10s", "--events", "ev.jsonl"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const SimRun again = dir.run({"--no-card", "--utc", "2021-03-05T14:22:30Z", "--duration", "10s", "--events", "e2"});
  EXPECT_EQ(again.out, plain.out);
  int st = -1;
  const std::string names =
      dir.sh(std::string("python3 ") + CHECK_EVENTS_PY + " ev.jsonl", &st);
  ASSERT_EQ(st, 0) << names;
  // In order, with the CTD's rounds repeating.
  EXPECT_TRUE(std::regex_match(
      names, std::regex("options power_up state_entry gnss_request gnss_reply gnss_time clock_set state_action "
                        "state_action state_exit log_record state_entry log_record gnss_request gnss_reply "
                        "gnss_position state_action( ctd_request ctd_cycle ctd_reply ctd_cycle ctd_sample)+"
                        "( ctd_request( ctd_cycle( ctd_reply( ctd_cycle)?)?)?)? end\n")))
      << names;
  const auto ev = lines(read(dir.file("ev.jsonl")));
  EXPECT_EQ(ev[0], R"({"t": 0.000000000, "event": "options", "args": ["--card", "sdcard.img", "--utc", )"
                   R"("2021-03-05T14:22:30Z", "--duration", "10s", "--events", "ev.jsonl"], "version": "0.1.0"})");
  // The clock as the RTC saw it: counting from its reset value since the
  // firmware started it, then the receiver's time.
  EXPECT_EQ(ev[6], R"({"t": 0.163000000, "event": "clock_set", "old": "2000-01-01T00:00:00.160", )"
                   R"("new": "2021-03-05T14:22:30.000"})");
  EXPECT_EQ(ev[9], R"({"t": 0.224281000, "event": "state_exit", "state": "InitPlatform"})");
  EXPECT_EQ(ev.back(), R"({"t": 10.000000000, "event": "end", "status": 0, "reason": "duration reached", )"
                       R"("log": "/2021Mar05T142230/MXQ001.000", "records": 2, "card_reads": 7, "card_writes": 23})");
}

// Serving ends at --duration when given (here on the wall clock, as served
// instruments are), and names what it has no use for.
TEST(Tool, ServeInstrumentsHonoursDurationAndSaysWhatItIgnores) {
  SimDir dir;
  const SimRun r = dir.run({"--serve-instruments", "--serve-on", "unix:" + dir.path(), "--duration", "200ms", "--card",
                            "x.img", "--events", "e.jsonl", "--gnss", "chatter"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("float-sim: --serve-instruments runs no float: it ignores --card\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("float-sim: stopped serving after 0.200 s\n"), std::string::npos) << r.err;
  EXPECT_EQ(dir.sh("ls"), "e.jsonl\n");  // no card made, sockets gone, the event log written
  // Nobody connected: the chattering receiver's sentences on its wire alone.
  const std::string names = dir.sh(std::string("python3 ") + CHECK_EVENTS_PY + " e.jsonl");
  EXPECT_TRUE(std::regex_match(names, std::regex("options( gnss_reply)* end\n"))) << names;
}

}  // namespace
