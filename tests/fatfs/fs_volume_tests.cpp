// Mounting: FAT type by cluster count, FSInfo trust, damaged and hostile
// volumes, disk failures, the driver link and deferred mounting.
#include <cstring>

#include "fat_test_util.h"
#include "platform/fatfs/fat_layout.h"

using namespace fattest;

namespace {

void set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void set32(uint8_t* p, uint32_t v) {
  set16(p, static_cast<uint16_t>(v));
  set16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// ---------------------------------------------------------------- FAT type

struct TypeCase {
  uint32_t clusters;
  BYTE type;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.clusters << " clusters"; }

class FatTypeBoundary : public ::testing::TestWithParam<TypeCase> {};

// The type follows the cluster count alone; on both sides of each limit the
// volume is read, written and judged clean by fsck.fat and mtools.
TEST_P(FatTypeBoundary, TypeFollowsClusterCountAndPcToolsAgree) {
  const TypeCase tc = GetParam();
  Card c(tc.clusters + 1200);
  card::FormatOptions o;
  o.clusters = tc.clusters;
  o.sectors_per_cluster = 1;
  ASSERT_TRUE(c.format(o));
  c.attach();
  DWORD nfree = 0;
  FATFS* fs = nullptr;
  ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
  EXPECT_EQ(c.fs.fs_type, tc.type);
  EXPECT_EQ(c.fs.n_fatent, tc.clusters + 2);
  // Enough clusters that the chain runs through several FAT sectors (on
  // FAT12 also through entries split across two sectors).
  std::string big(3000, 'q');
  for (int i = 0; i < 2; i++) ASSERT_EQ(write_file(("f" + std::to_string(i) + ".bin").c_str(), big), FR_OK);
  std::string large(400000, '\0');
  for (size_t i = 0; i < large.size(); i++) large[i] = static_cast<char>(i * 7 + i / 509);
  ASSERT_EQ(write_file("f2.bin", large), FR_OK);
  c.remount();
  std::string back;
  ASSERT_EQ(read_file("f2.bin", &back), FR_OK);
  EXPECT_TRUE(back == large);
  big = large;
  const std::string img = temp_path("b.img");
  ASSERT_TRUE(c.disk.save(img));
  std::string all;
  EXPECT_TRUE(fsck_findings(img, &all).empty()) << all;
  std::string out;
  EXPECT_EQ(run("mtype -i '" + img + "' ::/F2.BIN", &out), 0);
  EXPECT_EQ(out, big);
  std::remove(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Limits, FatTypeBoundary,
                         ::testing::Values(TypeCase{4084, FS_FAT12}, TypeCase{4085, FS_FAT16},
                                           TypeCase{4086, FS_FAT16}, TypeCase{65524, FS_FAT16},
                                           TypeCase{65525, FS_FAT32}, TypeCase{65526, FS_FAT32}),
                         [](const auto& i) { return "c" + std::to_string(i.param.clusters); });

// ---------------------------------------------------------------- FSInfo

class FsInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    card::FormatOptions o;
    o.type = card::FatType::Fat32;
    o.sectors_per_cluster = 1;
    ASSERT_TRUE(c.format(o));
    uint8_t b[512];
    c.disk.peek(1, b);
    real_free = get32(b + 488);
  }
  void put_free(uint32_t v) {
    uint8_t b[512];
    c.disk.peek(1, b);
    set32(b + 488, v);
    c.disk.poke(1, b);
  }
  uint32_t disk_free() {
    uint8_t b[512];
    c.disk.peek(1, b);
    return get32(b + 488);
  }
  Card c{70000};
  uint32_t real_free = 0;
};

TEST_F(FsInfo, InRangeCountIsTrustedAndKeptCurrent) {
  put_free(real_free - 7);
  c.attach();
  DWORD n = 0;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &n, &fs), FR_OK);
  EXPECT_EQ(n, real_free - 7);  // trusted without a scan
  ASSERT_EQ(write_file("a.txt", std::string(1500, 'a')), FR_OK);  // three clusters
  EXPECT_EQ(disk_free(), real_free - 10);
}

TEST_F(FsInfo, UnknownOrOutOfRangeCountIsCountedAgain) {
  for (uint32_t bad : {0xFFFFFFFFu, real_free + 2}) {
    put_free(bad);
    c.attach();
    c.remount();
    DWORD n = 0;
    FATFS* fs;
    ASSERT_EQ(f_getfree("", &n, &fs), FR_OK);
    EXPECT_EQ(n, real_free) << bad;
  }
}

// ---------------------------------------------------------------- damaged volumes

struct Damage {
  const char* name;
  void (*apply)(uint8_t* boot);
  FRESULT expect;
};
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class DamagedBootSector : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedBootSector, IsRefused) {
  Card c(70000);
  card::FormatOptions o;
  o.type = card::FatType::Fat32;
  o.sectors_per_cluster = 1;
  ASSERT_TRUE(c.format(o));
  uint8_t b[512];
  c.disk.peek(0, b);
  GetParam().apply(b);
  c.disk.poke(0, b);
  c.attach();
  char cwd[32];
  EXPECT_EQ(f_getcwd(cwd, sizeof cwd), GetParam().expect);
  EXPECT_STREQ(cwd, "");
  EXPECT_EQ(f_mkdir("/x"), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedBootSector,
    ::testing::Values(
        Damage{"NoSignature", [](uint8_t* b) { b[510] = 0; }, FR_NO_FILESYSTEM},
        Damage{"AllZero", [](uint8_t* b) { std::memset(b, 0, 512); }, FR_NO_FILESYSTEM},
        Damage{"SectorSize1024", [](uint8_t* b) { set16(b + 11, 1024); }, FR_NO_FILESYSTEM},
        Damage{"ClusterSize3", [](uint8_t* b) { b[13] = 3; }, FR_NO_FILESYSTEM},
        Damage{"NoReservedSectors", [](uint8_t* b) { set16(b + 14, 0); }, FR_NO_FILESYSTEM},
        Damage{"ThreeFats", [](uint8_t* b) { b[16] = 3; }, FR_NO_FILESYSTEM},
        Damage{"FatTooSmall", [](uint8_t* b) { set32(b + 36, 3); }, FR_NO_FILESYSTEM},
        Damage{"LargerThanCard", [](uint8_t* b) { set32(b + 32, 0x7FFFFFFF); }, FR_NO_FILESYSTEM},
        Damage{"RootClusterOutOfRange", [](uint8_t* b) { set32(b + 44, 0x0FFFFFF0); }, FR_NO_FILESYSTEM},
        Damage{"RootClusterZero", [](uint8_t* b) { set32(b + 44, 0); }, FR_NO_FILESYSTEM},
        Damage{"ZeroTotal", [](uint8_t* b) { set32(b + 32, 0); }, FR_NO_FILESYSTEM}),
    [](const auto& i) { return std::string(i.param.name); });

// A volume behind a partition table is found through its first entry.
TEST(Partitioned, VolumeIsFoundThroughTheTable) {
  card::RamDisk inner(70000);
  card::FormatOptions o;
  o.type = card::FatType::Fat16;
  ASSERT_TRUE(card::format(inner, o, {{"config.txt", "x"}}));
  Card c(72048);
  uint8_t b[512];
  for (uint32_t s = 0; s < 70000; s++) {
    inner.peek(s, b);
    c.disk.poke(2048 + s, b);
  }
  std::memset(b, 0, sizeof b);
  b[446 + 4] = 0x06;
  set32(b + 446 + 8, 2048);
  set32(b + 446 + 12, 70000);
  b[510] = 0x55;
  b[511] = 0xAA;
  c.disk.poke(0, b);
  c.attach();
  std::string t;
  ASSERT_EQ(read_file("config.txt", &t), FR_OK);
  EXPECT_EQ(t, "x");
}

// Broken chains and entries: each operation ends with an error code, never
// a crash, a hang or a read outside a buffer (the sanitizer build checks the
// last).
class HostileVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    card::FormatOptions o;
    o.type = card::FatType::Fat32;
    o.sectors_per_cluster = 1;
    ASSERT_TRUE(c.format(o));
    c.attach();
    ASSERT_EQ(f_mkdir("/d"), FR_OK);
    ASSERT_EQ(f_mkdir("/d/e"), FR_OK);
    ASSERT_EQ(write_file("/f.bin", std::string(2000, 'f')), FR_OK);  // four clusters
    FILINFO fi;
    ASSERT_EQ(f_stat("/f.bin", &fi), FR_OK);
    c.remount();
  }
  // FAT entry of cluster n, first FAT and mirror.
  void set_fat(uint32_t n, uint32_t v) {
    uint8_t b[512];
    for (uint32_t base : {c.fs.fatbase, c.fs.fat2base}) {
      c.disk.peek(base + n * 4 / 512, b);
      set32(b + n * 4 % 512, v);
      c.disk.poke(base + n * 4 / 512, b);
    }
  }
  // The root entry whose name starts with prefix: sector and byte offset.
  void find_root_entry(const char* name11, uint32_t* sect, uint32_t* ofs) {
    mount_now();
    uint8_t b[512];
    const uint32_t s = c.fs.database;  // root is cluster 2, one sector
    c.disk.peek(s, b);
    for (uint32_t o = 0; o < 512; o += 32)
      if (std::memcmp(b + o, name11, 11) == 0) {
        *sect = s;
        *ofs = o;
        return;
      }
    FAIL() << "no entry " << name11;
  }
  void patch_entry(const char* name11, void (*fn)(uint8_t*)) {
    uint32_t s = 0, o = 0;
    find_root_entry(name11, &s, &o);
    uint8_t b[512];
    c.disk.peek(s, b);
    fn(b + o);
    c.disk.poke(s, b);
    c.remount();
  }
  uint32_t file_cluster() {
    uint32_t s = 0, o = 0;
    find_root_entry("F       BIN", &s, &o);
    uint8_t b[512];
    c.disk.peek(s, b);
    return b[o + 26] | b[o + 27] << 8 | b[o + 20] << 16 | b[o + 21] << 24;
  }
  void mount_now() {
    DWORD n;
    FATFS* fs;
    ASSERT_EQ(f_getfree("", &n, &fs), FR_OK);  // fills c.fs with the layout
  }
  Card c{70000};
};

TEST_F(HostileVolume, FreeClusterInsideAFileChain) {
  mount_now();
  set_fat(file_cluster() + 1, 0);
  c.remount();
  FIL f;
  ASSERT_EQ(f_open(&f, "/f.bin", FA_READ), FR_OK);
  char buf[2000];
  UINT br = 0;
  EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_INT_ERR);
  EXPECT_EQ(f_error(&f), FR_INT_ERR);
  EXPECT_EQ(f_read(&f, buf, 1, &br), FR_INT_ERR);  // the error sticks
  EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(HostileVolume, ChainLoopsBackOnItself) {
  mount_now();
  const uint32_t c0 = file_cluster();
  set_fat(c0 + 1, c0);  // 4-cluster file whose second cluster points back to the first
  patch_entry("F       BIN", [](uint8_t* e) { set32(e + 28, 0xFFFFFF00u); });
  FIL f;
  // Seeking to the end of a 4 GiB file on a 34 MB volume is refused.
  EXPECT_EQ(f_open(&f, "/f.bin", FA_OPEN_APPEND | FA_WRITE), FR_INT_ERR);
  // Removing it terminates and the volume stays usable.
  EXPECT_NE(f_unlink("/f.bin"), FR_DISK_ERR);
  EXPECT_EQ(write_file("/g.txt", "ok"), FR_OK);
}

TEST_F(HostileVolume, ClusterNumbersOutOfRange) {
  mount_now();
  set_fat(file_cluster(), 0x0FFFFFF0);  // a link past the last cluster
  c.remount();
  std::string t;
  EXPECT_EQ(read_file("/f.bin", &t), FR_INT_ERR);
  patch_entry("F       BIN", [](uint8_t* e) { set16(e + 20, 0x0FFF); });
  FIL f;
  EXPECT_EQ(f_open(&f, "/f.bin", FA_READ), FR_INT_ERR);
  patch_entry("F       BIN", [](uint8_t* e) { set16(e + 20, 0), set16(e + 26, 0); });
  EXPECT_EQ(read_file("/f.bin", &t), FR_INT_ERR);  // size without clusters
}

TEST_F(HostileVolume, DirectoryWithoutClusterOrLoopingParent) {
  patch_entry("D          ", [](uint8_t* e) { set16(e + 26, 0), set16(e + 20, 0); });
  EXPECT_EQ(f_chdir("/d"), FR_INT_ERR);
  DIR d;
  EXPECT_EQ(f_opendir(&d, "/d/e"), FR_INT_ERR);
}

TEST_F(HostileVolume, DotDotLoopEndsGetcwd) {
  mount_now();
  ASSERT_EQ(f_chdir("/d/e"), FR_OK);
  // Make /d/e's ".." point at /d/e itself: walking up never reaches the root.
  uint8_t b[512];
  DIR dd;
  ASSERT_EQ(f_opendir(&dd, "/d/e"), FR_OK);
  const uint32_t ecl = dd.obj.sclust;
  f_closedir(&dd);
  const uint32_t s = c.fs.database + (ecl - 2);
  c.disk.peek(s, b);
  set16(b + 32 + 26, static_cast<uint16_t>(ecl));
  c.disk.poke(s, b);
  c.remount();
  ASSERT_EQ(f_chdir("/d/e"), FR_OK);
  char cwd[64];
  EXPECT_NE(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "");
}

TEST_F(HostileVolume, DirectoryChainLoop) {
  mount_now();
  // The root (cluster 2) links to itself and is full of entries, so no end
  // mark is ever met: the loop is reported, not walked up to the size limit.
  uint8_t b[512];
  c.disk.peek(c.fs.database, b);
  for (int i = 0; i < 16; i++) {
    uint8_t* e = b + 32 * i;
    if (e[0] == 0) {
      std::memcpy(e, "JUNK       ", 11);
      e[10] = static_cast<uint8_t>('A' + i);
      e[11] = 0x20;
    }
  }
  c.disk.poke(c.fs.database, b);
  set_fat(2, 2);
  c.remount();
  FRESULT r;
  auto names = list_dir("/", &r);
  EXPECT_EQ(r, FR_INT_ERR);
  EXPECT_LE(names.size(), 16u);
  FIL f;
  EXPECT_EQ(f_open(&f, "/nothere", FA_READ), FR_INT_ERR);
  EXPECT_EQ(f_mkdir("/new"), FR_INT_ERR);
}

// A chain that comes back on itself, under a size no volume this big holds:
// the reader is refused before it yields a byte the chain does not hold.
TEST_F(HostileVolume, LoopedFileChainsAreReportedNotFollowed) {
  struct Loop {
    uint32_t from, to;  // relative to the file's first cluster
  };
  for (Loop l : {Loop{0, 0}, Loop{3, 0}, Loop{3, 2}, Loop{1, 1}}) {
    SCOPED_TRACE(std::to_string(l.from) + "->" + std::to_string(l.to));
    mount_now();
    const uint32_t c0 = file_cluster();
    set_fat(c0 + l.from, c0 + l.to);
    patch_entry("F       BIN", [](uint8_t* e) { set32(e + fat::dir::kFileSize, 0xFFFFFFFFu); });
    FIL f;
    EXPECT_EQ(f_open(&f, "/f.bin", FA_READ), FR_INT_ERR);
    EXPECT_EQ(f_open(&f, "/f.bin", FA_OPEN_APPEND | FA_WRITE), FR_INT_ERR);
    set_fat(c0 + l.from, l.from == 3 ? 0x0FFFFFFF : c0 + l.from + 1);  // mend for the next case
    patch_entry("F       BIN", [](uint8_t* e) { set32(e + fat::dir::kFileSize, 2000); });
  }
}

// The root's cluster marked free and FSInfo offering it: the first mkdir
// would take and wipe it. The volume is refused instead, and the tree stays.
TEST_F(HostileVolume, FreeRootClusterRefusesTheVolume) {
  mount_now();
  set_fat(2, 0);
  uint8_t b[512];
  c.disk.peek(c.fs.fsi_sect, b);
  set32(b + fat::fsinfo::kNextFree, 2);
  c.disk.poke(c.fs.fsi_sect, b);
  uint8_t root[512];
  c.disk.peek(c.fs.database, root);
  c.remount();
  EXPECT_EQ(f_mkdir("/2021Mar05T142233"), FR_NO_FILESYSTEM);
  c.disk.peek(c.fs.database, b);
  EXPECT_EQ(std::memcmp(b, root, 512), 0);
  set_fat(2, 0x0FFFFFFF);
  c.remount();
  std::string got;
  EXPECT_EQ(read_file("/f.bin", &got), FR_OK);
  EXPECT_EQ(got, std::string(2000, 'f'));
}

// A file whose first cluster the FAT calls free: nothing is read from it,
// and no allocation of that mount hands the cluster out.
TEST_F(HostileVolume, FreeFirstClusterOfAFileIsNeverHandedOut) {
  mount_now();
  const uint32_t c0 = file_cluster();
  set_fat(c0, 0);
  // The free scan starts at c0.
  uint8_t b[512];
  c.disk.peek(c.fs.fsi_sect, b);
  set32(b + fat::fsinfo::kNextFree, c0);
  c.disk.poke(c.fs.fsi_sect, b);
  c.remount();
  FIL f;
  ASSERT_EQ(f_open(&f, "/f.bin", FA_READ), FR_OK);
  char buf[16];
  UINT br = 1;
  EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_INT_ERR);
  EXPECT_EQ(br, 0u);
  EXPECT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(write_file("/g.txt", "new"), FR_OK);
  uint8_t data[512];
  c.disk.peek(c.fs.database + c0 - 2, data);
  EXPECT_EQ(data[0], 'f');
}

TEST_F(HostileVolume, BrokenLongNameEntriesAreIgnored) {
  // A long-name entry with ordinal 0 and another claiming 63 parts, in front
  // of a plain short entry: the short name is listed.
  uint32_t s = 0, o = 0;
  find_root_entry("F       BIN", &s, &o);
  uint8_t b[512];
  c.disk.peek(s, b);
  std::memcpy(b + 12 * 32, b + o, 32);  // the short entry moves to slot 12
  for (uint32_t k = o / 32; k < 10; k++) b[k * 32] = 0xE5;
  for (int k = 0; k < 2; k++) {
    uint8_t* e = b + (10 + k) * 32;
    std::memset(e, 0xFF, 32);
    e[0] = k == 0 ? 0x40 : 0x7F;
    e[11] = 0x0F;
    e[12] = 0;
  }
  c.disk.poke(s, b);
  c.remount();
  auto names = list_dir("/");
  EXPECT_NE(std::find(names.begin(), names.end(), "f.bin"), names.end());
}

// ---------------------------------------------------------------- disk and driver

class DiskState : public ::testing::Test {
 protected:
  void SetUp() override {
    card::FormatOptions o;
    o.type = card::FatType::Fat16;
    ASSERT_TRUE(c.format(o, {{"config.txt", "line1\nline2\n"}}));
  }
  Card c{40000};
};

TEST_F(DiskState, DeferredMountTouchesNothing) {
  c.disk.update_faults([](card::RamFaults& f) { f.status = STA_NOINIT | STA_NODISK; });
  char path[4];
  ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);
  EXPECT_STREQ(path, "0:/");
  const uint64_t before = c.disk.reads + c.disk.writes;
  EXPECT_EQ(f_mount(&c.fs, path, 0), FR_OK);
  EXPECT_EQ(c.disk.reads + c.disk.writes, before);
  char cwd[32] = "junk";
  EXPECT_EQ(f_getcwd(cwd, sizeof cwd), FR_NOT_READY);  // the card is first touched here
  EXPECT_STREQ(cwd, "");
}

TEST_F(DiskState, NotRegisteredOrWrongDrive) {
  char path[4];
  ASSERT_EQ(FATFS_LinkDriver(card::host_driver(), path), 0);
  EXPECT_EQ(FATFS_LinkDriver(card::host_driver(), path), 1);  // single slot
  EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 1);
  EXPECT_EQ(f_chdir("/x"), FR_NOT_ENABLED);
  FIL f;
  EXPECT_EQ(f_open(&f, "/config.txt", FA_READ), FR_NOT_ENABLED);
  EXPECT_EQ(f_mount(&c.fs, "1:", 0), FR_INVALID_DRIVE);
  ASSERT_EQ(f_mount(&c.fs, "0:", 0), FR_OK);
  EXPECT_EQ(f_open(&f, "1:/config.txt", FA_READ), FR_INVALID_DRIVE);
  EXPECT_EQ(f_open(&f, "0:/config.txt", FA_READ), FR_OK);
  EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(DiskState, ReadAndWriteFailuresAreDiskErrors) {
  c.attach();
  c.disk.update_faults([](card::RamFaults& f) { f.fail_reads = true; });
  FIL f;
  EXPECT_EQ(f_open(&f, "/config.txt", FA_READ), FR_DISK_ERR);
  c.disk.update_faults([](card::RamFaults& f) { f.fail_reads = false; });
  c.disk.update_faults([](card::RamFaults& f) { f.fail_writes = true; });
  EXPECT_EQ(f_mkdir("/newdir"), FR_DISK_ERR);
  ASSERT_EQ(f_open(&f, "/config.txt", FA_OPEN_APPEND | FA_WRITE), FR_OK);
  UINT bw;
  EXPECT_EQ(f_write(&f, "more\n", 5, &bw), FR_OK);  // held in the cache
  EXPECT_EQ(f_close(&f), FR_DISK_ERR);
  EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);  // released all the same
  c.disk.update_faults([](card::RamFaults& f) { f.fail_writes = false; });
  ASSERT_EQ(f_open(&f, "/config.txt", FA_OPEN_APPEND | FA_WRITE), FR_OK);  // not left locked
  EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(DiskState, CardThatLosesInitialisationIsRemounted) {
  c.attach();
  FIL f;
  ASSERT_EQ(f_open(&f, "/config.txt", FA_READ), FR_OK);
  ASSERT_EQ(f_chdir("/"), FR_OK);
  c.disk.update_faults([](card::RamFaults& f) { f.status = STA_NOINIT; });
  UINT br;
  char b[4];
  EXPECT_EQ(f_read(&f, b, 4, &br), FR_INVALID_OBJECT);
  EXPECT_EQ(f_open(&f, "/config.txt", FA_READ), FR_NOT_READY);
  c.disk.update_faults([](card::RamFaults& f) { f.status = 0; });
  EXPECT_EQ(f_read(&f, b, 4, &br), FR_INVALID_OBJECT);  // objects of the old mount stay invalid
  ASSERT_EQ(f_open(&f, "/config.txt", FA_READ), FR_OK);
  EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(DiskState, WriteProtectedCard) {
  c.attach();
  c.disk.update_faults([](card::RamFaults& f) { f.status = STA_PROTECT; });
  EXPECT_EQ(f_mkdir("/d"), FR_WRITE_PROTECTED);
  FIL f;
  EXPECT_EQ(f_open(&f, "/config.txt", FA_READ), FR_OK);
  EXPECT_EQ(f_close(&f), FR_OK);
}

// The root's second cluster marked free, with the end mark inside it, and
// FSInfo offering it: a lookup that stops at the end mark has still stepped
// into it, so the new file's entry and data go elsewhere.
TEST_F(HostileVolume, FreeLaterClusterOfADirectoryIsNeverHandedOut) {
  for (int i = 0; i < 16; i++) ASSERT_EQ(write_file(("/r" + std::to_string(i)).c_str(), "x"), FR_OK);
  mount_now();
  uint8_t b[512];
  c.disk.peek(c.fs.fatbase, b);
  const uint32_t second = b[2 * 4] | b[2 * 4 + 1] << 8 | b[2 * 4 + 2] << 16;
  ASSERT_GE(second, 3u);
  set_fat(second, 0);
  c.disk.peek(c.fs.fsi_sect, b);
  set32(b + fat::fsinfo::kNextFree, second);
  c.disk.poke(c.fs.fsi_sect, b);
  uint8_t held[512];
  c.disk.peek(c.fs.database + second - 2, held);
  c.remount();
  EXPECT_EQ(write_file("/new.txt", "new"), FR_INT_ERR);  // its lookup meets the damage
  EXPECT_EQ(f_mkdir("/d/sub"), FR_OK);                    // elsewhere the volume works on
  c.disk.peek(c.fs.database + second - 2, b);
  EXPECT_EQ(std::memcmp(b, held, 512), 0);
}

// FAT12: a subdirectory whose cluster the FAT marks free (the first free one,
// so the next allocation would take it). Making a directory beside it must
// not land in it: the lookup that precedes every mkdir has seen the entry.
TEST(FreeSubdirectoryCluster, NewDirectoryDoesNotLandInIt) {
  Card c(4000);
  card::FormatOptions o;
  o.type = card::FatType::Fat12;
  ASSERT_TRUE(c.format(o));
  c.attach();
  ASSERT_EQ(f_mkdir("/d"), FR_OK);
  for (int i = 0; i < 40; i++) ASSERT_EQ(write_file(("/d/f" + std::to_string(i)).c_str(), "data" + std::to_string(i)), FR_OK);
  c.remount();
  DWORD n;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &n, &fs), FR_OK);
  uint8_t b[512];
  c.disk.peek(c.fs.dirbase, b);
  ASSERT_EQ(std::memcmp(b + fat::dir::kName, "D          ", 11), 0);
  const uint32_t d = fat::dir::cluster(b, false);
  ASSERT_EQ(d, 2u);
  for (uint32_t base : {c.fs.fatbase, c.fs.fat2base}) {  // FAT12 entry 2: bytes 3 and the low half of 4
    c.disk.peek(base, b);
    b[3] = 0;
    b[4] &= 0xF0;
    c.disk.poke(base, b);
  }
  c.remount();
  EXPECT_EQ(f_mkdir("/2021Mar05T142233"), FR_OK);
  EXPECT_EQ(write_file("/2021Mar05T142233/MXQ001.000", "log"), FR_OK);
  std::string got;
  for (int i = 0; i < 40; i++) {
    ASSERT_EQ(read_file(("/d/f" + std::to_string(i)).c_str(), &got), FR_INT_ERR) << i;  // its cluster is still the FAT's free one
  }
  c.disk.peek(c.fs.database, b);  // cluster 2 still holds /d's entries
  EXPECT_EQ(b[0], '.');
  EXPECT_EQ(std::memcmp(b + 2 * fat::dir::kSize, "F0         ", 11), 0);
}
