// Interoperability, judged by the PC tools: images made by mkfs.fat and
// filled with mtools are read correctly by our file system; what our file
// system writes reads back identically with mtools and passes fsck.fat.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "fat_test_util.h"
#include "sim/card/image_file.h"

using namespace fattest;

namespace {

// One image setup: a non-empty mkfs string means mkfs.fat builds an image of kib KiB; otherwise
// our formatter uses ours and spc. type is the fs_type the mount must report.
struct ImageKind {
  const char* name;
  std::string mkfs;   // mkfs.fat arguments before the image path; empty: our formatter
  uint64_t kib;       // image size
  BYTE type;          // FAT type expected
  card::FatType ours; // for our formatter
  uint8_t spc;
};
void PrintTo(const ImageKind& c, std::ostream* os) { *os << c.name; }

// Wraps the string in single quotes for the shell; each embedded quote becomes '\'' so that it's
// turns into 'it'\''s'.
std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Hashes the name with FNV-1a to seed a linear congruential generator and keeps bits 16 to 23 of
// each step, so a given name and size always give the same bytes and different names give
// different contents.
std::string content_for(const std::string& name, size_t size) {
  std::string s(size, '\0');
  unsigned h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  for (size_t i = 0; i < size; i++) {
    h = h * 1103515245u + 12345u;
    s[i] = static_cast<char>(h >> 16);
  }
  return s;
}

class Interop : public ::testing::TestWithParam<ImageKind> {
 protected:
  void SetUp() override {
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    img = temp_path("i.img");
    work = temp_path("w");
    // Each test gets a fresh, empty work directory for the files passed to and from mtools.
    ASSERT_EQ(run("rm -rf " + sh_quote(work) + " && mkdir -p " + sh_quote(work)), 0);
    const ImageKind& k = GetParam();
    if (!k.mkfs.empty()) {
      std::string out;
      ASSERT_EQ(run("mkfs.fat -C " + k.mkfs + " " + sh_quote(img) + " " + std::to_string(k.kib), &out), 0) << out;
    } else {
      card::ImageFile f;
      ASSERT_TRUE(f.create(img, k.kib * 1024));
      card::FormatOptions o;
      o.type = k.ours;
      o.sectors_per_cluster = k.spc;
      std::string err;
      ASSERT_TRUE(card::format(f, o, {}, &err)) << err;
    }
  }
  // Detaches first so the image file is closed before it is removed.
  void TearDown() override {
    detach_ours();
    std::remove(img.c_str());
    run("rm -rf " + sh_quote(work));
  }
  // Opens the image with our file system.
  void attach_ours() {
    // Opens the image, attaches it to the host driver, links the driver to get its drive path, and
    // registers the work area; with option 0 the volume is actually mounted on first access.
    ASSERT_TRUE(dev.open(img));
    card::attach(&dev);
    char path[4];
    ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);
    ASSERT_EQ(f_mount(&fs, path, 0), FR_OK);
  }
  void detach_ours() {
    f_mount(nullptr, "", 0);
    char path[4] = "0:/";
    FATFS_UnLinkDriver(path);
    card::attach(nullptr);
    dev.close();
  }
  void put_with_mtools(const std::string& path, const std::string& data) {
    // The data goes through a local file, and mcopy -o overwrites any file of the same name in the
    // image.
    const std::string local = work + "/src";
    std::ofstream(local, std::ios::binary) << data;
    std::string out;
    ASSERT_EQ(run("mcopy -o -i " + sh_quote(img) + " " + sh_quote(local) + " " + sh_quote("::" + path), &out), 0)
        << path << out;
  }
  std::string img, work;
  card::ImageFile dev;
  FATFS fs{};
};

// Walks our view of the tree: path -> content ("/" suffix for directories).
void walk(const std::string& dir, std::map<std::string, std::string>* out) {
  DIR d;
  ASSERT_EQ(f_opendir(&d, dir.c_str()), FR_OK) << dir;
  FILINFO fi;
  // Collects every name, stops at the empty name that ends the listing, and closes the directory
  // before recursing or reading, so at most one directory object is open at a time.
  std::vector<std::pair<std::string, bool>> items;
  while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) items.emplace_back(fi.fname, (fi.fattrib & AM_DIR) != 0);
  ASSERT_EQ(f_closedir(&d), FR_OK);
  for (const auto& [name, is_dir] : items) {
    const std::string p = (dir == "/" ? "/" : dir + "/") + name;
    if (is_dir) {
      (*out)[p + "/"] = "";
      walk(p, out);
    } else {
      std::string t;
      ASSERT_EQ(read_file(p.c_str(), &t), FR_OK) << p;
      (*out)[p] = t;
    }
  }
}

}  // namespace

TEST_P(Interop, PcWrittenTreeReadsCorrectly) {
  std::map<std::string, std::string> expect;
  std::string out;
  // PC tools build the tree: four directories through mmd, then config.txt with CR LF line ends.
  ASSERT_EQ(run("mmd -i " + sh_quote(img) + " ::/dir1 ::/dir1/sub2 ::/dir1/sub2/deep3 ::/Logs", &out), 0) << out;
  for (const char* d : {"/dir1/", "/dir1/sub2/", "/dir1/sub2/deep3/", "/Logs/"}) expect[d] = "";
  const std::string cfg = "# float configuration\r\nmission=test\r\npark_dbar=1000\r\n";
  put_with_mtools("/config.txt", cfg);
  expect["/config.txt"] = cfg;
  // Enough long names in one directory that their entry sets cross sector
  // and (with small clusters) cluster boundaries; some of them deleted again.
  std::vector<std::string> gone;
  // Sizes follow i * 97 % 3000; the six names with i % 7 == 3 (3, 10, 17, 24, 31, 38) are deleted
  // after all are written, which leaves deleted entry sets between live ones.
  for (int i = 0; i < 45; i++) {
    const std::string n = "/Logs/Engineering log number " + std::to_string(i) + " of the float.txt";
    const std::string data = content_for(n, static_cast<size_t>(i * 97 % 3000));
    put_with_mtools(n, data);
    if (i % 7 == 3) {
      gone.push_back(n);
    } else {
      expect[n] = data;
    }
  }
  for (const auto& n : gone) ASSERT_EQ(run("mdel -i " + sh_quote(img) + " " + sh_quote("::" + n), &out), 0) << out;
  // 17 + 251 + 4 characters: a 255-character name in a third-level directory, holding 70,000
  // bytes.
  const std::string n255 = "/dir1/sub2/deep3/" + std::string(251, 'N') + ".dat";
  expect[n255] = content_for(n255, 70000);
  put_with_mtools(n255, expect[n255]);
  expect["/dir1/UPPER.TXT"] = "upper\n";
  put_with_mtools("/dir1/UPPER.TXT", "upper\n");
  expect["/dir1/big.bin"] = content_for("big", 300000);
  put_with_mtools("/dir1/big.bin", expect["/dir1/big.bin"]);

  attach_ours();
  std::map<std::string, std::string> got;
  walk("/", &got);
  // The two sides must agree in size, every expected path must read identically, and no unexpected
  // path may appear.
  EXPECT_EQ(got.size(), expect.size());
  for (const auto& [p, data] : expect) {
    auto it = got.find(p);
    ASSERT_NE(it, got.end()) << "missing " << p;
    EXPECT_TRUE(it->second == data) << p;
  }
  for (const auto& [p, data] : got) EXPECT_TRUE(expect.count(p)) << "unexpected " << p;
  EXPECT_EQ(fs.fs_type, GetParam().type);
  // The configuration file, line by line, with its CR LF ends kept.
  FIL f;
  ASSERT_EQ(f_open(&f, "/config.txt", FA_READ), FR_OK);
  char line[64];
  std::vector<std::string> lines;
  while (f_gets(line, sizeof line, &f)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"# float configuration\r\n", "mission=test\r\n", "park_dbar=1000\r\n"}));
  EXPECT_EQ(f_close(&f), FR_OK);
  // Short aliases that mtools made open the same files.
  FILINFO fi;
  // f_stat fills in the short alias in altname, and opening /Logs/ plus that alias must give the
  // same bytes as the long name.
  ASSERT_EQ(f_stat("/Logs/Engineering log number 11 of the float.txt", &fi), FR_OK);
  std::string t;
  ASSERT_EQ(read_file((std::string("/Logs/") + fi.altname).c_str(), &t), FR_OK) << fi.altname;
  EXPECT_TRUE(t == expect["/Logs/Engineering log number 11 of the float.txt"]);
  detach_ours();
}

TEST_P(Interop, OurTreeReadsBackWithMtoolsAndPassesFsck) {
  attach_ours();
  std::map<std::string, std::string> files;
  ASSERT_EQ(f_mkdir("/2021Mar05T142233"), FR_OK);
  ASSERT_EQ(f_chdir("/2021Mar05T142233"), FR_OK);
  std::string log = "$\tDate\tTime\tState\tComment\t\t\t\t";
  // A header and then 200 appends, each through write_file's open, append, close.
  ASSERT_EQ(write_file("MXQ001.000", log, FA_OPEN_APPEND | FA_WRITE), FR_OK);
  for (int i = 0; i < 200; i++) {
    const std::string rec = "$stmch\t2021-03-05\t14:22:" + std::to_string(i % 60) + "\trecovery\tentry\r\n";
    log += rec;
    ASSERT_EQ(write_file("MXQ001.000", rec, FA_OPEN_APPEND | FA_WRITE), FR_OK);
  }
  files["/2021Mar05T142233/MXQ001.000"] = log;
  ASSERT_EQ(f_mkdir("/a"), FR_OK);
  ASSERT_EQ(f_mkdir("/a/Nested directory"), FR_OK);
  ASSERT_EQ(f_mkdir("/a/Nested directory/deeper"), FR_OK);
  // Sizes follow i * 311 % 5000, so some of the files are empty.
  for (int i = 0; i < 30; i++) {
    const std::string n = "/a/Nested directory/Long file name number " + std::to_string(i) + ".txt";
    files[n] = content_for(n, static_cast<size_t>(i * 311 % 5000));
    ASSERT_EQ(write_file(n.c_str(), files[n]), FR_OK) << n;
  }
  // 27 + 250 + 5 characters: again a 255-character final name.
  const std::string n255 = "/a/Nested directory/deeper/" + std::string(250, 'x') + ".long";
  files[n255] = content_for(n255, 100000);
  ASSERT_EQ(write_file(n255.c_str(), files[n255]), FR_OK);
  files["/readme.txt"] = "lower-case 8.3 name\n";
  ASSERT_EQ(write_file("/readme.txt", files["/readme.txt"]), FR_OK);
  files["/a/empty"] = "";
  ASSERT_EQ(write_file("/a/empty", ""), FR_OK);
  // A deleted file and a removed directory leave nothing behind.
  ASSERT_EQ(write_file("/a/gone.bin", content_for("g", 9000)), FR_OK);
  ASSERT_EQ(f_unlink("/a/gone.bin"), FR_OK);
  ASSERT_EQ(f_mkdir("/a/tmpdir"), FR_OK);
  ASSERT_EQ(f_unlink("/a/tmpdir"), FR_OK);
  // Detached before fsck.fat and mtools read the image file.
  detach_ours();

  std::string all;
  EXPECT_TRUE(fsck_findings(img, &all).empty()) << all;
  std::string out;
  // mdir with -/ lists recursively and with -b prints bare paths; lines beginning with "::" carry
  // the path, and directories end in "/".
  ASSERT_EQ(run("mdir -b -/ -i " + sh_quote(img) + " ::/", &out), 0) << out;
  std::set<std::string> listed;
  for (const auto& l : lines(out))
    if (l.rfind("::", 0) == 0) listed.insert(l.substr(2));
  // The deleted file and the removed directory must be absent from the listing as well.
  std::set<std::string> want = {"/2021Mar05T142233/", "/a/", "/a/Nested directory/", "/a/Nested directory/deeper/"};
  for (const auto& [p, d] : files) want.insert(p);
  EXPECT_EQ(listed, want);
  for (const auto& [p, data] : files) {
    const std::string local = work + "/out";
    // The previous copy is removed first so that a failed mcopy cannot leave the last file's bytes
    // to be compared.
    std::remove(local.c_str());
    ASSERT_EQ(run("mcopy -n -i " + sh_quote(img) + " " + sh_quote("::" + p) + " " + sh_quote(local), &out), 0)
        << p << out;
    std::ifstream in(local, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == data) << p << " size " << got.size() << " vs " << data.size();
  }
  ASSERT_EQ(run("mtype -i " + sh_quote(img) + " ::/readme.txt", &out), 0);
  EXPECT_EQ(out, files["/readme.txt"]);
}

// Sizes are in KiB; the three FAT32 images differ in cluster size (-s 1, 8, 64 sectors: 512 B, 4
// KiB, 32 KiB), and the last three images come from our formatter.
INSTANTIATE_TEST_SUITE_P(
    Images, Interop,
    ::testing::Values(ImageKind{"MkfsFat12Floppy", "", 1440, FS_FAT12, {}, 0},
                      ImageKind{"MkfsFat16_64M", "-F 16", 65536, FS_FAT16, {}, 0},
                      ImageKind{"MkfsFat32_512", "-F 32 -s 1", 65536, FS_FAT32, {}, 0},
                      ImageKind{"MkfsFat32_4K", "-F 32 -s 8", 600 * 1024, FS_FAT32, {}, 0},
                      ImageKind{"MkfsFat32_32K", "-F 32 -s 64", 2200 * 1024, FS_FAT32, {}, 0},
                      ImageKind{"OursFat12", "", 3000, FS_FAT12, card::FatType::Fat12, 0},
                      ImageKind{"OursFat16", "", 32768, FS_FAT16, card::FatType::Fat16, 0},
                      ImageKind{"OursFat32", "", 300 * 1024, FS_FAT32, card::FatType::Fat32, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// The simulator's card: a 1 GiB sparse FAT32 image with /config.txt.
TEST(CardImage, CreateImageForTheSimulator) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::string img = temp_path("card.img");
  const std::string cfg = "mission=sim\r\nfloat=1\r\n";
  std::string err;
  // The image is 2^30 bytes.
  ASSERT_TRUE(card::create_image(img, 1ull << 30, cfg, &err)) << err;
  std::string out;
  ASSERT_EQ(run("du -k " + sh_quote(img), &out), 0);
  // du -k gives the KiB actually stored, so under 4 MiB for a 1 GiB image shows that it is sparse;
  // stoul reads the number that starts the output.
  EXPECT_LT(std::stoul(out), 4096u) << "image is not sparse: " << out;  // KiB actually stored
  std::string all;
  EXPECT_TRUE(fsck_findings(img, &all).empty()) << all;
  ASSERT_EQ(run("mtype -i " + sh_quote(img) + " ::/config.txt", &out), 0);
  EXPECT_EQ(out, cfg);
  card::ImageFile dev;
  ASSERT_TRUE(dev.open(img));
  card::attach(&dev);
  char path[4];
  ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);
  FATFS fs{};
  ASSERT_EQ(f_mount(&fs, path, 0), FR_OK);
  std::string t;
  ASSERT_EQ(read_file("/config.txt", &t), FR_OK);
  EXPECT_EQ(t, cfg);
  EXPECT_EQ(fs.fs_type, FS_FAT32);
  EXPECT_EQ(list_dir("/"), std::vector<std::string>{"config.txt"});
  f_mount(nullptr, "", 0);
  FATFS_UnLinkDriver(path);
  card::attach(nullptr);
  std::remove(img.c_str());
}

// A long name with a character code page 437 lacks is listed by its short
// name, which opens the file; one whose characters all exist comes through
// in code page 437.
TEST(CodePage, LongNamesOutsideCp437FallBackToTheShortName) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  // Sets a UTF-8 locale for mtools, whose command lines carry the names as UTF-8 bytes.
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::string img = temp_path("cp.img");
  ASSERT_EQ(run("mkfs.fat -C " + sh_quote(img) + " 1440"), 0);
  const std::string local = temp_path("src");
  std::ofstream(local) << "data";
  std::string out;
  ASSERT_EQ(run("mcopy -i " + sh_quote(img) + " " + sh_quote(local) + " '::/\xCE\xA9 \xE6\x97\xA5.txt'", &out), 0) << out;
  ASSERT_EQ(run("mcopy -i " + sh_quote(img) + " " + sh_quote(local) + " '::/\xCE\xA9 caf\xC3\xA9.txt'", &out), 0) << out;
  card::ImageFile dev;
  ASSERT_TRUE(dev.open(img));
  card::attach(&dev);
  char path[4];
  ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);
  FATFS fs{};
  ASSERT_EQ(f_mount(&fs, path, 0), FR_OK);
  auto names = list_dir("/");
  // Listed order puts the alias first; names[0] must contain '~', the sign of a generated short
  // alias, and must open the file.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "\xEA caf\x82.txt");  // Omega 0xEA, e-acute 0x82
  std::string t;
  EXPECT_EQ(names[0].find('~') != std::string::npos, true) << names[0];
  ASSERT_EQ(read_file(("/" + names[0]).c_str(), &t), FR_OK);
  EXPECT_EQ(t, "data");
  // The second file also opens under this path in code page 437 bytes.
  ASSERT_EQ(read_file("/\xEA CAF\x90.TXT", &t), FR_OK);
  f_mount(nullptr, "", 0);
  FATFS_UnLinkDriver(path);
  card::attach(nullptr);
  std::remove(img.c_str());
  std::remove(local.c_str());
}
