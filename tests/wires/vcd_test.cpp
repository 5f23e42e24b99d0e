// The trace of a standard run, judged by sigrok's own UART decoder: the
// bytes it decodes on both lines of both links are the bytes the firmware
// sent and the models answered, with no framing error.
#include <regex>

#include <gtest/gtest.h>

#include "system/float_sim_run.h"

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// From the first occurrence of start to the end of its line.
std::string line_from(const std::string& text, const std::string& start) {
  const std::size_t p = text.find(start);
  if (p == std::string::npos) return {};
  return text.substr(p, text.find('\n', p) + 1 - p);
}

TEST(Trace, SigrokDecodesTheBytesBothWaysOnBothLinks) {
  SimDir dir;
  const SimRun run = dir.run({"--card", "card.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "5s", "--vcd",
                              "run.vcd"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto decode = [&](const std::string& link, const std::string& dir_class) {
    return dir.sh("sigrok-cli -I vcd -i run.vcd -P uart:baudrate=9600:data_bits=8:parity=none:stop_bits=1:rx=" +
                  link + "_rx:tx=" + link + "_tx -B uart=" + dir_class + " 2>/dev/null");
  };

  // GNSS: the two polls out, the receiver's two answers back, as the
  // firmware printed them.
  EXPECT_EQ(decode("gnss", "tx"), "$PUBX,04*37\r\n$PUBX,00*33\r\n");
  const std::string time_reply = line_from(run.out, "$PUBX,04,");
  const std::string position_reply = line_from(run.out, "$PUBX,00,");
  ASSERT_FALSE(time_reply.empty());
  ASSERT_FALSE(position_reply.empty());
  EXPECT_EQ(decode("gnss", "rx"), time_reply + position_reply);

  // CTD: "fp\r" for every exchange the firmware made; back, the echo and
  // the sensor's answer to each.
  const std::size_t exchanges = count(run.out, "TX/RX CTD fast pressure");
  ASSERT_GE(exchanges, 2u);
  std::string fps;
  for (std::size_t i = 0; i < exchanges; ++i) fps += "fp\r";
  EXPECT_EQ(decode("ctd", "tx"), fps);
  const std::string answers = decode("ctd", "rx");
  EXPECT_TRUE(std::regex_match(answers, std::regex("(fp\r *-?[0-9]+\\.[0-9][0-9]\r\nS>){" +
                                                   std::to_string(exchanges) + "}")))
      << answers;

  // Every frame whole: no framing or other error anywhere.
  for (const std::string link : {"gnss", "ctd"}) {
    const std::string notes = dir.sh("sigrok-cli -I vcd -i run.vcd -P uart:baudrate=9600:rx=" + link +
                                     "_rx:tx=" + link + "_tx -A uart=rx-warnings:tx-warnings 2>&1");
    EXPECT_EQ(notes, "") << link;
  }
}

// What a trace says of one signal: its value at time 0 and how often it
// rose afterwards.
struct SignalSummary {
  int initial = -1;
  int rises = 0;
};
SignalSummary summarise(const std::string& vcd, const std::string& name) {
  const std::size_t var = vcd.find(" " + name + " $end");
  if (var == std::string::npos) return {};
  const std::size_t id_end = var;
  const std::size_t id_start = vcd.rfind(' ', id_end - 1) + 1;
  const std::string id = vcd.substr(id_start, id_end - id_start);
  SignalSummary s;
  const std::size_t dump = vcd.find("$dumpvars");
  for (const std::string& l : lines(vcd.substr(dump))) {
    if (l.size() != id.size() + 1 || l.compare(1, std::string::npos, id) != 0) continue;
    if (s.initial < 0) s.initial = l[0] - '0';
    else if (l[0] == '1') ++s.rises;
  }
  return s;
}

// The board's own signals in the same file: the detect pin low from the
// start while a card sits in the slot, high without one; the SD bus busy
// with the log's reads and writes; the LEDs dark in a run without a fault.
TEST(Trace, BoardSignalsFollowTheCardAndStayQuietOtherwise) {
  SimDir dir;
  ASSERT_EQ(dir.run({"--card", "card.img", "--utc", "2021-03-05T14:22:30Z", "--duration", "2s", "--vcd", "card.vcd"})
                .status,
            0);
  ASSERT_EQ(dir.run({"--no-card", "--utc", "2021-03-05T14:22:30Z", "--duration", "2s", "--vcd", "empty.vcd"}).status,
            0);
  const std::string with_card = dir.sh("cat card.vcd"), without = dir.sh("cat empty.vcd");
  EXPECT_EQ(summarise(with_card, "sd_detect").initial, 0);
  EXPECT_EQ(summarise(with_card, "sd_detect").rises, 0);
  EXPECT_EQ(summarise(without, "sd_detect").initial, 1);
  EXPECT_GT(summarise(with_card, "sd_active").rises, 4) << "the log's reads and writes";
  EXPECT_EQ(summarise(without, "sd_active").rises, 0);
  for (const char* led : {"led_blue", "led_red"}) {
    EXPECT_EQ(summarise(with_card, led).initial, 0) << led;
    EXPECT_EQ(summarise(with_card, led).rises, 0) << led;
  }
}

}  // namespace
