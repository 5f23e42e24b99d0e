// The engineering log writer on a simulated card: the header and spacers,
// records appended and echoed, and what each failure prints and returns.
#include <cstring>

#include "log_card.h"
#include "sim/periph/sdcard.h"

namespace logtest {
namespace {

const std::string kLogFile = std::string(kRunDir) + "/MXQ001.000";
const std::string kChanged = std::string("Directory changed to: ") + kRunDir + " ... ";

struct HeaderCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool registerCtd;  // give the ctd1 block two columns first
  std::string header;
  std::string spacers[4];
};

class HeaderAndSpacers : public LogCard, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderAndSpacers, BuiltFromTheBlockNamesAndWrittenAsTheFirstLine) {
  const HeaderCase& c = GetParam();
  cardWith();
  bootRegistered();
  if (c.registerCtd) log.regEngColNames(Logger::ctd1, "ctdP\tctdT");
  FRESULT res = FR_OK;
  console([&] { res = log.openFiles(); });
  ASSERT_EQ(res, FR_OK);

  EXPECT_EQ(LoggerTestPeer::header(log), c.header);
  for (int b = 0; b < Logger::numColNameBlocks; b++) EXPECT_EQ(LoggerTestPeer::spacer(log, b), c.spacers[b]) << b;
  EXPECT_EQ(onCard(kLogFile), c.header + "\r\n");
  // Built on the copy that ran openFiles only.
  EXPECT_EQ(LoggerTestPeer::header(Logger::getInstance()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeaderAndSpacers,
    ::testing::Values(
        HeaderCase{"Default", false, kHeader, {"", "\t\t\t\t\t", "\t\t\t\t\t\t", "\t\t\t\t\t\t\t"}},
        HeaderCase{"CtdColumnsRegistered",
                   true,
                   "$\tDate\tTime\tState\tComment\tctdP\tctdT\t\t\t",
                   {"", "\t\t\t\t\t", "\t\t\t\t\t\t\t", "\t\t\t\t\t\t\t\t"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogCard, RecordsAreAppendedInOrderAndEchoed) {
  cardWith();
  bootWithLog();
  const std::string first = "$stmch\tone\tRecovery\tfirst\r\n";
  const std::string second = "$stmch\ttwo\tRecovery\tsecond\r\n";
  FRESULT res = FR_DISK_ERR;

  EXPECT_EQ(console([&] { res = log.writeLineEng(first, 0, 1); }), kChanged + first + "\n");
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n" + first);  // on the card once the call returns

  EXPECT_EQ(console([&] { res = log.writeLineEng(second, 0, 1); }), kChanged + second + "\n");
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n" + first + second);
}

struct EchoCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  int8_t debug;
  bool echoed;
};

class EchoThreshold : public LogCard, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoThreshold, EchoesWhenDebugReachesTheThreshold) {
  cardWith();
  bootWithLog();
  const std::string rec = "$stmch\tx\tRecovery\trecord\r\n";
  FRESULT res = FR_DISK_ERR;
  std::string out = console([&] {
    res = log.writeLineEng(rec, 0, GetParam().debug);
    std::cout << "next";  // runs on where the writer left the line
  });
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(out, kChanged + (GetParam().echoed ? rec + "\n" : std::string()) + "next");
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n" + rec);
}

INSTANTIATE_TEST_SUITE_P(Debug, EchoThreshold,
                         ::testing::Values(EchoCase{"One", 1, true}, EchoCase{"AtThreshold", -1, true},
                                           EchoCase{"Max", 127, true}, EchoCase{"BelowThreshold", -2, false},
                                           EchoCase{"Min", -128, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogCard, EmptyRecordLeavesTheFileAsItWasAndEchoesALineEnd) {
  cardWith();
  bootWithLog();
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.writeLineEng("", 0, 1); }), kChanged + "\n");
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n");
}

TEST_F(LogCard, EmptyRecordCreatesAMissingLogFileEmpty) {
  cardWith({kRunDir});
  bootRegistered();
  std::strcpy(ProfileFilesDirName, kRunDir);
  std::strcpy(engFileName, "MXQ001.000");
  FRESULT res = FR_DISK_ERR;
  console([&] { res = log.writeLineEng("", 0, 1); });
  EXPECT_EQ(res, FR_OK);
  bool exists = false;
  EXPECT_EQ(onCard(kLogFile, &exists), "");
  EXPECT_TRUE(exists);
}

// Every case: what is in place, then what the writer prints and returns.
struct FailureCase {
  // Shown by name in the test list and in failures.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::function<void(LogCard&)> setUp;
  std::string printed;
  FRESULT result;
};

class WriterFailures : public LogCard, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriterFailures, PrintsTheStepsMessageAndReturnsItsCode) {
  const FailureCase& c = GetParam();
  c.setUp(*this);
  FRESULT res = FR_OK;
  const std::string rec = "$stmch\tx\tRecovery\trecord\r\n";
  EXPECT_EQ(console([&] { res = log.writeLineEng(rec, 0, 1); }), c.printed);
  EXPECT_EQ(res, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, WriterFailures,
    ::testing::Values(
        FailureCase{"VolumeNotRegistered",
                    [](LogCard& t) {
                      t.cardWith();
                      t.boot();
                    },
                    "**ERROR: in openFiles f_chdir dir:   f_chmdir return: 12\n", FR_NOT_ENABLED},
        FailureCase{"NamesNotSet",
                    [](LogCard& t) {
                      t.cardWith();
                      t.bootRegistered();
                    },
                    "Directory changed to:  ... **ERROR: in writeLineEng f_open fileName:   f_open return: 6\n",
                    FR_INVALID_NAME},
        FailureCase{"DirectoryMissing",
                    [](LogCard& t) {
                      t.cardWith();
                      t.bootRegistered();
                      std::strcpy(ProfileFilesDirName, kRunDir);
                      std::strcpy(engFileName, "MXQ001.000");
                    },
                    "**ERROR: in openFiles f_chdir dir: /2021Mar05T142233  f_chmdir return: 5\n", FR_NO_PATH},
        FailureCase{"NoCard",
                    [](LogCard& t) {
                      t.bootRegistered();
                      std::strcpy(ProfileFilesDirName, kRunDir);
                      std::strcpy(engFileName, "MXQ001.000");
                    },
                    "**ERROR: in openFiles f_chdir dir: /2021Mar05T142233  f_chmdir return: 3\n", FR_NOT_READY},
        FailureCase{"CardRefusesWrites",
                    [](LogCard& t) {
                      t.cardWith();
                      t.bootWithLog();
                      sim::sdcard().update_faults([](sim::SdFaults& f) { f.write_errors_from = 0; });
                    },
                    kChanged + "**ERROR: in writeLineEng f_close: 1\n", FR_DISK_ERR}),
    [](const auto& info) { return std::string(info.param.name); });

// On a full card the file system writes what fits and still says FR_OK: the
// writer counts that as a failure to log.
TEST_F(LogCard, ShortWriteOnAFullCardIsReportedAsDenied) {
  cardWith({}, {}, 4096);
  bootWithLog();
  fillCard("/filler");
  const std::string rec(clusterBytes(), 'r');  // more than the log file's cluster has left
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.writeLineEng(rec, 0, 1); }),
            kChanged + "**ERROR: in writeLineEng couldn't write eng comment, return: 7\n" + rec + "\n");
  EXPECT_EQ(res, FR_DENIED);
  // What fitted is on the card: the rest of the cluster after the header.
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n" + rec.substr(0, clusterBytes() - 31));
}

// A write that the card refuses part-way fails f_write; the close then
// succeeds, and the record still counts as not logged.
TEST_F(LogCard, FailedWriteIsReturnedEvenWhenTheCloseSucceeds) {
  cardWith();
  bootWithLog();
  // The log file's first sector takes writes; the sectors after it (the rest
  // of its cluster, the free clusters above) do not.
  FIL f;
  ASSERT_EQ(f_open(&f, kLogFile.c_str(), FA_READ), FR_OK);
  ASSERT_EQ(f_lseek(&f, 31), FR_OK);
  const LBA_t first = SDFatFs.database + (f.clust - 2) * SDFatFs.csize;
  ASSERT_EQ(f_close(&f), FR_OK);
  sim::sdcard().update_faults([&](sim::SdFaults& f) { f.full_at = first + 1; });

  const std::string rec(3 * 512, 'w');
  FRESULT res = FR_OK;
  const std::string out = console([&] { res = log.writeLineEng(rec, 0, 1); });
  EXPECT_EQ(out, kChanged + "**ERROR: in writeLineEng couldn't write eng comment, return: 1\n" + rec + "\n");
  EXPECT_EQ(res, FR_DISK_ERR);
}

TEST_F(LogCard, InitFatFsRegistersTheVolumeOnce) {
  cardWith();
  boot();
  EXPECT_EQ(console([&] { EXPECT_EQ(log.initFatFs(), 0); }), "");
  Logger other(Logger::getInstance());
  EXPECT_EQ(console([&] { EXPECT_EQ(other.initFatFs(), 255); }), "**ERROR: Couldn't link FATFS Driver return: 1\n");
  // The first registration stays in force.
  setClock(dateTime(2021, 3, 5, 14, 22, 33));
  FRESULT res = FR_DISK_ERR;
  console([&] { res = log.openFiles(); });
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n");
}

TEST_F(LogCard, FirstOpenFilesOnAnEmptyCardMakesTheDatedDirectoryAndLogFile) {
  cardWith();
  bootRegistered();
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.openFiles(); }),
            "Current working directory: /\n"
            "Directory created: /2021Mar05T142233 ... Directory changed to: /2021Mar05T142233 ...  File opened "
            "MXQ001.000 ... Logged eng column names\n"
            " and checkFiles() stub need to be completed\n"
            "Closed file\n");
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(namesOnCard("/"), std::vector<std::string>{"2021Mar05T142233"});
  EXPECT_EQ(namesOnCard(kRunDir), std::vector<std::string>{"MXQ001.000"});
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n");
  EXPECT_EQ(kHeader.size(), 29u);
  EXPECT_EQ(onCard(kLogFile).size(), 31u);
  EXPECT_STREQ(ProfileFilesDirName, kRunDir);
  EXPECT_STREQ(engFileName, "MXQ001.000");
  char cwd[32] = {};
  EXPECT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, kRunDir);
}

TEST_F(LogCard, DirectoryNameFollowsTheClock) {
  cardWith();
  bootRegistered();
  setClock(dateTime(2024, 12, 1, 0, 0, 9));
  FRESULT res = FR_DISK_ERR;
  console([&] { res = log.openFiles(); });
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(namesOnCard("/"), std::vector<std::string>{"2024Dec01T000009"});
}

TEST_F(LogCard, SecondOpenFilesInTheSameSecondFindsTheDirectory) {
  cardWith();
  bootWithLog();
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.openFiles(); }),
            "Current working directory: /2021Mar05T142233\n"
            "**ERROR: in openFiles f_mkdir dir: /2021Mar05T142233  f_mkmdir return: 8\n");
  EXPECT_EQ(res, FR_EXIST);
  EXPECT_EQ(onCard(kLogFile), kHeader + "\r\n");
}

TEST_F(LogCard, OpenFilesWithoutACardFailsAtTheDirectory) {
  bootRegistered();
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.openFiles(); }),
            "Current working directory: \n"
            "**ERROR: in openFiles f_mkdir dir: /2021Mar05T142233  f_mkmdir return: 3\n");
  EXPECT_EQ(res, FR_NOT_READY);
}

TEST_F(LogCard, OpenFilesWithoutRegistrationFailsWithNotEnabled) {
  cardWith();
  boot();
  setClock(dateTime(2021, 3, 5, 14, 22, 33));
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.openFiles(); }),
            "Current working directory: \n"
            "**ERROR: in openFiles f_mkdir dir: /2021Mar05T142233  f_mkmdir return: 12\n");
  EXPECT_EQ(res, FR_NOT_ENABLED);
}

TEST_F(LogCard, LaterProfileUsesTheRunsDirectoryAndItsOwnFile) {
  cardWith();
  bootWithLog();
  profileNum = 1;
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.openFiles(); }),
            "Current working directory: /2021Mar05T142233\n"
            "Directory changed to: /2021Mar05T142233 ...  File opened MXQ001.001 ... Logged eng column names\n"
            " and checkFiles() stub need to be completed\n"
            "Closed file\n"
            "TODO Create non .eng files \n");
  EXPECT_EQ(res, FR_OK);
  EXPECT_EQ(namesOnCard(kRunDir), (std::vector<std::string>{"MXQ001.000", "MXQ001.001"}));
  EXPECT_EQ(onCard(std::string(kRunDir) + "/MXQ001.001"), kHeader + "\r\n");
}

// The header cannot be written: openFiles reports it and closes the file, so
// the log file is not locked against the records that follow.
TEST_F(LogCard, HeaderThatDoesNotFitFailsAndLeavesNothingOpen) {
  cardWith({kRunDir}, {}, 4096);
  bootRegistered();
  const std::string file = std::string(kRunDir) + "/MXQ001.001";
  fillCard(file.c_str());  // full, and the file ends on a cluster boundary
  setClock(dateTime(2021, 3, 5, 14, 22, 33));  // filling took seconds
  profileNum = 1;
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = log.openFiles(); }),
            "Current working directory: /\n"
            "Directory changed to: /2021Mar05T142233 ...  File opened MXQ001.001 ... "
            "**ERROR: Couldn't log eng column names, return: 7\n"
            "**ERROR: in openFiles logEngColNames: 7\n");
  EXPECT_EQ(res, FR_DENIED);

  FIL a, b;
  EXPECT_EQ(f_open(&a, file.c_str(), FA_OPEN_APPEND | FA_WRITE), FR_OK);
  EXPECT_EQ(f_open(&b, "/other", FA_OPEN_ALWAYS | FA_READ), FR_OK);  // both share entries free
  f_close(&a);
  f_close(&b);
}

TEST_F(LogCard, CdProfilesDirReturnsToTheLogDirectory) {
  cardWith();
  bootWithLog();
  ASSERT_EQ(f_chdir("/"), FR_OK);
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = log.cdProfilesDir(); }), "");
  EXPECT_EQ(res, FR_OK);
  char cwd[32] = {};
  f_getcwd(cwd, sizeof cwd);
  EXPECT_STREQ(cwd, kRunDir);

  std::strcpy(ProfileFilesDirName, "/gone");
  EXPECT_EQ(console([&] { res = log.cdProfilesDir(); }),
            "**ERROR: in cdProfilesDir f_chdir dir: /gone  f_chdir return: 5\n");
  EXPECT_EQ(res, FR_NO_PATH);
}

TEST_F(LogCard, CloseFilesClosesALogFileLeftOpenAndIsQuietOtherwise) {
  cardWith();
  bootWithLog();
  EXPECT_EQ(console([&] { log.closeFiles(); }), "");
  ASSERT_EQ(f_open(&EngFile, kLogFile.c_str(), FA_OPEN_APPEND | FA_WRITE), FR_OK);
  EXPECT_EQ(console([&] { log.closeFiles(); }), "");
  FIL f;
  EXPECT_EQ(f_open(&f, kLogFile.c_str(), FA_OPEN_APPEND | FA_WRITE), FR_OK);
  f_close(&f);
}

TEST_F(LogCard, FormatDriveLeavesAnEmptyVolumeFromAnyDirectory) {
  cardWith({"/a", "/a/b", "/a/b/c", "/a/b/c/d", "/e"},
           {{"/config.txt", "x"}, {"/a/b/c/d/deep.txt", "y"}, {"/a/b/f.txt", "z"}});
  bootWithLog();  // the current directory is the log directory
  FRESULT res = FR_DISK_ERR;
  EXPECT_EQ(console([&] { res = LoggerTestPeer::formatDrive(log); }), "Drive formatted\n");
  EXPECT_EQ(res, FR_OK);
  EXPECT_TRUE(namesOnCard("/").empty());
  // The volume takes new files as before.
  FIL f;
  EXPECT_EQ(f_open(&f, "/new.txt", FA_CREATE_NEW | FA_WRITE), FR_OK);
  EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(LogCard, FormatDriveStopsAtAFileItCannotRemove) {
  cardWith({"/a"}, {{"/a/kept.txt", "k"}});
  bootRegistered();
  FIL f;
  ASSERT_EQ(f_open(&f, "/a/kept.txt", FA_WRITE), FR_OK);  // open for writing: locked
  FRESULT res = FR_OK;
  EXPECT_EQ(console([&] { res = LoggerTestPeer::formatDrive(log); }),
            "**ERROR: in formatDrive path: /a/kept.txt  return: 16\n");
  EXPECT_EQ(res, FR_LOCKED);
  f_close(&f);
  EXPECT_EQ(onCard("/a/kept.txt"), "k");
}

}  // namespace
}  // namespace logtest
