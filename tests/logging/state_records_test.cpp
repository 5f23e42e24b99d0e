// The standard entry and exit records of a state, through a state that does
// nothing but write them.
#include "StateBase.h"
#include "log_card.h"
#include "sim/periph/rtc_model.h"

namespace logtest {
namespace {

class RecordingState : public StateBase {
 public:
  using StateBase::StateBase;
  void enter() { StdStateEntry(); }
  void leave(bool timedOut) { StdStateExit(timedOut); }
};

const std::string kLogFile = std::string(kRunDir) + "/MXQ001.000";
const std::string kChanged = std::string("Directory changed to: ") + kRunDir + " ... ";

// The log set up for a run whose clock the RTC holds but which was never set
// from the receiver: the directory is dated, the records say so.
void bootWithUnsetClock(LogCard& t) {
  t.cardWith();
  t.boot();
  ASSERT_EQ(t.log.initFatFs(), 0);
  sim::Calendar c;
  c.year = 21;
  c.month = 3;
  c.date = 5;
  c.weekday = 5;
  c.hours = 14;
  c.minutes = 22;
  c.seconds = 33;
  sim::rtc().force(c);
  FRESULT res = FR_DISK_ERR;
  console([&] { res = t.log.openFiles(); });
  ASSERT_EQ(res, FR_OK);
}

TEST_F(LogCard, InitPlatformEntryWritesNoRecord) {
  RecordingState s("InitPlatform", -1);
  // Whatever the state of the log: nothing registered yet ...
  EXPECT_EQ(console([&] { s.enter(); }), "");
  // ... or a working log.
  bootWithUnsetClock(*this);
  EXPECT_EQ(console([&] { s.enter(); }), "");
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n");
}

TEST_F(LogCard, EntryRecordBeforeTheClockIsSet) {
  bootWithUnsetClock(*this);
  RecordingState s("initplatform", -1);  // differs only in case: not the exception
  const std::string rec = "$stmch\tTime Is Not Set\tinitplatform\tRunning StateBase::StdStateEnty()\r\n";
  EXPECT_EQ(console([&] { s.enter(); }), kChanged + rec + "\n");
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n" + rec);
}

struct ExitCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool timedOut;
  const char* word;
};

class ExitRecord : public LogCard, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitRecord, CarriesTheTimestampAndWhetherTheStateTimedOut) {
  cardWith();
  bootWithLog();
  RecordingState s("InitPlatform", -1);  // every state's exit is recorded
  const std::string ts = mcuRealTimeClock::getInstance().getTimestamp().data();
  ASSERT_EQ(ts.rfind("2021-03-05T14:22:33.", 0), 0u) << ts;
  const std::string rec = "$stmch\t" + ts + "\tInitPlatform\tRunning StateBase::StdStateExit() timed out = " +
                          GetParam().word + "\r\n";
  EXPECT_EQ(console([&] { s.leave(GetParam().timedOut); }), kChanged + rec + "\n");
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n" + rec);
}

INSTANTIATE_TEST_SUITE_P(TimedOut, ExitRecord,
                         ::testing::Values(ExitCase{"False", false, "false"}, ExitCase{"True", true, "true"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LostRecordCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const LostRecordCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::function<void(LogCard&)> setUp;
  std::string writerSays;
  int code;
};

class LostRecords : public LogCard, public ::testing::WithParamInterface<LostRecordCase> {};

TEST_P(LostRecords, WriterErrorThenTheStatesLineAndTheRunGoesOn) {
  const LostRecordCase& c = GetParam();
  c.setUp(*this);
  RecordingState s("Recovery", -1);
  const std::string code = std::to_string(c.code);
  const std::string entryLine = "**ERROR: : Couldn't log state entry return: " + code + "\n";
  const std::string exitLine = "**ERROR: : Couldn't log state exit, return: " + code + "\n";
  for (const auto& [out, line] : {std::pair{console([&] { s.enter(); }), entryLine},
                                  std::pair{console([&] { s.leave(false); }), exitLine}}) {
    // The writer's own lines come first (a record that was cut short is still
    // echoed between them), the state's line last.
    EXPECT_EQ(out.rfind(c.writerSays, 0), 0u) << out;
    ASSERT_GE(out.size(), line.size());
    EXPECT_EQ(out.substr(out.size() - line.size()), line) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Situations, LostRecords,
    ::testing::Values(
        LostRecordCase{"NoCard",
                       [](LogCard& t) {
                         t.boot();
                         ASSERT_EQ(t.log.initFatFs(), 0);
                       },
                       "**ERROR: in openFiles f_chdir dir:   f_chmdir return: 3\n", 3},
        LostRecordCase{"NoLogDirectory",
                       [](LogCard& t) {
                         t.cardWith();
                         t.bootRegistered();
                       },
                       "Directory changed to:  ... **ERROR: in writeLineEng f_open fileName:   f_open return: 6\n",
                       6},
        LostRecordCase{"CardFull",
                       [](LogCard& t) {
                         t.cardWith({}, {}, 4096);
                         t.bootWithLog();
                         t.fillCard("/filler");
                         // The log file's cluster is full too.
                         FIL f;
                         ASSERT_EQ(f_open(&f, kLogFile.c_str(), FA_OPEN_APPEND | FA_WRITE), FR_OK);
                         const std::string pad(t.clusterBytes() - 31, 'p');
                         UINT written = 0;
                         ASSERT_EQ(f_write(&f, pad.data(), static_cast<UINT>(pad.size()), &written), FR_OK);
                         ASSERT_EQ(written, pad.size());
                         ASSERT_EQ(f_close(&f), FR_OK);
                       },
                       kChanged + "**ERROR: in writeLineEng couldn't write eng comment, return: 7\n", 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace logtest
