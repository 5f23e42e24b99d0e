// Entries past a directory's end mark stay dead when new entries are made;
// a write never follows a chain back into its own file; a name looked up
// after the one before it in directory order costs a step, not a rescan.
// Judged by our reads, mtools and fsck.fat.
#include <algorithm>
#include <cstring>

#include "fat_test_util.h"
#include "platform/fatfs/fat_layout.h"

using namespace fattest;

namespace {

namespace dir = fat::dir;
namespace lfn = fat::lfn;

// ---------------------------------------------------------------- end mark

// An older entry left past the end mark: a short one with a cluster the FAT
// calls free, or a long-name set of two parts before its short entry.
void dead_short(uint8_t* e, int i, uint32_t clust) {
  std::memset(e, 0, dir::kSize);
  char name[24];
  std::snprintf(name, sizeof name, "DEAD%d   TXT", i % 10);
  dir::kName.set(e, name);
  dir::kAttr.set(e, AM_ARC);
  dir::set_cluster(e, clust);
  dir::kFileSize.set(e, 100);
}
void dead_lfn_part(uint8_t* e, int ord, bool last) {
  std::memset(e, 0xFF, dir::kSize);
  lfn::kOrd.set(e, static_cast<uint8_t>(ord | (last ? lfn::kLast : 0)));
  lfn::kAttr.set(e, dir::kAttrLongName);
  lfn::kType.set(e, 0);
  lfn::kChecksum.set(e, 0x5A);
  lfn::kFstClusLo.set(e, 0);
  for (unsigned k = 0; k < lfn::kCharsPerEntry; k++) lfn::kChar.at[k].set(e, static_cast<uint16_t>('a' + k));
}

// The lowest cluster the first FAT calls free.
uint32_t first_free(Card& c) {
  std::vector<uint8_t> fat(c.fs.fsize * 512);
  for (uint32_t i = 0; i < c.fs.fsize && i < 64; i++) c.disk.peek(c.fs.fatbase + i, fat.data() + i * 512);
  for (uint32_t n = 2; n < c.fs.n_fatent && n < 64 * 128; n++) {
    uint32_t v;
    if (c.fs.fs_type == FS_FAT12) {
      const auto at = fat::table::at12(n);
      const uint8_t* p = fat.data() + at.sector * 512 + at.off;
      v = at.get(p, p + 1);
    } else if (c.fs.fs_type == FS_FAT16) {
      const auto at = fat::table::at16(n);
      v = at.field.get(fat.data() + at.sector * 512);
    } else {
      const auto at = fat::table::at32(n);
      v = at.field.get(fat.data() + at.sector * 512) & fat::table::kMask32;
    }
    if (v == 0) return n;
  }
  return 0;
}

struct EndMarkCase {
  const char* name;
  card::FatType type;
  uint32_t sectors;
  uint32_t clusters;     // 0: from the size
  bool in_subdir;        // the entries lie in /old, else in the root
  int end_slot;          // slot of the end mark in the directory's first sector (0: the first free one)
  bool long_names;       // the dead entries carry long-name parts
};
void PrintTo(const EndMarkCase& c, std::ostream* os) { *os << c.name; }

class EndMark : public ::testing::TestWithParam<EndMarkCase> {
 protected:
  void TearDown() override {
    std::remove(img.c_str());
    std::remove(copy.c_str());
  }
  std::string img = temp_path("e.img"), copy = temp_path("copy");
};

// The run's f_mkdir and its log file on a card whose directory holds older
// entries past the end mark: only the new names appear, to us, to mtools and
// to fsck.fat, and fsck.fat -a leaves the log file whole.
TEST_P(EndMark, EntriesPastItStayDead) {
  const EndMarkCase& k = GetParam();
  Card c{k.sectors};
  card::FormatOptions o;
  o.type = k.type;
  o.sectors_per_cluster = 1;
  o.clusters = k.clusters;
  ASSERT_TRUE(c.format(o, {{"config.txt", "x=1\n"}}));
  c.attach();
  const std::string where = k.in_subdir ? "/old" : "";
  if (k.in_subdir) {
    ASSERT_EQ(f_mkdir("/old"), FR_OK);
  }
  DWORD nfree;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &nfree, &fs), FR_OK);
  uint32_t first = 0;  // the directory's first sector
  if (k.in_subdir) {
    uint8_t b[512];
    const uint32_t root = k.type == card::FatType::Fat32 ? c.fs.database + (c.fs.dirbase - 2) : c.fs.dirbase;
    c.disk.peek(root, b);
    for (int s = 0; s < 16 && first == 0; s++)
      if (std::memcmp(b + s * 32, "OLD        ", 11) == 0) first = c.fs.database + (dir::cluster(b + s * 32, true) - 2);
    ASSERT_NE(first, 0u);
  } else {
    first = k.type == card::FatType::Fat32 ? c.fs.database + (c.fs.dirbase - 2) : c.fs.dirbase;
  }
  // The dead entries take the clusters the new log file is about to get.
  const uint32_t next_free = first_free(c);
  uint8_t s0[512], s1[512];
  c.disk.peek(first, s0);
  c.disk.peek(first + 1, s1);
  int slot = 0;
  while (s0[slot * 32] != 0) slot++;
  std::vector<std::string> live;  // empty files up to the end mark
  for (; slot < k.end_slot; slot++) {
    char name[24];
    std::snprintf(name, sizeof name, "LIVE%02d  TXT", slot % 100);
    std::memset(s0 + slot * 32, 0, dir::kSize);
    dir::kName.set(s0 + slot * 32, name);
    dir::kAttr.set(s0 + slot * 32, AM_ARC);
    live.push_back(std::string(name, 6) + ".TXT");
  }
  auto at = [&](int i) { return i < 16 ? s0 + i * 32 : s1 + (i - 16) * 32; };
  std::memset(at(slot), 0, dir::kSize);  // the end mark
  int i = slot + 1;
  for (int d = 0; d < 6; d++) {
    if (k.long_names) {
      dead_lfn_part(at(i++), 2, true);
      dead_lfn_part(at(i++), 1, false);
    }
    dead_short(at(i++), d, next_free + static_cast<uint32_t>(d));
  }
  c.disk.poke(first, s0);
  c.disk.poke(first + 1, s1);
  c.remount();

  // What openFiles does.
  const std::string run_dir = where + "/2021Mar05T142233";
  const std::string log = run_dir + "/MXQ001.000";
  const std::string text = std::string(1000, 'r') + "\r\n";
  ASSERT_EQ(f_mkdir(run_dir.c_str()), FR_OK);
  ASSERT_EQ(write_file(log.c_str(), text, FA_OPEN_APPEND | FA_WRITE), FR_OK);
  c.remount();

  std::vector<std::string> want = k.in_subdir ? std::vector<std::string>{} : std::vector<std::string>{"config.txt"};
  want.insert(want.end(), live.begin(), live.end());
  want.push_back("2021Mar05T142233");
  EXPECT_EQ(list_dir(k.in_subdir ? "/old" : "/"), want);
  std::string back;
  EXPECT_EQ(read_file(log.c_str(), &back), FR_OK);
  EXPECT_EQ(back, text);

  ASSERT_TRUE(c.disk.save(img));
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::string out;
  ASSERT_EQ(run("mdir -/ -b -i " + sh_arg(img) + " ::/", &out), 0) << out;
  std::string tree = "::/config.txt\n";
  for (const auto& l : live) tree += "::" + where + "/" + l + "\n";
  if (k.in_subdir) tree += "::/old/\n::/old/2021Mar05T142233/\n::/old/2021Mar05T142233/MXQ001.000\n";
  else tree += "::/2021Mar05T142233/\n::/2021Mar05T142233/MXQ001.000\n";
  std::vector<std::string> got = lines(out), expect = lines(tree);
  std::sort(got.begin(), got.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(got, expect);
  std::string all;
  EXPECT_TRUE(fsck_findings(img, &all).empty()) << all;
  ASSERT_EQ(run("cp " + sh_arg(img) + " " + sh_arg(copy) + " && fsck.fat -a " + sh_arg(copy), &out), 0) << out;
  ASSERT_EQ(run("mtype -i " + sh_arg(copy) + " " + sh_arg("::" + log), &out), 0) << out;
  EXPECT_EQ(out, text);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, EndMark,
    ::testing::Values(
        // The reproducer: config.txt, the end mark, six older files.
        EndMarkCase{"Fat12Root", card::FatType::Fat12, 2048, 0, false, 0, false},
        EndMarkCase{"Fat16Subdirectory", card::FatType::Fat16, 8192, 4200, true, 0, false},
        EndMarkCase{"Fat32RootLongNames", card::FatType::Fat32, 70000, 0, false, 0, true},
        // The end mark two slots before a sector's end, after live files: the
        // new set (three entries) starts in the next sector and the slots
        // left behind become deleted entries, an older one among them.
        EndMarkCase{"Fat16RootSetInTheNextSector", card::FatType::Fat16, 8192, 4200, false, 14, false},
        // Three slots before a sector's end: the end mark moves to the next sector.
        EndMarkCase{"Fat12RootLongNamesEndMarkInTheNextSector", card::FatType::Fat12, 2048, 0, false, 13, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- chain loops

// A FAT16 file in clusters 2 and 3 (1,024 bytes) whose chain goes on past its
// end. A tail that leads back into the file refuses the append before a byte
// of the file is overwritten; a sound tail (what a power cut before the size
// was written leaves) is used.
TEST(WriteChain, AppendNeverFollowsALoopBackIntoTheFile) {
  struct Tail {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> links;  // FAT entries after 3 -> 4
    FRESULT result;
  };
  for (const Tail& t : {Tail{"3-4-3", {{4, 3}}, FR_INT_ERR}, Tail{"3-4-2", {{4, 2}}, FR_INT_ERR},
                        Tail{"3-4-5-4", {{4, 5}, {5, 4}}, FR_INT_ERR}, Tail{"3-4-end", {{4, 0xFFFF}}, FR_OK}}) {
    SCOPED_TRACE(t.name);
    Card c{8192};
    card::FormatOptions o;
    o.type = card::FatType::Fat16;
    o.sectors_per_cluster = 1;
    o.clusters = 4200;
    ASSERT_TRUE(c.format(o));
    c.attach();
    std::string data(1024, 'a');
    for (size_t i = 512; i < 1024; i++) data[i] = 'b';
    ASSERT_EQ(write_file("/f.bin", data), FR_OK);
    DWORD n;
    FATFS* fs;
    ASSERT_EQ(f_getfree("", &n, &fs), FR_OK);
    uint8_t b[512];
    for (uint32_t base : {c.fs.fatbase, c.fs.fat2base}) {
      c.disk.peek(base, b);
      ASSERT_EQ(fat::table::at16(2).field.get(b), 3);  // the file is 2 -> 3
      fat::table::at16(3).field.set(b, 4);
      for (const auto& [from, to] : t.links) fat::table::at16(from).field.set(b, to);
      c.disk.poke(base, b);
    }
    const uint32_t sect3 = c.fs.database + 1;
    c.remount();
    FIL f;
    ASSERT_EQ(f_open(&f, "/f.bin", FA_OPEN_APPEND | FA_WRITE), FR_OK);
    const std::string more(1024, 'c');
    UINT bw = 0;
    EXPECT_EQ(f_write(&f, more.data(), static_cast<UINT>(more.size()), &bw), t.result);
    f_close(&f);
    c.disk.peek(sect3, b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 512), std::string(512, 'b'));  // the file's own bytes 512-1023
    if (t.result == FR_OK) {
      std::string back;
      EXPECT_EQ(read_file("/f.bin", &back), FR_OK);
      EXPECT_EQ(back, data + more);
    }
  }
}

}  // namespace
