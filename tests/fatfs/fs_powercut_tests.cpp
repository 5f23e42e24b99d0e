// Power cuts, swept: the log writer's session (make the run's directory,
// create the log file with its header, then hundreds of appends of log-sized
// records that cross sector and cluster boundaries) is re-run with the power
// lost after write 1, 2, 3, ... to the end. After each cut the card is
// mounted again: every record whose close returned FR_OK must be there byte
// for byte, and appending must go on. fsck.fat may report only what an
// interrupted FAT update leaves, and its repair must keep every committed
// record.
// Every cut point gets both the mount-and-check and fsck.fat.
#include "fat_test_util.h"

using namespace fattest;

namespace {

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

struct Outcome {
  bool dir_made = false;
  bool header = false;  // the header's close returned FR_OK
  int committed = 0;    // records whose close returned FR_OK
};

// The session as the firmware runs it; stops as soon as the card has lost
// power (the board would be dead from then on).
Outcome run_session(card::RamDisk& disk) {
  Outcome o;
  FATFS fs{};
  EXPECT_EQ(f_mount(&fs, "0:/", 0), FR_OK);
  FRESULT r = f_mkdir(kDir);
  if (disk.cut()) return o;
  EXPECT_EQ(r, FR_OK);
  o.dir_made = true;
  FIL f;
  r = f_chdir(kDir);
  if (r == FR_OK) r = f_open(&f, "MXQ001.000", FA_OPEN_APPEND | FA_WRITE);
  if (disk.cut()) return o;
  EXPECT_EQ(r, FR_OK);
  UINT bw;
  f_write(&f, kHeader.data(), static_cast<UINT>(kHeader.size()), &bw);
  r = f_close(&f);
  if (disk.cut()) return o;
  EXPECT_EQ(r, FR_OK);
  o.header = true;
  for (int i = 0; i < kAppends; i++) {
    const std::string rec = record(i);
    r = f_chdir(kDir);
    if (r == FR_OK) r = f_open(&f, "MXQ001.000", FA_OPEN_APPEND | FA_WRITE);
    if (r == FR_OK) {
      f_write(&f, rec.data(), static_cast<UINT>(rec.size()), &bw);
      r = f_close(&f);
    }
    if (disk.cut()) return o;
    EXPECT_EQ(r, FR_OK) << i;
    o.committed = i + 1;
  }
  f_mount(nullptr, "", 0);
  return o;
}

std::string full_log(int n) {
  std::string s = kHeader;
  for (int i = 0; i < n; i++) s += record(i);
  return s;
}

// The log as committed (header and committed records) must open the file;
// anything after it must continue the session's text (a record whose entry
// reached the card before the cut).
void check_log(const std::string& got, const Outcome& o, const std::string& where) {
  const std::string must = o.header ? full_log(o.committed) : "";
  const std::string may = full_log(o.committed + 1);
  ASSERT_GE(got.size(), must.size()) << where;
  ASSERT_LE(got.size(), may.size()) << where;
  ASSERT_TRUE(got == may.substr(0, got.size())) << where;
}

// Glob-like match: '#' is a run of digits, '*' anything.
bool like(const char* s, const char* p) {
  for (; *p; p++) {
    if (*p == '*') {
      for (const char* t = s; ; t++) {
        if (like(t, p + 1)) return true;
        if (!*t) return false;
      }
    }
    if (*p == '#') {
      if (!(*s >= '0' && *s <= '9')) return false;
      while (*s >= '0' && *s <= '9') s++;
      continue;
    }
    if (*s++ != *p) return false;
  }
  return *s == 0;
}

// What an interrupted FAT or FSInfo update may leave, as fsck.fat words it.
bool allowed_finding(std::string l) {
  while (!l.empty() && (l[0] == ' ' || l[0] == '\t')) l.erase(0, 1);
  static const char* const ok[] = {
      "/*",  // the path a following remark is about
      "File size is # bytes, cluster chain length is > # bytes.",
      "Truncating file to # bytes.",
      "FATs differ but appear to be intact.",
      "Using first FAT.",
      "Free cluster summary wrong (# vs. really #)",
      "Auto-correcting.",
      "Leaving it.",
      "Leaving it",
      "Reclaimed # unused cluster* (# bytes*).",
      "Leaving filesystem unchanged.",
      "Performing changes.",
      "Contains a free cluster (#). Assuming EOF.",
  };
  for (const char* p : ok)
    if (like(l.c_str(), p)) return true;
  return false;
}

struct SweepCase {
  const char* name;
  card::FatType type;
  uint32_t sectors;
  uint8_t spc;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class PowerCut : public ::testing::TestWithParam<SweepCase> {};

TEST_P(PowerCut, EveryCommittedRecordSurvivesEveryCut) {
  const SweepCase& sc = GetParam();
  card::RamDisk base(sc.sectors);
  card::FormatOptions fo;
  fo.type = sc.type;
  fo.sectors_per_cluster = sc.spc;
  ASSERT_TRUE(card::format(base, fo, {{"config.txt", "mission=sweep\r\n"}}));
  char path[4];
  ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);

  // The whole session once, to count its writes.
  uint64_t total;
  {
    card::RamDisk disk = base;
    card::attach(&disk);
    const uint64_t w0 = disk.writes;
    Outcome o = run_session(disk);
    ASSERT_EQ(o.committed, kAppends);
    total = disk.writes - w0;
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:/", 0), FR_OK);
    std::string got;
    ASSERT_EQ(read_file(kFile, &got), FR_OK);
    ASSERT_TRUE(got == full_log(kAppends));
    f_mount(nullptr, "", 0);
  }
  ASSERT_GT(total, 500u);

  const std::string img = temp_path("cut.img");
  int fsck_runs = 0, with_findings = 0;
  for (uint64_t n = 1; n < total; n++) {
    const std::string where = "cut after write " + std::to_string(n);
    card::RamDisk disk = base;
    card::attach(&disk);
    disk.power_cut_after(n);
    const Outcome o = run_session(disk);
    ASSERT_TRUE(disk.cut()) << where;
    f_mount(nullptr, "", 0);
    disk.restore_power();
    const card::RamDisk cut_state = disk;

    // Power back: mount afresh and check.
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:/", 0), FR_OK);
    std::string got;
    FRESULT r = read_file(kFile, &got);
    if (o.header) {
      ASSERT_EQ(r, FR_OK) << where;
    } else {
      ASSERT_TRUE(r == FR_OK || r == FR_NO_FILE || r == FR_NO_PATH) << where << " " << r;
    }
    check_log(got, o, where);

    // Go on: the firmware's next run appends to the same log.
    r = f_mkdir(kDir);
    ASSERT_TRUE(r == FR_OK || r == FR_EXIST) << where;
    std::string more;
    for (int k = 0; k < 4; k++) {
      const std::string rec = "after the cut " + std::to_string(k) + std::string(90, '+') + "\r\n";
      more += rec;
      ASSERT_EQ(f_chdir(kDir), FR_OK) << where;
      ASSERT_EQ(write_file("MXQ001.000", rec, FA_OPEN_APPEND | FA_WRITE), FR_OK) << where;
    }
    std::string after;
    ASSERT_EQ(read_file(kFile, &after), FR_OK) << where;
    ASSERT_TRUE(after == got + more) << where;
    f_mount(nullptr, "", 0);

    // The PC's view of the card as the cut left it.
    ASSERT_TRUE(cut_state.save(img));
    std::string report;
    const auto findings = fsck_findings(img, &report);
    fsck_runs++;
    for (const auto& l : findings) ASSERT_TRUE(allowed_finding(l)) << where << ":\n" << report;
    if (findings.empty()) continue;
    with_findings++;
    std::string out;
    run("fsck.fat -a '" + img + "'", &out);
    EXPECT_TRUE(fsck_findings(img, &report).empty()) << where << " after repair:\n" << report;
    card::RamDisk repaired(sc.sectors);
    ASSERT_TRUE(repaired.load(img));
    card::attach(&repaired);
    FATFS fs2{};
    ASSERT_EQ(f_mount(&fs2, "0:/", 0), FR_OK);
    std::string rep;
    r = read_file(kFile, &rep);
    if (o.header) {
      ASSERT_EQ(r, FR_OK) << where << " after repair";
    }
    check_log(rep, o, where + " after repair");
    f_mount(nullptr, "", 0);
  }
  std::remove(img.c_str());
  card::attach(nullptr);
  FATFS_UnLinkDriver(path);
  std::printf("%s: %llu cut points, fsck.fat on %d of them, %d with findings (all allowed)\n", sc.name,
              static_cast<unsigned long long>(total - 1), fsck_runs, with_findings);
}

INSTANTIATE_TEST_SUITE_P(Types, PowerCut,
                         ::testing::Values(SweepCase{"Fat12", card::FatType::Fat12, 4000, 4},
                                           SweepCase{"Fat16", card::FatType::Fat16, 12000, 1},
                                           SweepCase{"Fat32", card::FatType::Fat32, 70000, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
