// The event log's reading of the firmware's lines: the one table of its
// words, fragment by fragment, and the clock set as the RTC reports it.
#include "sim/float_sim/event_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Watched {
  floatsim::RunWatch w;
  std::vector<std::string> events;
  Watched() {
    EXPECT_EQ(w.open("/dev/null"), "");  // logging: the per-second events are made too
    w.on_emit = [this](const floatsim::JsonLine& j) {
      const std::string t = j.text();
      // Without the time and the line end: every line here is at 0.
      events.push_back(t.substr(std::string("{\"t\": 0.000000000, ").size(), t.size() - 21));
    };
  }
  ~Watched() { w.close(); }
};

struct Case {
  const char* name;
  std::vector<std::string> console;
  std::vector<std::string> events;
};

const std::vector<Case> kCases = {
    {"the first cycle enters the platform state, once",
     {"Logger constructor", "Start state machine cycle: Time Is Not Set", "Start state machine cycle: Time Is Not Set"},
     {R"("event": "state_entry", "state": "InitPlatform")"}},
    {"entries, exits and actions",
     {"InitPlatform action: openLogFiles", "InitPlatform action: readConfigFile", "InitPlatformState running doStateExit()",
      "Running Recovery doStateEntry()", "Recovery next action: moving to finishGetPosition"},
     {R"("event": "state_action", "state": "InitPlatform", "action": "openLogFiles")",
      R"("event": "state_action", "state": "InitPlatform", "action": "readConfigFile")",
      R"("event": "state_exit", "state": "InitPlatform")", R"("event": "state_entry", "state": "Recovery")",
      R"("event": "state_action", "state": "Recovery", "action": "finishGetPosition")"}},
    {"the receiver's replies as the firmware took them, separators and all",
     {"gps1.getTime msg: $PUBX,04,142230.00 ... x\r", "Recovery state gps1.getPosition msg: $PUBX,00,1\r"},
     {R"("event": "gnss_time", "line": "$PUBX,04,142230.00 ... x")",
      R"("event": "gnss_position", "line": "$PUBX,00,1")"}},
    {"a record echoed after the progress fragments",
     {"Directory changed to: /2021Mar05T142230 ... $stmch\t2021-03-05T14:22:30.060\tRecovery\tx\r"},
     {R"("event": "log_record", "record": "$stmch\t2021-03-05T14:22:30.060\tRecovery\tx", "written": true, "fresult": 0)"}},
    {"a failed write: the error before the echo, the state's error after it, one record",
     {"Directory changed to: /D ... **ERROR: in writeLineEng couldn't write eng comment, return: 1",
      "$stmch\tT\tRecovery\tx\r", "", "**ERROR: : Couldn't log state entry return: 1"},
     {R"("event": "card_error", "message": "**ERROR: in writeLineEng couldn't write eng comment, return: 1", )"
      R"("operation": "Logger.writeLineEng", "fresult": 1)",
      R"("event": "log_record", "record": "$stmch\tT\tRecovery\tx", "written": false, "fresult": 1)",
      R"("event": "card_error", "message": "**ERROR: : Couldn't log state entry return: 1", )"
      R"("operation": "StateBase.StdStateEntry", "fresult": 1)"}},
    {"a record that never reached the file: no echo, the state's error",
     {"Directory changed to: /D ... **ERROR: in writeLineEng f_open fileName: MXQ001.000  f_open return: 4",
      "**ERROR: : Couldn't log state exit, return: 4"},
     {R"("event": "card_error", "message": "**ERROR: in writeLineEng f_open fileName: MXQ001.000  f_open return: 4", )"
      R"("operation": "Logger.writeLineEng", "fresult": 4)",
      R"("event": "log_record", "record": null, "written": false, "fresult": 4)",
      R"("event": "card_error", "message": "**ERROR: : Couldn't log state exit, return: 4", )"
      R"("operation": "StateBase.StdStateExit", "fresult": 4)"}},
    {"the configuration file's words are never taken for the firmware's",
     {" readConfigFile File opened /config.txt ... configFile line: a ... **ERROR ... $stmch\tx",
      "configFile line: Running X doStateEntry()"},
     {}},
    {"the CTD's cycles and its sample",
     {"CTD sim msg: \r", "", "CTD sim msg: \r", "S> \r SBE41cp \r   0.10", "S> \r SBE41cp \r    nan"},
     {R"("event": "ctd_cycle")", R"("event": "ctd_cycle")", R"("event": "ctd_sample", "pressure_dbar": 0.1)",
      R"("event": "ctd_sample", "pressure_dbar": null)"}},
    {"errors by the operation that printed them; an unknown one as it is",
     {"**ERROR: opening log files", "\r**Error: invalid GNSS time reply, requesting again", "**ERROR: new words"},
     {R"("event": "card_error", "message": "**ERROR: opening log files", "operation": "InitPlatform.openLogFiles")",
      R"("event": "error", "message": "**Error: invalid GNSS time reply, requesting again", )"
      R"("operation": "InitPlatform.synchTime")",
      R"("event": "card_error", "message": "**ERROR: new words", "operation": null)"}},
};

TEST(EventLog, FirmwareLinesMakeTheirEvents) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Watched w;
    for (const std::string& line : c.console) w.w.console_line(line, 0);
    EXPECT_EQ(w.events, c.events);
  }
}

TEST(EventLog, LogDirectoryAndFileFromTheirFragments) {
  Watched w;
  w.w.console_line(" readConfigFile File opened /config.txt ... configFile line: x", 0);
  EXPECT_EQ(w.w.log_file, "");
  w.w.console_line("Directory created: /2021Mar05T142230 ... Directory changed to: /2021Mar05T142230 ...  File opened "
                   "MXQ001.000 ... Logged eng column names",
                   0);
  w.w.console_line("Closed file", 0);
  EXPECT_EQ(w.w.log_dir, "/2021Mar05T142230");
  EXPECT_EQ(w.w.log_file, "MXQ001.000");
  EXPECT_TRUE(w.w.log_made);
  EXPECT_TRUE(w.events.empty());
}

// The date and then the time: one setting, the calendar before the date's
// write as the old value, the sub-seconds counting down from the prescaler.
TEST(EventLog, ClockSetOnceTheTimeIsWritten) {
  Watched w;
  const sim::Calendar reset{0, 1, 1, 6, 0, 0, 0};
  sim::Calendar dated = reset;
  dated.year = 21;
  dated.month = 3;
  dated.date = 5;
  sim::Calendar set = dated;
  set.hours = 14;
  set.minutes = 22;
  set.seconds = 30;
  w.w.rtc_set(reset, 255 - 41, false, dated, 255 - 41, 255, 0);
  EXPECT_FALSE(w.w.clock_set);
  EXPECT_TRUE(w.events.empty());
  w.w.rtc_set(dated, 255 - 42, true, set, 255, 255, 0);
  EXPECT_TRUE(w.w.clock_set);
  EXPECT_EQ(w.events, (std::vector<std::string>{
                          R"("event": "clock_set", "old": "2000-01-01T00:00:00.160", "new": "2021-03-05T14:22:30.000")"}));
}

}  // namespace
