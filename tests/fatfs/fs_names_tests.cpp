// Paths, the current directory, long and short names, directory listing.
#include <cstring>
#include <set>

#include "fat_test_util.h"

using namespace fattest;

namespace {

// A FAT16 card with 512-byte clusters, so directories cross clusters soon.
class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    card::FormatOptions o;
    o.type = card::FatType::Fat16;
    o.sectors_per_cluster = 1;
    ASSERT_TRUE(c.format(o, {{"config.txt", "cfg\n"}}));
    c.attach();
  }
  // The raw 32-byte short entry of path's last component.
  std::string raw_entry(const char* dir, const char* name) {
    DIR d;
    EXPECT_EQ(f_opendir(&d, dir), FR_OK);
    const uint32_t cl = d.obj.sclust;
    f_closedir(&d);
    FILINFO fi;
    EXPECT_EQ(f_stat((std::string(dir) + "/" + name).c_str(), &fi), FR_OK);
    // Scan the directory's sectors for the short name.
    const uint32_t first = cl ? c.fs.database + (cl - 2) * c.fs.csize : c.fs.dirbase;
    const uint32_t nsect = cl ? c.fs.csize : c.fs.n_rootdir / 16;
    std::string alt = fi.altname;
    char key[11];
    std::memset(key, ' ', 11);
    size_t dot = alt.find('.');
    std::memcpy(key, alt.data(), std::min<size_t>(dot == std::string::npos ? alt.size() : dot, 8));
    if (dot != std::string::npos) std::memcpy(key + 8, alt.data() + dot + 1, alt.size() - dot - 1);
    uint8_t b[512];
    for (uint32_t s = 0; s < nsect; s++) {
      c.disk.peek(first + s, b);
      for (int o = 0; o < 512; o += 32)
        if (std::memcmp(b + o, key, 11) == 0) {
          lfn_before = o >= 32 && (b[o - 32 + 11] & 0x3F) == 0x0F;
          return std::string(reinterpret_cast<char*>(b + o), 32);
        }
    }
    return {};
  }
  Card c{40000};
  bool lfn_before = false;
};

}  // namespace

TEST_F(Names, CurrentDirectoryAndGetcwd) {
  char cwd[32];
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/");
  ASSERT_EQ(f_mkdir("/2021Mar05T142233"), FR_OK);
  ASSERT_EQ(f_mkdir("/2021Mar05T142233/sub"), FR_OK);
  ASSERT_EQ(f_chdir("/2021Mar05T142233"), FR_OK);
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/2021Mar05T142233");
  ASSERT_EQ(f_chdir("sub"), FR_OK);  // relative
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/2021Mar05T142233/sub");
  EXPECT_EQ(f_chdir(""), FR_OK);  // stays
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/2021Mar05T142233/sub");
  char small[10] = "junk";
  EXPECT_EQ(f_getcwd(small, sizeof small), FR_NOT_ENOUGH_CORE);
  EXPECT_STREQ(small, "");
  ASSERT_EQ(f_chdir(".."), FR_OK);
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/2021Mar05T142233");
  EXPECT_EQ(f_chdir("/nothere"), FR_NO_PATH);
  EXPECT_EQ(f_chdir("/config.txt"), FR_NO_PATH);  // a file is not a directory
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/2021Mar05T142233");  // failed changes do not move
  ASSERT_EQ(f_chdir("0:/"), FR_OK);
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/");
}

struct PathCase {
  const char* path;
  FRESULT expect;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class PathForms : public Names, public ::testing::WithParamInterface<PathCase> {};

// Every form names /dir/file.txt (or fails as given), from current directory /dir.
TEST_P(PathForms, Resolve) {
  ASSERT_EQ(f_mkdir("/dir"), FR_OK);
  ASSERT_EQ(write_file("/dir/file.txt", "hello"), FR_OK);
  ASSERT_EQ(f_chdir("/dir"), FR_OK);
  std::string t;
  EXPECT_EQ(read_file(GetParam().path, &t), GetParam().expect) << GetParam().path;
  if (GetParam().expect == FR_OK) {
    EXPECT_EQ(t, "hello");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PathForms,
    ::testing::Values(PathCase{"file.txt", FR_OK}, PathCase{"/dir/file.txt", FR_OK},
                      PathCase{"0:/dir/file.txt", FR_OK}, PathCase{"0:file.txt", FR_OK},
                      PathCase{"//dir/file.txt", FR_OK}, PathCase{"\\dir\\file.txt", FR_OK},
                      PathCase{"./file.txt", FR_OK}, PathCase{"../dir/file.txt", FR_OK},
                      PathCase{"FILE.TXT", FR_OK}, PathCase{"/DIR/File.Txt", FR_OK},
                      PathCase{"file.txt.", FR_OK},  // trailing dots are not part of a name
                      PathCase{"", FR_INVALID_NAME}, PathCase{"/", FR_INVALID_NAME},
                      PathCase{"0:", FR_INVALID_NAME}, PathCase{"nothere.txt", FR_NO_FILE},
                      PathCase{"/nodir/file.txt", FR_NO_PATH}, PathCase{"/dir/file.txt/x", FR_NO_PATH},
                      PathCase{"fi*le.txt", FR_INVALID_NAME}, PathCase{"a<b", FR_INVALID_NAME},
                      PathCase{"what?", FR_INVALID_NAME}, PathCase{"2:/dir/file.txt", FR_INVALID_DRIVE},
                      PathCase{"x:/file.txt", FR_INVALID_DRIVE}),
    [](const auto& i) { return "p" + std::to_string(i.index); });

TEST_F(Names, RootChildThroughDoubleSlash) {
  // A walk that starts at "/" names subdirectories "//name".
  ASSERT_EQ(f_mkdir("/2021Mar05T142233"), FR_OK);
  EXPECT_EQ(f_chdir("//2021Mar05T142233"), FR_OK);
  DIR d;
  ASSERT_EQ(f_opendir(&d, "//2021Mar05T142233"), FR_OK);
  EXPECT_EQ(f_closedir(&d), FR_OK);
}

TEST_F(Names, MkdirResults) {
  EXPECT_EQ(f_mkdir("/a"), FR_OK);
  EXPECT_EQ(f_mkdir("/a"), FR_EXIST);
  EXPECT_EQ(f_mkdir("/A"), FR_EXIST);  // names compare without case
  EXPECT_EQ(f_mkdir("/CONFIG.TXT"), FR_EXIST);
  EXPECT_EQ(f_mkdir("/x/y"), FR_NO_PATH);
  EXPECT_EQ(f_mkdir(""), FR_INVALID_NAME);
  EXPECT_EQ(f_mkdir("/"), FR_INVALID_NAME);
  EXPECT_EQ(f_mkdir("/bad|name"), FR_INVALID_NAME);
  FILINFO fi;
  ASSERT_EQ(f_stat("/a", &fi), FR_OK);
  EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
  EXPECT_EQ(fi.fdate, (20 << 9) | (1 << 5) | 1);  // the tests' fixed clock: 2000-01-01 00:00:00
  EXPECT_EQ(fi.ftime, 0);
  EXPECT_EQ(list_dir("/a"), std::vector<std::string>{});  // no dot entries
}

TEST_F(Names, LongNamesUpToTheLimit) {
  const std::string n255(255, 'L');
  const std::string n256(256, 'L');
  EXPECT_EQ(write_file(("/" + n255).c_str(), "x"), FR_OK);
  EXPECT_EQ(write_file(("/" + n256).c_str(), "x"), FR_INVALID_NAME);
  std::string mixed;
  for (int i = 0; i < 255; i++) mixed += static_cast<char>("abcdefghij KLMNOP.qrstu"[i % 23]);
  while (mixed.back() == '.' || mixed.back() == ' ') mixed.back() = 'z';
  ASSERT_EQ(f_mkdir("/d"), FR_OK);
  // 21 entries each: the sets cross sectors, and (512-byte clusters) clusters.
  for (int i = 0; i < 5; i++) {
    std::string n = mixed;
    n[0] = static_cast<char>('0' + i);
    ASSERT_EQ(write_file(("/d/" + n).c_str(), std::to_string(i)), FR_OK) << i;
  }
  c.remount();
  auto names = list_dir("/d");
  ASSERT_EQ(names.size(), 5u);
  for (int i = 0; i < 5; i++) {
    std::string n = mixed;
    n[0] = static_cast<char>('0' + i);
    EXPECT_EQ(names[static_cast<size_t>(i)], n);
    std::string t;
    ASSERT_EQ(read_file(("/d/" + n).c_str(), &t), FR_OK);
    EXPECT_EQ(t, std::to_string(i));
  }
}

struct ShortCase {
  const char* name;
  const char* shortname;  // altname expected
  bool has_lfn;           // a long-name entry precedes the short one
  uint8_t ntres;          // lower-case flags
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class ShortNames : public Names, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortNames, Generated) {
  const ShortCase& sc = GetParam();
  ASSERT_EQ(write_file((std::string("/") + sc.name).c_str(), "x"), FR_OK);
  FILINFO fi;
  ASSERT_EQ(f_stat((std::string("/") + sc.name).c_str(), &fi), FR_OK);
  EXPECT_STREQ(fi.fname, sc.name);
  EXPECT_STREQ(fi.altname, sc.shortname);
  const std::string e = raw_entry("/", sc.name);
  ASSERT_EQ(e.size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(e[12]), sc.ntres);
  EXPECT_EQ(lfn_before, sc.has_lfn);
  // Without a long name, PC tools show the short name in the flagged case.
  const std::string img = temp_path("s.img");
  ASSERT_TRUE(c.disk.save(img));
  std::string out;
  ASSERT_EQ(run(std::string("mdir -b -i '") + img + "' ::/", &out), 0);
  EXPECT_NE(out.find(std::string("::/") + sc.name + "\n"), std::string::npos) << out;
  std::remove(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortNames,
    ::testing::Values(ShortCase{"MXQ001.000", "MXQ001.000", false, 0x00},
                      ShortCase{"readme.txt", "README.TXT", false, 0x18},
                      ShortCase{"README.txt", "README.TXT", false, 0x10},
                      ShortCase{"notes.TXT", "NOTES.TXT", false, 0x08},
                      ShortCase{"Mixed.txt", "MIXED.TXT", true, 0x00},
                      ShortCase{"2021Mar05T142233", "2021MA~1", true, 0x00},
                      ShortCase{"a b.txt", "AB~1.TXT", true, 0x00},
                      ShortCase{"x.tar.gz", "XTAR~1.GZ", true, 0x00},
                      ShortCase{".hidden", "HIDDEN~1", true, 0x00},
                      ShortCase{"a+b=c.txt", "A_B_C~1.TXT", true, 0x00},
                      ShortCase{"data.json", "DATA~1.JSO", true, 0x00}),
    [](const auto& i) { return "s" + std::to_string(i.index); });

TEST_F(Names, NumericTailsDoNotCollide) {
  ASSERT_EQ(f_mkdir("/t"), FR_OK);
  std::set<std::string> alts;
  for (int i = 0; i < 40; i++) {
    const std::string n = "/t/Engineering log " + std::to_string(i) + ".txt";
    ASSERT_EQ(write_file(n.c_str(), std::to_string(i)), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(n.c_str(), &fi), FR_OK);
    EXPECT_TRUE(alts.insert(fi.altname).second) << fi.altname;
  }
  EXPECT_EQ(alts.count("ENGINE~1.TXT"), 1u);
  EXPECT_EQ(alts.count("ENGIN~10.TXT"), 1u);
  // A freed tail is taken again.
  ASSERT_EQ(f_unlink("/t/Engineering log 1.txt"), FR_OK);
  ASSERT_EQ(write_file("/t/Engineering log X.txt", "x"), FR_OK);
  FILINFO fi;
  ASSERT_EQ(f_stat("/t/Engineering log X.txt", &fi), FR_OK);
  EXPECT_STREQ(fi.altname, "ENGINE~2.TXT");
  // Both names open the file.
  std::string t;
  ASSERT_EQ(read_file("/t/ENGINE~2.TXT", &t), FR_OK);
  EXPECT_EQ(t, "x");
}

TEST_F(Names, CodePage437RoundTrip) {
  // "Résumé ñ.txt" in CP437: e-acute 0x82, n-tilde 0xA4.
  const char name[] = "/R\x82sum\x82 \xA4.txt";
  ASSERT_EQ(write_file(name, "cp"), FR_OK);
  auto names = list_dir("/");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], std::string(name + 1));
  std::string t;
  ASSERT_EQ(read_file("/R\x90SUM\x90 \xA5.TXT", &t), FR_OK);  // upper case in CP437 matches too
  EXPECT_EQ(t, "cp");
  // mtools shows the long name in UTF-8.
  const std::string img = temp_path("cp.img");
  ASSERT_TRUE(c.disk.save(img));
  std::string out;
  ASSERT_EQ(run("mdir -i '" + img + "' ::/", &out), 0);
  EXPECT_NE(out.find("R\xC3\xA9sum\xC3\xA9 \xC3\xB1.txt"), std::string::npos) << out;
  std::remove(img.c_str());
}

TEST_F(Names, ReaddirOrderSkipsAndRewind) {
  ASSERT_EQ(f_mkdir("/d"), FR_OK);
  for (const char* n : {"/d/one", "/d/two", "/d/three"}) ASSERT_EQ(write_file(n, "x"), FR_OK);
  ASSERT_EQ(f_unlink("/d/two"), FR_OK);  // a deleted entry in the middle
  DIR d;
  ASSERT_EQ(f_opendir(&d, "/d"), FR_OK);
  FILINFO fi;
  std::vector<std::string> seen;
  while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) seen.push_back(fi.fname);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(f_readdir(&d, &fi), FR_OK);  // stays at the end
  EXPECT_EQ(fi.fname[0], 0);
  ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_STREQ(fi.fname, "one");
  EXPECT_EQ(f_closedir(&d), FR_OK);
  EXPECT_EQ(f_closedir(&d), FR_INVALID_OBJECT);
  DIR bad;
  EXPECT_EQ(f_opendir(&bad, "/nothere"), FR_NO_PATH);
  EXPECT_EQ(f_opendir(&bad, "/config.txt"), FR_NO_PATH);
}

TEST_F(Names, VolumeLabelIsNotListed) {
  uint8_t b[512];
  c.disk.peek(c.fs.dirbase, b);
  ASSERT_NE(b[0], 0);  // config.txt
  std::memcpy(b + 32, "FLOATCARD  ", 11);
  b[32 + 11] = 0x08;
  c.disk.poke(c.fs.dirbase, b);
  c.remount();
  EXPECT_EQ(list_dir("/"), std::vector<std::string>{"config.txt"});
}

TEST_F(Names, UnlinkRules) {
  ASSERT_EQ(f_mkdir("/d"), FR_OK);
  ASSERT_EQ(write_file("/d/f", "x"), FR_OK);
  EXPECT_EQ(f_unlink("/d"), FR_DENIED);  // not empty
  EXPECT_EQ(f_unlink("/d/f"), FR_OK);
  EXPECT_EQ(f_unlink("/d/f"), FR_NO_FILE);
  ASSERT_EQ(f_chdir("/d"), FR_OK);
  EXPECT_EQ(f_unlink("/d"), FR_DENIED);  // current directory
  ASSERT_EQ(f_chdir("/"), FR_OK);
  EXPECT_EQ(f_unlink("/d"), FR_OK);
  EXPECT_EQ(list_dir("/"), std::vector<std::string>{"config.txt"});
}

// A listing opens each subdirectory by its path, in directory order: each
// lookup must carry on from the last rather than rescan from the start, or a
// card with a long history takes minutes to list at power-up.
TEST_F(Names, ListingByPathReadsEachDirectoryOnce) {
  ASSERT_EQ(f_mkdir("/runs"), FR_OK);
  constexpr int kRuns = 400;  // three entries each: 75 sectors of directory
  char path[40];
  for (int i = 0; i < kRuns; i++) {
    std::snprintf(path, sizeof path, "/runs/2021Mar05T%06d", i);
    ASSERT_EQ(f_mkdir(path), FR_OK);
  }
  c.remount();
  DIR runs;
  ASSERT_EQ(f_opendir(&runs, "/runs"), FR_OK);
  FILINFO fi;
  int opened = 0;
  while (f_readdir(&runs, &fi) == FR_OK && fi.fname[0]) {
    const std::string sub = std::string("/runs/") + fi.fname;
    DIR d;
    ASSERT_EQ(f_opendir(&d, sub.c_str()), FR_OK) << sub;
    EXPECT_EQ(list_dir(sub.c_str()), std::vector<std::string>{}) << sub;
    f_closedir(&d);
    opened++;
  }
  f_closedir(&runs);
  EXPECT_EQ(opened, kRuns);
  // The walk reads the directory, and each run's own cluster, about twice
  // (the cache holds four sectors); rescanning would take some 15,000.
  EXPECT_LT(c.fs.n_reads, 2u * (75 + kRuns) + 20);
}

// The resumed lookup must still give the first of two entries of one name
// (damage), and must see entries made since it was remembered.
TEST_F(Names, LookupResumesOnlyWhereNoEarlierNameCanMatch) {
  ASSERT_EQ(f_mkdir("/d"), FR_OK);
  for (auto [n, data] : {std::pair{"/d/aaa", "1"}, {"/d/bbb", "22"}, {"/d/ccc", "333"}, {"/d/ddd", "4444"}})
    ASSERT_EQ(write_file(n, data), FR_OK);
  // A second "AAA" after the first: ccc's short name overwritten.
  DIR d;
  ASSERT_EQ(f_opendir(&d, "/d"), FR_OK);
  const uint32_t sect = c.fs.database + (d.obj.sclust - 2) * c.fs.csize;
  f_closedir(&d);
  uint8_t b[512];
  c.disk.peek(sect, b);
  ASSERT_EQ(std::memcmp(b + 4 * 32, "CCC        ", 11), 0);  // after ".", "..", aaa, bbb
  std::memcpy(b + 4 * 32, "AAA", 3);
  c.disk.poke(sect, b);
  c.remount();

  FILINFO fi;
  ASSERT_EQ(f_stat("/d/bbb", &fi), FR_OK);
  ASSERT_EQ(f_stat("/d/ddd", &fi), FR_OK);
  for (const char* n : {"/d/aaa", "/d/AAA", "/d/aaa"}) {
    ASSERT_EQ(f_stat(n, &fi), FR_OK) << n;
    EXPECT_EQ(fi.fsize, 1u) << n;  // the first of the two
  }

  // bbb's slot freed, ddd remembered, then a new entry in that slot: before
  // the remembered point, so only a memo forgotten on the write finds it.
  ASSERT_EQ(f_unlink("/d/bbb"), FR_OK);
  ASSERT_EQ(f_stat("/d/ddd", &fi), FR_OK);
  ASSERT_EQ(write_file("/d/zz", "55555"), FR_OK);
  c.disk.peek(sect, b);
  ASSERT_EQ(std::memcmp(b + 3 * 32, "ZZ         ", 11), 0);
  ASSERT_EQ(f_stat("/d/zz", &fi), FR_OK);
  EXPECT_EQ(fi.fsize, 5u);
  EXPECT_EQ(f_stat("/d/bbb", &fi), FR_NO_FILE);
}

// Each new run's directory needs a "~N" short name free among thousands of
// like ones: finding it must not rescan the directory per 256 of them.
TEST_F(Names, NewNameAmongAThousandLikeNamesScansTheDirectoryOnceForItsTail) {
  ASSERT_EQ(f_mkdir("/runs"), FR_OK);
  constexpr int kRuns = 1200;  // 225 sectors of directory
  char path[40];
  for (int i = 0; i < kRuns; i++) {
    std::snprintf(path, sizeof path, "/runs/2021Mar05T%06d", i);
    ASSERT_EQ(f_mkdir(path), FR_OK);
  }
  c.remount();
  ASSERT_EQ(f_mkdir("/runs/2021Mar05T999999"), FR_OK);
  // The lookup, the free-cluster check, the tail and the free slots: four
  // scans and a bit; 256 tails at a time made it nine.
  EXPECT_LT(c.fs.n_reads, 5u * 225);
  FILINFO fi;
  ASSERT_EQ(f_stat("/runs/2021Mar05T999999", &fi), FR_OK);
  EXPECT_STREQ(fi.altname, "202~1201");
}
