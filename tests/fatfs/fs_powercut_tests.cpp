// Power cuts, swept by the power-loss runner (power_loss.h): each scenario is
// run with the power lost after its write 1, 2, 3, ... to the end, and the
// card judged after every cut. The log writer's session is swept on all three
// FAT types; the other scenarios, which the firmware does not run but the
// file system offers, on FAT12, where a cluster is small and every boundary
// comes soon (and on all three in the long run).
#include <gtest/gtest-spi.h>

#include "power_loss.h"

using namespace fattest;
using powerloss::Expect;

namespace {

// ---------------------------------------------------------------- the log writer's session

const char* kDir = "/2021Mar05T142233";
const char* kFile = "/2021Mar05T142233/MXQ001.000";
const std::string kHeader = "$\tDate\tTime\tState\tComment\t\t\t\t";
constexpr int kAppends = 300;

std::string record(int i) {
  // 60 to 160 bytes, so records straddle sector and cluster ends at varying points.
  std::string r = "$stmch\t2021-03-05\t14:" + std::to_string(10 + i % 50) + ":33.116\trecovery\trec " +
                  std::to_string(i) + "\t";
  r += std::string(static_cast<size_t>(20 + (i * 37) % 101), static_cast<char>('a' + i % 26));
  return r + "\r\n";
}

// One record as writeLineEng adds it: change directory, open for append,
// write, close.
void append_record(Expect& e, const std::string& rec) {
  e.appending(kFile, rec);
  ASSERT_EQ(f_chdir(kDir), FR_OK);
  ASSERT_EQ(write_file("MXQ001.000", rec, FA_OPEN_APPEND | FA_WRITE), FR_OK);
  e.file(kFile, e.text(kFile) + rec);
}

// The session as the firmware runs it: make the run's directory, create the
// log file with its header, then hundreds of appends of log-sized records
// that cross sector and cluster boundaries.
void log_session(Expect& e) {
  e.making_dir(kDir);
  ASSERT_EQ(f_mkdir(kDir), FR_OK);
  e.dir(kDir);
  append_record(e, kHeader);
  for (int i = 0; i < kAppends; i++) append_record(e, record(i));
}

// The firmware's next run on the cut card: its directory may be there or
// not, and the log goes on where the card left it.
void next_run(Expect& e) {
  e.making_dir(kDir);
  const FRESULT r = f_mkdir(kDir);
  ASSERT_TRUE(r == FR_OK || r == FR_EXIST) << r;
  e.dir(kDir);
  for (int k = 0; k < 4; k++) append_record(e, "after the cut " + std::to_string(k) + std::string(90, '+') + "\r\n");
}

class LogSession : public ::testing::TestWithParam<powerloss::Volume> {};

TEST_P(LogSession, EveryCommittedRecordSurvivesEveryCut) {
  // The recovery cut after each of its writes at every tenth cut: the long
  // run (tests/fatfs/powerloss-long.sh) does it at every one.
  powerloss::Options o;
  o.branch_every = 10;
  const auto rep = powerloss::sweep(GetParam(), {log_session, nullptr, next_run}, o);
  EXPECT_GT(rep.writes, 500u);
}

INSTANTIATE_TEST_SUITE_P(Types, LogSession,
                         ::testing::Values(powerloss::kFat12, powerloss::kFat16, powerloss::kFat32),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- other scenarios

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// A log kept open, each record made durable with f_sync rather than a close.
void synced_log(Expect& e) {
  const std::string path = "/synced.log";
  FIL f;
  e.appending(path, "");
  ASSERT_EQ(f_open(&f, path.c_str(), FA_OPEN_APPEND | FA_WRITE), FR_OK);
  for (int i = 0; i < 40; i++) {
    const std::string rec = record(i * 7);
    e.appending(path, rec);
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, rec.data(), static_cast<UINT>(rec.size()), &bw), FR_OK);
    ASSERT_EQ(bw, rec.size());
    ASSERT_EQ(f_sync(&f), FR_OK);
    e.file(path, e.text(path) + rec);
  }
  ASSERT_EQ(f_close(&f), FR_OK);
}

// Directories made and files created in them, with long names, until a
// directory grows past its first cluster.
void mkdir_and_create(Expect& e) {
  for (const char* d : {"/Profiles", "/Profiles/Deep ones"}) {
    e.making_dir(d);
    ASSERT_EQ(f_mkdir(d), FR_OK);
    e.dir(d);
  }
  for (int i = 0; i < 26; i++) {
    const std::string path = "/Profiles/Profile number " + std::to_string(i) + ".txt";
    const std::string text = "profile " + std::to_string(i) + "\r\n" + std::string(static_cast<size_t>(i * 40), 'p');
    e.writing(path, text);
    ASSERT_EQ(write_file(path.c_str(), text, FA_CREATE_NEW | FA_WRITE), FR_OK);
    e.file(path, text);
  }
  const std::string deep = "/Profiles/Deep ones/last.bin";
  e.writing(deep, pattern(3000, 4));
  ASSERT_EQ(write_file(deep.c_str(), pattern(3000, 4)), FR_OK);
  e.file(deep, pattern(3000, 4));
}

// Files on the card before: some to remove, one to replace.
void old_files(Expect&) {
  ASSERT_EQ(f_mkdir("/old"), FR_OK);
  ASSERT_EQ(write_file("/old/a.bin", pattern(5000, 1)), FR_OK);
  ASSERT_EQ(write_file("/old/b.bin", pattern(300, 2)), FR_OK);
  ASSERT_EQ(write_file("/keep.bin", pattern(7000, 3)), FR_OK);
  ASSERT_EQ(write_file("/replace.txt", pattern(9000, 5)), FR_OK);
}

// Unlinking files and their directory, replacing a file with a shorter one,
// and a new file in the clusters they gave back.
void unlink_and_replace(Expect& e) {
  for (const char* p : {"/old/a.bin", "/old/b.bin", "/old"}) {
    e.removing(p);
    ASSERT_EQ(f_unlink(p), FR_OK);
    e.gone(p);
  }
  const std::string shorter = pattern(1500, 6);
  e.writing("/replace.txt", shorter);
  ASSERT_EQ(write_file("/replace.txt", shorter), FR_OK);
  e.file("/replace.txt", shorter);
  const std::string fresh = pattern(11000, 7);
  e.writing("/fresh.bin", fresh);
  ASSERT_EQ(write_file("/fresh.bin", fresh, FA_CREATE_NEW | FA_WRITE), FR_OK);
  e.file("/fresh.bin", fresh);
}

// Multi-sector writes, aligned and not, so cuts fall between the sectors of
// one write.
void large_writes(Expect& e) {
  const std::string path = "/big.bin";
  const std::string data = pattern(20000, 1);
  FIL f;
  e.appending(path, "");
  ASSERT_EQ(f_open(&f, path.c_str(), FA_CREATE_NEW | FA_WRITE), FR_OK);
  size_t pos = 0;
  for (size_t step : {1u, 700u, 3000u, 13u, 512u, 5000u, 10774u}) {
    e.appending(path, data.substr(pos, step));
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, data.data() + pos, static_cast<UINT>(step), &bw), FR_OK);
    ASSERT_EQ(bw, step);
    pos += step;
  }
  ASSERT_EQ(f_close(&f), FR_OK);
  e.file(path, data);
}

TEST(PowerLoss, SyncedLog) { powerloss::sweep_each(powerloss::kFat12, {synced_log}); }
TEST(PowerLoss, MkdirAndCreate) { powerloss::sweep_each(powerloss::kFat12, {mkdir_and_create}); }
TEST(PowerLoss, UnlinkAndReplace) { powerloss::sweep_each(powerloss::kFat12, {unlink_and_replace, old_files}); }
TEST(PowerLoss, LargeWrites) { powerloss::sweep_each(powerloss::kFat12, {large_writes}); }

// ---------------------------------------------------------------- the runner itself

struct JudgeCase {
  const char* name;
  std::function<void(Expect&)> account;
  Expect::Tree tree;
  bool allowed;
};
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

Expect::Node text(const std::string& t) { return Expect::Node{false, t}; }
const Expect::Node kDirNode{true, ""};

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, WhatACutMayLeave) {
  Expect e;
  GetParam().account(e);
  const std::string why = e.judge(GetParam().tree);
  EXPECT_EQ(why.empty(), GetParam().allowed) << why;
}

const auto committed_abc = [](Expect& e) { e.file("/f", "abc"); };
const auto appending_xyz = [](Expect& e) {
  e.file("/f", "abc");
  e.appending("/f", "xy");
  e.appending("/f", "z");
};
const auto replacing = [](Expect& e) {
  e.file("/f", "old");
  e.writing("/f", "new");
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Judge,
    ::testing::Values(JudgeCase{"CommittedIsThere", committed_abc, {{"/f", text("abc")}}, true},
                      JudgeCase{"CommittedCutShort", committed_abc, {{"/f", text("ab")}}, false},
                      JudgeCase{"CommittedMissing", committed_abc, {}, false},
                      JudgeCase{"AFileFromNowhere", committed_abc, {{"/f", text("abc")}, {"/g", text("")}}, false},
                      JudgeCase{"ADirectoryForAFile", committed_abc, {{"/f", kDirNode}}, false},
                      JudgeCase{"AppendNotBegun", appending_xyz, {{"/f", text("abc")}}, true},
                      JudgeCase{"AppendHalfDone", appending_xyz, {{"/f", text("abcxy")}}, true},
                      JudgeCase{"AppendDone", appending_xyz, {{"/f", text("abcxyz")}}, true},
                      JudgeCase{"AppendLostCommitted", appending_xyz, {{"/f", text("ab")}}, false},
                      JudgeCase{"AppendWrongBytes", appending_xyz, {{"/f", text("abcxq")}}, false},
                      JudgeCase{"AppendTooLong", appending_xyz, {{"/f", text("abcxyzz")}}, false},
                      JudgeCase{"ReplaceNotBegun", replacing, {{"/f", text("old")}}, true},
                      JudgeCase{"ReplaceTruncated", replacing, {{"/f", text("")}}, true},
                      JudgeCase{"ReplaceHalfDone", replacing, {{"/f", text("ne")}}, true},
                      JudgeCase{"ReplaceMixed", replacing, {{"/f", text("olw")}}, false},
                      JudgeCase{"ReplaceGone", replacing, {}, false},
                      JudgeCase{"CreateNotBegun", [](Expect& e) { e.writing("/f", "t"); }, {}, true},
                      JudgeCase{"RemoveNotBegun", [](Expect& e) { e.file("/f", "a"); e.removing("/f"); },
                                {{"/f", text("a")}}, true},
                      JudgeCase{"RemoveDone", [](Expect& e) { e.file("/f", "a"); e.removing("/f"); }, {}, true},
                      JudgeCase{"RemovedComesBack", [](Expect& e) { e.gone("/f"); }, {{"/f", text("a")}}, false},
                      JudgeCase{"MkdirNotBegun", [](Expect& e) { e.making_dir("/d"); }, {}, true},
                      JudgeCase{"MkdirDone", [](Expect& e) { e.making_dir("/d"); }, {{"/d", kDirNode}}, true},
                      JudgeCase{"MkdirGivesAFile", [](Expect& e) { e.making_dir("/d"); }, {{"/d", text("")}}, false}),
    [](const auto& i) { return std::string(i.param.name); });

// A scenario that claims its file before writing it is caught at the first
// cut that leaves the file short.
void claims_too_early(Expect& e) {
  const std::string t(3000, 'x');
  e.file("/early.txt", t);
  ASSERT_EQ(write_file("/early.txt", t), FR_OK);
}

TEST(PowerLossRunner, CatchesACommitClaimedBeforeItsWrites) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    powerloss::Options o;
    o.fsck = false;
    o.branch_every = 0;
    powerloss::sweep(powerloss::kFat12, {claims_too_early}, o);
  }
  ASSERT_GT(failures.size(), 0);
  const std::string first = failures.GetTestPartResult(0).message();
  EXPECT_NE(first.find("Fat12, cut after write 1 of "), std::string::npos) << first;
  EXPECT_NE(first.find("/early.txt: found a file of 0 bytes; allowed: a file of 3000 bytes"), std::string::npos) << first;
}

}  // namespace
