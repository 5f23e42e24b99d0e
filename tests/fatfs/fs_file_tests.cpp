// Files: open modes, reading and writing, the line reader, share control,
// a full volume, and what each append costs the card and in which order.
#include <cstring>

#include "fat_test_util.h"

using namespace fattest;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    card::FormatOptions o;
    o.type = card::FatType::Fat16;
    o.sectors_per_cluster = 2;
    ASSERT_TRUE(c.format(o, {{"config.txt", "a=1\r\nb=2\r\n"}}));
    c.attach();
  }
  Card c{40000};
};

// Builds deterministic test bytes from the offset and seed; the (i >> 9) term adds one per
// 512-byte sector, so equal offsets in different sectors differ and a sector written to the wrong
// place shows up. For example, with seed 1, byte 0 is 7 and byte 512 is (67072 + 7 + 1) & 0xFF =
// 8.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

}  // namespace

// One open-mode case: the flags, whether /old.txt (10 bytes) is opened rather than the missing
// /new.txt, the expected result, and f_tell after success; 10 for append means the position is at
// the end of the old file.
struct ModeCase {
  const char* name;
  BYTE mode;
  bool exists;
  FRESULT expect;
  FSIZE_t pos;  // position after a successful open
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class OpenModes : public Files, public ::testing::WithParamInterface<ModeCase> {};

// /old.txt is rewritten for every case, so CreateAlwaysTruncates starts from 10 bytes; after a
// successful open and close, f_stat confirms the file exists, which for the missing-file cases
// means the open created it.
TEST_P(OpenModes, ResultAndPosition) {
  const ModeCase& m = GetParam();
  ASSERT_EQ(write_file("/old.txt", "0123456789"), FR_OK);
  FIL f;
  const char* path = m.exists ? "/old.txt" : "/new.txt";
  ASSERT_EQ(f_open(&f, path, m.mode), m.expect);
  if (m.expect != FR_OK) return;
  EXPECT_EQ(f_tell(&f), m.pos);
  EXPECT_EQ(f_close(&f), FR_OK);
  FILINFO fi;
  EXPECT_EQ(f_stat(path, &fi), FR_OK);
}

// A missing file opened with FA_WRITE alone gives FR_NO_FILE, because only the create and
// open-always flags make a new file; FA_CREATE_NEW on an existing file gives FR_EXIST.
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenModes,
    ::testing::Values(ModeCase{"ReadExisting", FA_READ, true, FR_OK, 0},
                      ModeCase{"ReadMissing", FA_READ, false, FR_NO_FILE, 0},
                      ModeCase{"AppendExisting", FA_OPEN_APPEND | FA_WRITE, true, FR_OK, 10},
                      ModeCase{"AppendCreates", FA_OPEN_APPEND | FA_WRITE, false, FR_OK, 0},
                      ModeCase{"CreateNewExisting", FA_CREATE_NEW | FA_WRITE, true, FR_EXIST, 0},
                      ModeCase{"CreateNewMissing", FA_CREATE_NEW | FA_WRITE, false, FR_OK, 0},
                      ModeCase{"CreateAlwaysTruncates", FA_CREATE_ALWAYS | FA_WRITE, true, FR_OK, 0},
                      ModeCase{"OpenAlwaysExisting", FA_OPEN_ALWAYS | FA_READ, true, FR_OK, 0},
                      ModeCase{"WriteMissing", FA_WRITE, false, FR_NO_FILE, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// Each of the 50 records goes through its own open, append, close in write_file, so the end
// position is found again on every open rather than kept in one handle.
TEST_F(Files, AppendModeAddsAtTheEnd) {
  std::string all;
  for (int i = 0; i < 50; i++) {
    std::string rec = "$stmch\t2021-03-05\t" + std::to_string(i) + "\r\n";
    all += rec;
    ASSERT_EQ(write_file("/log.txt", rec, FA_OPEN_APPEND | FA_WRITE), FR_OK);
  }
  std::string t;
  ASSERT_EQ(read_file("/log.txt", &t), FR_OK);
  EXPECT_EQ(t, all);
  // An empty record leaves the file as it was.
  ASSERT_EQ(write_file("/log.txt", "", FA_OPEN_APPEND | FA_WRITE), FR_OK);
  ASSERT_EQ(read_file("/log.txt", &t), FR_OK);
  EXPECT_EQ(t, all);
}

// A directory opened plainly gives FR_NO_FILE, but with FA_OPEN_ALWAYS | FA_WRITE it gives
// FR_DENIED; a handle refuses the direction it was not opened for, and once closed, both a second
// close and a read give FR_INVALID_OBJECT.
TEST_F(Files, OpenRefusals) {
  ASSERT_EQ(f_mkdir("/d"), FR_OK);
  FIL f;
  EXPECT_EQ(f_open(&f, "/d", FA_READ), FR_NO_FILE);  // a directory is no file
  EXPECT_EQ(f_open(&f, "/d", FA_OPEN_ALWAYS | FA_WRITE), FR_DENIED);
  ASSERT_EQ(f_open(&f, "/config.txt", FA_READ), FR_OK);
  UINT bw;
  EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
  EXPECT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
  UINT br;
  char b[4];
  EXPECT_EQ(f_read(&f, b, 1, &br), FR_INVALID_OBJECT);
  ASSERT_EQ(f_open(&f, "/w.txt", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
  EXPECT_EQ(f_read(&f, b, 1, &br), FR_DENIED);
  EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(Files, LargeAndUnalignedTransfersStayCoherent) {
  // Mixed small and multi-sector writes at odd offsets, reads through the
  // cache and around it, and an overwrite of sectors that sit in the cache.
  const std::string data = pattern(20000, 1);
  FIL f;
  // Opened for both writing and reading, so the same handle reads back what it has just written,
  // through the same sector cache.
  ASSERT_EQ(f_open(&f, "/big.bin", FA_CREATE_ALWAYS | FA_WRITE | FA_READ), FR_OK);
  UINT bw;
  size_t pos = 0;
  // These steps add up to 9,226 bytes at odd offsets; the write after the loop supplies the
  // remaining 10,774 bytes of the 20,000.
  for (size_t step : {1u, 700u, 3000u, 13u, 512u, 5000u}) {
    ASSERT_EQ(f_write(&f, data.data() + pos, static_cast<UINT>(step), &bw), FR_OK);
    ASSERT_EQ(bw, step);
    pos += step;
  }
  ASSERT_EQ(f_write(&f, data.data() + pos, static_cast<UINT>(data.size() - pos), &bw), FR_OK);
  ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
  char small[100];
  UINT br;
  ASSERT_EQ(f_read(&f, small, sizeof small, &br), FR_OK);  // sector 1 now cached
  EXPECT_EQ(std::string(small, br), data.substr(1000, 100));
  const std::string over = pattern(2048, 9);
  ASSERT_EQ(f_lseek(&f, 512), FR_OK);
  // The overwrite covers bytes 512 to 2559, four whole aligned sectors, including the sector the
  // read before it cached.
  ASSERT_EQ(f_write(&f, over.data(), 2048, &bw), FR_OK);  // straight to the card
  ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
  ASSERT_EQ(f_read(&f, small, sizeof small, &br), FR_OK);
  // File offset 1000 is 488 bytes into the overwrite, so stale cached bytes would show up here as
  // the old pattern.
  EXPECT_EQ(std::string(small, br), over.substr(488, 100));
  ASSERT_EQ(f_close(&f), FR_OK);
  std::string expect = data;
  expect.replace(512, 2048, over);
  // Remounting drops whatever the file system cached, so the comparison reads what actually
  // reached the card.
  c.remount();
  std::string t;
  ASSERT_EQ(read_file("/big.bin", &t), FR_OK);
  EXPECT_EQ(t, expect);
  // Seeking past the end of a read-only file stops at the end.
  ASSERT_EQ(f_open(&f, "/big.bin", FA_READ), FR_OK);
  ASSERT_EQ(f_lseek(&f, 50000), FR_OK);
  EXPECT_EQ(f_tell(&f), 20000u);
  EXPECT_TRUE(f_eof(&f));
  ASSERT_EQ(f_close(&f), FR_OK);
}

// With 1024-byte clusters, 10,000 bytes take 10 clusters and "short" takes one, so a free count of
// exactly one below the start shows that all 10 old clusters were returned.
TEST_F(Files, CreateAlwaysFreesTheOldClusters) {
  DWORD before, after;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &before, &fs), FR_OK);
  ASSERT_EQ(write_file("/x.bin", pattern(10000, 2)), FR_OK);
  ASSERT_EQ(write_file("/x.bin", "short"), FR_OK);
  ASSERT_EQ(f_getfree("", &after, &fs), FR_OK);
  EXPECT_EQ(after, before - 1);
  std::string t;
  ASSERT_EQ(read_file("/x.bin", &t), FR_OK);
  EXPECT_EQ(t, "short");
}

TEST_F(Files, FullVolumeGivesAShortWriteWithSuccess) {
  DWORD nfree;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &nfree, &fs), FR_OK);
  // The fixture's clusters are 1024 bytes, so this is every byte the free clusters can hold.
  const size_t room = static_cast<size_t>(nfree) * 1024;
  FIL f;
  ASSERT_EQ(f_open(&f, "/fill.bin", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
  const std::string chunk = pattern(4096, 3);
  size_t total = 0;
  UINT bw = 0;
  // Writes 4 KiB chunks until one is short; each f_write still returns FR_OK, and only bw reports
  // the shortfall.
  do {
    ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
    total += bw;
  } while (bw == chunk.size());
  EXPECT_EQ(total, room);
  ASSERT_EQ(f_write(&f, "more", 4, &bw), FR_OK);
  EXPECT_EQ(bw, 0u);
  ASSERT_EQ(f_close(&f), FR_OK);
  // Appending to another file fills only its last cluster, still with success.
  ASSERT_EQ(f_open(&f, "/config.txt", FA_OPEN_APPEND | FA_WRITE), FR_OK);
  const std::string rec(1500, 'r');
  ASSERT_EQ(f_write(&f, rec.data(), 1500, &bw), FR_OK);
  // config.txt holds 10 bytes in one 1024-byte cluster, so 1014 of the 1500 bytes fit and no
  // cluster can be added.
  EXPECT_EQ(bw, 1024u - 10u);  // the rest of its only cluster
  ASSERT_EQ(f_close(&f), FR_OK);
  // The image of the full volume is saved and checked with fsck.fat; the temporary file is removed
  // afterwards.
  const std::string img = temp_path("full.img");
  ASSERT_TRUE(c.disk.save(img));
  std::string all;
  EXPECT_TRUE(fsck_findings(img, &all).empty()) << all;
  std::remove(img.c_str());
}

// ---------------------------------------------------------------- line reader

struct GetsCase {
  // len is the buffer size passed to f_gets, so a returned line has at most len - 1 characters.
  const char* name;
  std::string content;
  int len;
  std::vector<std::string> lines;
};
void PrintTo(const GetsCase& c, std::ostream* os) { *os << c.name; }

class LineReader : public Files, public ::testing::WithParamInterface<GetsCase> {};

TEST_P(LineReader, Lines) {
  const GetsCase& g = GetParam();
  ASSERT_EQ(write_file("/t.txt", g.content), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "/t.txt", FA_READ), FR_OK);
  std::vector<std::string> got;
  char buf[80];
  // The buffer is prefilled with 0x55 so a line that f_gets left unterminated would break the
  // strlen check.
  std::memset(buf, 0x55, sizeof buf);
  while (f_gets(buf, g.len, &f) != nullptr) {
    EXPECT_LT(std::strlen(buf), static_cast<size_t>(g.len));
    got.push_back(buf);
  }
  // A zero error flag shows the loop ended at end of file, not on a failed read.
  EXPECT_EQ(f_error(&f), 0);
  EXPECT_EQ(got, g.lines);
  EXPECT_EQ(f_close(&f), FR_OK);
}

// With len 64, a 63-character run fills the buffer, so its '\n' comes back as a line of its own;
// 130 bytes split into 63 + 63 + 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReader,
    ::testing::Values(
        GetsCase{"Empty", "", 64, {}},
        GetsCase{"CrLfKept", "a=1\r\nb=2\r\n", 64, {"a=1\r\n", "b=2\r\n"}},
        GetsCase{"LastLineWithoutLf", "one\ntwo", 64, {"one\n", "two"}},
        GetsCase{"Exactly63ThenLf", std::string(63, 'x') + "\n", 64, {std::string(63, 'x'), "\n"}},
        GetsCase{"LongLineInPieces", std::string(130, 'y'), 64,
                 {std::string(63, 'y'), std::string(63, 'y'), std::string(4, 'y')}},
        GetsCase{"BlankLines", "\n\n", 64, {"\n", "\n"}},
        GetsCase{"CrAloneIsNoLineEnd", "a\rb\n", 64, {"a\rb\n"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Files, LineReaderReportsReadErrors) {
  // Lines across a sector boundary; the card fails once the first sector is in.
  std::string content = std::string(480, 'a') + "\n" + std::string(40, 'b') + "\n";
  ASSERT_EQ(write_file("/t.txt", content), FR_OK);
  c.remount();
  FIL f;
  ASSERT_EQ(f_open(&f, "/t.txt", FA_READ), FR_OK);
  char buf[64];
  int lines = 0;
  while (lines < 8 && f_gets(buf, sizeof buf, &f) != nullptr) lines++;  // 481 bytes read
  c.disk.update_faults([](card::RamFaults& f) { f.fail_reads = true; });
  // Sector 0 holds bytes 0 to 511, and 512 - 481 = 31 'b's remain in it; f_gets returns that
  // partial line and records the failure of the next sector's read.
  char* r = f_gets(buf, sizeof buf, &f);  // 31 bytes from the cached sector, then the failure
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(buf), std::string(31, 'b'));
  EXPECT_EQ(f_error(&f), FR_DISK_ERR);
  // Once the error flag is set, the next f_gets returns nullptr.
  EXPECT_EQ(f_gets(buf, sizeof buf, &f), nullptr);
  EXPECT_EQ(f_close(&f), FR_OK);  // reading left nothing to write
}

// ---------------------------------------------------------------- share control

TEST_F(Files, TwoShareEntries) {
  // Only two share entries exist: /a and /a/b take both, so /a/b/c and any file open are refused
  // with FR_TOO_MANY_OPEN_FILES, while the root directory needs none.
  ASSERT_EQ(f_mkdir("/a"), FR_OK);
  ASSERT_EQ(f_mkdir("/a/b"), FR_OK);
  ASSERT_EQ(f_mkdir("/a/b/c"), FR_OK);
  ASSERT_EQ(write_file("/f1", "1"), FR_OK);
  ASSERT_EQ(write_file("/f2", "2"), FR_OK);
  ASSERT_EQ(write_file("/f3", "3"), FR_OK);

  DIR root, a, b, cdir;
  ASSERT_EQ(f_opendir(&root, "/"), FR_OK);  // the root takes no entry
  ASSERT_EQ(f_opendir(&a, "/a"), FR_OK);
  ASSERT_EQ(f_opendir(&b, "//a/b"), FR_OK);
  EXPECT_EQ(f_opendir(&cdir, "//a/b/c"), FR_TOO_MANY_OPEN_FILES);
  FIL f;
  EXPECT_EQ(f_open(&f, "/f1", FA_READ), FR_TOO_MANY_OPEN_FILES);
  // Refused for lack of an entry, the append open creates nothing, as the f_stat after it shows.
  EXPECT_EQ(f_open(&f, "/new", FA_OPEN_APPEND | FA_WRITE), FR_TOO_MANY_OPEN_FILES);
  FILINFO fi;
  EXPECT_EQ(f_stat("/new", &fi), FR_NO_FILE);  // nothing was created
  EXPECT_EQ(f_open(&f, "/nothere", FA_READ), FR_NO_FILE);
  ASSERT_EQ(f_closedir(&b), FR_OK);
  ASSERT_EQ(f_closedir(&a), FR_OK);
  ASSERT_EQ(f_closedir(&root), FR_OK);

  FIL w, r1, r2, x;
  // A writer holds its file exclusively: another reader, another writer (the name matches in any
  // case), and f_unlink all get FR_LOCKED.
  ASSERT_EQ(f_open(&w, "/f1", FA_OPEN_APPEND | FA_WRITE), FR_OK);
  EXPECT_EQ(f_open(&x, "/f1", FA_READ), FR_LOCKED);
  EXPECT_EQ(f_open(&x, "/F1", FA_OPEN_APPEND | FA_WRITE), FR_LOCKED);
  EXPECT_EQ(f_unlink("/f1"), FR_LOCKED);
  ASSERT_EQ(f_open(&r1, "/f2", FA_READ), FR_OK);
  ASSERT_EQ(f_open(&r2, "/f2", FA_READ), FR_OK);  // readers of one file share an entry
  EXPECT_EQ(f_open(&x, "/f2", FA_WRITE), FR_LOCKED);
  // w's entry and the shared f2 entry fill both slots, so a third file cannot be opened.
  EXPECT_EQ(f_open(&x, "/f3", FA_READ), FR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(f_close(&r1), FR_OK);
  EXPECT_EQ(f_open(&x, "/f3", FA_READ), FR_TOO_MANY_OPEN_FILES);  // r2 still holds the entry
  EXPECT_EQ(f_close(&r2), FR_OK);
  ASSERT_EQ(f_open(&x, "/f3", FA_READ), FR_OK);
  EXPECT_EQ(f_close(&x), FR_OK);
  EXPECT_EQ(f_close(&w), FR_OK);
  // Closing the writer releases its lock, and f1 opens for reading again.
  ASSERT_EQ(f_open(&x, "/f1", FA_READ), FR_OK);
  EXPECT_EQ(f_close(&x), FR_OK);
}

TEST_F(Files, RemountInvalidatesOpenObjects) {
  FIL f;
  DIR d;
  ASSERT_EQ(f_mkdir("/d"), FR_OK);
  ASSERT_EQ(f_open(&f, "/config.txt", FA_READ), FR_OK);
  ASSERT_EQ(f_opendir(&d, "/d"), FR_OK);
  // Mounting the work area again invalidates every handle opened under the earlier mount.
  ASSERT_EQ(f_mount(&c.fs, "0:", 0), FR_OK);
  UINT br;
  char b[2];
  EXPECT_EQ(f_read(&f, b, 1, &br), FR_INVALID_OBJECT);
  FILINFO fi;
  EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
  // The share entries went with the old mount.
  FIL g, h;
  // Without the cleared entries, opening config.txt for writing would be FR_LOCKED by f, and /x
  // would find no free entry.
  ASSERT_EQ(f_open(&g, "/config.txt", FA_OPEN_APPEND | FA_WRITE), FR_OK);
  ASSERT_EQ(f_open(&h, "/x", FA_OPEN_APPEND | FA_WRITE), FR_OK);
  EXPECT_EQ(f_close(&g), FR_OK);
  EXPECT_EQ(f_close(&h), FR_OK);
}

// ---------------------------------------------------------------- cost and order of an append

// Records every sector write, in order.
class LoggingDisk : public card::RamDisk {
 public:
  using RamDisk::RamDisk;
  // Logs each sector of a multi-sector write separately, in order, before passing the write on.
  bool write(uint32_t sector, const uint8_t* buf, uint32_t count) override {
    for (uint32_t i = 0; i < count; i++) log.push_back(sector + i);
    return RamDisk::write(sector, buf, count);
  }
  std::vector<uint32_t> log;
};

struct CostCase {
  const char* name;
  card::FatType type;
  uint32_t sectors;
};
void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class AppendCost : public ::testing::TestWithParam<CostCase> {};

// The log writer's append (open for append, write one record, close): two
// sector writes while the last cluster has room; data, FAT1, FAT2, entry
// (and FSInfo on FAT32) when a cluster is added, in exactly that order.
TEST_P(AppendCost, WritesPerAppendAndTheirOrder) {
  // Formatted with 8 sectors per cluster, so clusters are 4096 bytes, which the new_cluster test
  // below depends on; the logging disk is attached directly, not through Card.
  LoggingDisk disk(GetParam().sectors);
  card::attach(&disk);
  card::FormatOptions o;
  o.type = GetParam().type;
  o.sectors_per_cluster = 8;
  ASSERT_TRUE(card::format(disk, o));
  char path[4];
  ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);
  static FATFS fs;
  ASSERT_EQ(f_mount(&fs, path, 0), FR_OK);
  ASSERT_EQ(f_mkdir("/2021Mar05T142233"), FR_OK);
  ASSERT_EQ(f_chdir("/2021Mar05T142233"), FR_OK);
  // Creates the log file with 29 bytes first, so the first record already lands inside a partly
  // filled sector.
  ASSERT_EQ(write_file("MXQ001.000", std::string(29, 'h'), FA_OPEN_APPEND | FA_WRITE), FR_OK);
  const bool fat32 = GetParam().type == card::FatType::Fat32;
  // A lower bound only: every data sector lies at or past it.
  const uint32_t dir_sect_guess = fs.database;  // any sector at or past the data area
  std::string expect(29, 'h');
  int new_cluster_appends = 0;
  for (int i = 0; i < 400; i++) {
    const std::string rec = "$stmch\t2021-03-05T14:22:33.116\trecovery\tentry " + std::to_string(i) +
                            std::string(static_cast<size_t>(40 + i % 37), '.') + "\r\n";
    const FSIZE_t before_size = static_cast<FSIZE_t>(expect.size());
    expect += rec;
    disk.log.clear();
    const uint64_t r0 = disk.reads;
    // The whole of writeLineEng's file work: change directory, open, write, close.
    ASSERT_EQ(f_chdir("/2021Mar05T142233"), FR_OK);
    ASSERT_EQ(write_file("MXQ001.000", rec, FA_OPEN_APPEND | FA_WRITE), FR_OK);
    // At most three card reads per append.
    EXPECT_LE(disk.reads - r0, 3u) << i;
    const size_t after_size = expect.size();
    // Counts the 512-byte sectors the record touches: with 500 bytes before and 600 after, (599 /
    // 512) - (500 / 512) + 1 = 2.
    const size_t data = (after_size - 1) / 512 - before_size / 512 + 1;
    // Compares cluster counts rounded up to 4096 bytes: going from 4000 to 4200 bytes raises the
    // count from 1 to 2.
    const bool new_cluster = (after_size + 4095) / 4096 > (before_size + 4095) / 4096;
    const size_t n = disk.log.size();
    for (size_t k = 0; k < data && k < n; k++) EXPECT_GE(disk.log[k], dir_sect_guess) << i;
    if (!new_cluster) {
      ASSERT_EQ(n, data + 1) << i;  // data sector(s), then the directory sector
      continue;
    }
    new_cluster_appends++;
    // Whatever is left after the data sectors, the directory entry, and (on FAT32) FSInfo must be
    // FAT sectors.
    const size_t fats = n - data - 1 - (fat32 ? 1 : 0);
    ASSERT_TRUE(fats == 2 || fats == 4) << i << " writes " << n;  // one FAT sector (or two) per copy
    const size_t k = fats / 2;
    for (size_t j = 0; j < k; j++) {
      EXPECT_GE(disk.log[data + j], fs.fatbase) << i;  // FAT1 first
      EXPECT_LT(disk.log[data + j], fs.fat2base) << i;
      // Each FAT2 write lies at the same offset from fat2base as its FAT1 write from fatbase, and
      // in the same order.
      EXPECT_EQ(disk.log[data + k + j], disk.log[data + j] - fs.fatbase + fs.fat2base) << i;  // then FAT2
    }
    // On FAT32 the directory lies in the data area; on FAT12 and FAT16 it lies in the fixed root
    // region at dirbase.
    EXPECT_GE(disk.log[data + fats], fat32 ? fs.database : fs.dirbase) << i;  // the entry
    if (fat32) {
      EXPECT_EQ(disk.log[data + fats + 1], fs.fsi_sect) << i;  // FSInfo last
    }
  }
  // Makes sure that over 400 records the cluster-adding branch ran more than five times.
  EXPECT_GT(new_cluster_appends, 5);
  std::string t;
  ASSERT_EQ(read_file("MXQ001.000", &t), FR_OK);
  EXPECT_EQ(t, expect);
  // Undone in reverse order: unmount, unlink the driver, detach the disk.
  f_mount(nullptr, "", 0);
  FATFS_UnLinkDriver(path);
  card::attach(nullptr);
}

// Each card size makes the formatter choose the named FAT type.
INSTANTIATE_TEST_SUITE_P(Types, AppendCost,
                         ::testing::Values(CostCase{"Fat16", card::FatType::Fat16, 200000},
                                           CostCase{"Fat32", card::FatType::Fat32, 600000},
                                           CostCase{"Fat12", card::FatType::Fat12, 8000}),
                         [](const auto& i) { return std::string(i.param.name); });
