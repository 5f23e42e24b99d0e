// The on-disk fields of fat_layout.h: each one's offset and width against the
// published FAT layout (Microsoft's FAT32 format document, "fatgen103", names
// them; the partition entry is the PC's usual one), each one's byte order,
// and each one read back, by its name, from volumes that mkfs.fat and mtools
// made, so that a real tool judges where we look.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fat_test_util.h"
#include "platform/fatfs/fat_layout.h"
#include "sim/card/image_file.h"

using namespace fattest;

namespace {

namespace boot = fat::boot;
namespace fsinfo = fat::fsinfo;
namespace dir = fat::dir;
namespace lfn = fat::lfn;
namespace mbr = fat::mbr;
namespace table = fat::table;
using fat::Bytes;

// ---------------------------------------------------------------- offsets and widths

struct Row {
  const char* published;  // the field's name in the published layout
  Bytes ours;             // where our named field says it is
  unsigned off, len;      // where the published layout puts it
};

// The published layout, offset and size in bytes, with what each field holds.
constexpr Row kRows[] = {
    // Boot sector, every FAT type
    {"BS_jmpBoot", boot::kJump, 0, 3},                                // jump over the BPB to the boot code
    {"BS_OEMName", boot::kOemName, 3, 8},                             // name of the formatting system
    {"BPB_BytsPerSec", boot::kBytesPerSector.span(), 11, 2},         // 512, 1024, 2048 or 4096
    {"BPB_SecPerClus", boot::kSectorsPerCluster.span(), 13, 1},      // a power of two up to 128
    {"BPB_RsvdSecCnt", boot::kReservedSectors.span(), 14, 2},        // sectors before the first FAT
    {"BPB_NumFATs", boot::kNumFats.span(), 16, 1},                   // copies of the FAT
    {"BPB_RootEntCnt", boot::kRootEntries.span(), 17, 2},            // fixed root's entries; 0 on FAT32
    {"BPB_TotSec16", boot::kTotalSectors16.span(), 19, 2},           // 0 when BPB_TotSec32 holds the count
    {"BPB_Media", boot::kMedia.span(), 21, 1},                       // F8 fixed, F0 removable
    {"BPB_FATSz16", boot::kFatSize16.span(), 22, 2},                 // sectors per FAT; 0 on FAT32
    {"BPB_SecPerTrk", boot::kSectorsPerTrack.span(), 24, 2},         // geometry for interrupt 13h
    {"BPB_NumHeads", boot::kNumHeads.span(), 26, 2},
    {"BPB_HiddSec", boot::kHiddenSectors.span(), 28, 4},             // sectors before the volume
    {"BPB_TotSec32", boot::kTotalSectors32.span(), 32, 4},
    // FAT12 and FAT16 from byte 36
    {"BS_DrvNum (FAT12/16)", boot::kExt16.drive.span(), 36, 1},      // 80h for a hard disk
    {"BS_Reserved1 (FAT12/16)", boot::kExt16.reserved.span(), 37, 1},
    {"BS_BootSig (FAT12/16)", boot::kExt16.boot_sig.span(), 38, 1},  // 29h: the next three are present
    {"BS_VolID (FAT12/16)", boot::kExt16.volume_id.span(), 39, 4},
    {"BS_VolLab (FAT12/16)", boot::kExt16.volume_label, 43, 11},
    {"BS_FilSysType (FAT12/16)", boot::kExt16.fs_type, 54, 8},       // "FAT16   ", a hint only
    {"boot code (FAT12/16)", boot::kExt16.boot_code, 62, 448},
    // FAT32 from byte 36
    {"BPB_FATSz32", boot::kFatSize32.span(), 36, 4},
    {"BPB_ExtFlags", boot::kExtFlags32.span(), 40, 2},               // mirroring and the active FAT
    {"BPB_FSVer", boot::kFsVersion32.span(), 42, 2},                 // 0.0
    {"BPB_RootClus", boot::kRootCluster32.span(), 44, 4},            // first cluster of the root
    {"BPB_FSInfo", boot::kFsInfo32.span(), 48, 2},                   // sector of FSInfo, usually 1
    {"BPB_BkBootSec", boot::kBackupBoot32.span(), 50, 2},            // sector of the copy, usually 6
    {"BPB_Reserved", boot::kReserved32, 52, 12},
    {"BS_DrvNum (FAT32)", boot::kExt32.drive.span(), 64, 1},
    {"BS_Reserved1 (FAT32)", boot::kExt32.reserved.span(), 65, 1},
    {"BS_BootSig (FAT32)", boot::kExt32.boot_sig.span(), 66, 1},
    {"BS_VolID (FAT32)", boot::kExt32.volume_id.span(), 67, 4},
    {"BS_VolLab (FAT32)", boot::kExt32.volume_label, 71, 11},
    {"BS_FilSysType (FAT32)", boot::kExt32.fs_type, 82, 8},
    {"boot code (FAT32)", boot::kExt32.boot_code, 90, 420},
    {"Signature_word", fat::kSignature.span(), 510, 2},              // 55h AAh
    // FSInfo sector (FAT32)
    {"FSI_LeadSig", fsinfo::kLeadSig.span(), 0, 4},                  // 41615252h
    {"FSI_Reserved1", fsinfo::kReserved1, 4, 480},
    {"FSI_StrucSig", fsinfo::kStructSig.span(), 484, 4},             // 61417272h
    {"FSI_Free_Count", fsinfo::kFreeCount.span(), 488, 4},           // FFFFFFFFh when not known
    {"FSI_Nxt_Free", fsinfo::kNextFree.span(), 492, 4},              // a hint where to look
    {"FSI_Reserved2", fsinfo::kReserved2, 496, 12},
    {"FSI_TrailSig", fsinfo::kTrailSig.span(), 508, 4},              // AA550000h
    // Short directory entry
    {"DIR_Name", dir::kName, 0, 11},                                 // 8.3, blank padded
    {"DIR_Name base", dir::kBase, 0, 8},
    {"DIR_Name extension", dir::kExt, 8, 3},
    {"DIR_Name[0]", dir::kName0.span(), 0, 1},                       // 00h end, E5h free, 05h for E5h
    {"DIR_Attr", dir::kAttr.span(), 11, 1},
    {"DIR_NTRes", dir::kNtRes.span(), 12, 1},                        // lower-case flags of Windows NT
    {"DIR_CrtTimeTenth", dir::kCrtTimeTenth.span(), 13, 1},
    {"DIR_CrtTime", dir::kCrtTime.span(), 14, 2},
    {"DIR_CrtDate", dir::kCrtDate.span(), 16, 2},
    {"DIR_LstAccDate", dir::kLstAccDate.span(), 18, 2},
    {"DIR_FstClusHI", dir::kFstClusHi.span(), 20, 2},                // 0 on FAT12/16
    {"DIR_WrtTime", dir::kWrtTime.span(), 22, 2},
    {"DIR_WrtDate", dir::kWrtDate.span(), 24, 2},
    {"DIR_FstClusLO", dir::kFstClusLo.span(), 26, 2},
    {"DIR_FileSize", dir::kFileSize.span(), 28, 4},
    // Long-name entry
    {"LDIR_Ord", lfn::kOrd.span(), 0, 1},                            // 40h marks the last part
    {"LDIR_Name1", lfn::kName1, 1, 10},                              // characters 1-5, UCS-2
    {"LDIR_Attr", lfn::kAttr.span(), 11, 1},                         // 0Fh
    {"LDIR_Type", lfn::kType.span(), 12, 1},                         // 0
    {"LDIR_Chksum", lfn::kChecksum.span(), 13, 1},                   // of the short name
    {"LDIR_Name2", lfn::kName2, 14, 12},                             // characters 6-11
    {"LDIR_FstClusLO", lfn::kFstClusLo.span(), 26, 2},               // 0
    {"LDIR_Name3", lfn::kName3, 28, 4},                              // characters 12-13
    // Partition table: four entries of 16 bytes from byte 446
    {"partition 1 status", mbr::part(0).status.span(), 446, 1},      // 80h active
    {"partition 1 first CHS", mbr::part(0).first_chs, 447, 3},
    {"partition 1 type", mbr::part(0).type.span(), 450, 1},
    {"partition 1 last CHS", mbr::part(0).last_chs, 451, 3},
    {"partition 1 first LBA", mbr::part(0).start_lba.span(), 454, 4},
    {"partition 1 sectors", mbr::part(0).sectors.span(), 458, 4},
    {"partition 4 type", mbr::part(3).type.span(), 498, 1},
    {"partition 4 first LBA", mbr::part(3).start_lba.span(), 502, 4},
    {"partition 4 sectors", mbr::part(3).sectors.span(), 506, 4},
    {"partition table boot code", mbr::kBootCode, 0, 446},
};

constexpr bool all_rows_match() {
  for (const Row& r : kRows)
    if (r.ours.off != r.off || r.ours.len != r.len) return false;
  return true;
}
static_assert(all_rows_match(), "a field is not where the published layout puts it (the test names it)");

TEST(Layout, EveryFieldSitsWhereThePublishedLayoutPutsIt) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.published);
    EXPECT_EQ(r.ours.off, r.off);
    EXPECT_EQ(r.ours.len, r.len);
  }
}

// The 13 characters of a long-name entry, two bytes each, in its three runs.
constexpr unsigned kCharOffsets[lfn::kCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr bool chars_match() {
  for (unsigned i = 0; i < lfn::kCharsPerEntry; i++)
    if (lfn::kChar.at[i].off != kCharOffsets[i]) return false;
  return true;
}
static_assert(chars_match(), "long-name characters");

// FAT entries: a FAT16 or FAT32 entry c at byte c * width of the table, a
// FAT12 entry at byte c + c/2, shifted by four bits when c is odd.
struct EntryRow {
  int bits;
  std::uint32_t c;
  std::uint32_t sector;  // of the table
  unsigned off;          // of the entry's first byte in that sector
  bool split_or_odd;     // FAT12: split across sectors; others unused
};
constexpr EntryRow kEntries[] = {
    {32, 0, 0, 0, false},   {32, 127, 0, 508, false}, {32, 128, 1, 0, false}, {32, 0x0FFFFFF5, 0x0FFFFFF5u / 128, 468, false},
    {16, 255, 0, 510, false}, {16, 256, 1, 0, false},  {16, 65524, 255, 488, false},
    {12, 2, 0, 3, false},   {12, 3, 0, 4, false},     {12, 340, 0, 510, false}, {12, 341, 0, 511, true},
    {12, 342, 1, 1, false}, {12, 4084, 11, 494, false},
};

TEST(Layout, FatEntriesSitWhereTheirWidthPutsThem) {
  for (const EntryRow& e : kEntries) {
    SCOPED_TRACE("FAT" + std::to_string(e.bits) + " entry " + std::to_string(e.c));
    if (e.bits == 32) {
      const auto at = table::at32(e.c);
      EXPECT_EQ(at.sector, e.sector);
      EXPECT_EQ(at.field.off, e.off);
      EXPECT_EQ(at.field.span().len, 4u);
    } else if (e.bits == 16) {
      const auto at = table::at16(e.c);
      EXPECT_EQ(at.sector, e.sector);
      EXPECT_EQ(at.field.off, e.off);
      EXPECT_EQ(at.field.span().len, 2u);
    } else {
      const auto at = table::at12(e.c);
      EXPECT_EQ(at.sector, e.sector);
      EXPECT_EQ(at.off, e.off);
      EXPECT_EQ(at.split(), e.split_or_odd);
      EXPECT_EQ(at.odd, (e.c & 1) != 0);
    }
  }
}

TEST(Layout, Fat12EntriesShareTheirMiddleByte) {
  // Entries 2 and 3 (FF0h and 123h) in bytes 3-5: F0 3F 12.
  uint8_t b[6] = {0, 0, 0, 0xAA, 0xAA, 0xAA};
  table::at12(2).set(b + 3, b + 4, 0xFF0);
  table::at12(3).set(b + 4, b + 5, 0x123);
  EXPECT_EQ(b[3], 0xF0);
  EXPECT_EQ(b[4], 0x3F);
  EXPECT_EQ(b[5], 0x12);
  EXPECT_EQ(table::at12(2).get(b + 3, b + 4), 0xFF0u);
  EXPECT_EQ(table::at12(3).get(b + 4, b + 5), 0x123u);
}

// Little-endian, and a store touches its own bytes only.
TEST(Layout, FieldsAreLittleEndianAndKeepToTheirBytes) {
  struct Case {
    const char* name;
    Bytes span;
    void (*put)(uint8_t*);
    std::vector<uint8_t> bytes;  // at span.off
    std::uint32_t value;
    std::uint32_t (*get)(const uint8_t*);
  };
  const Case cases[] = {
      {"DIR_FileSize", dir::kFileSize.span(), [](uint8_t* e) { dir::kFileSize.set(e, 0x11223344); },
       {0x44, 0x33, 0x22, 0x11}, 0x11223344, [](const uint8_t* e) -> std::uint32_t { return dir::kFileSize.get(e); }},
      {"DIR_WrtDate", dir::kWrtDate.span(), [](uint8_t* e) { dir::kWrtDate.set(e, 0x5265); }, {0x65, 0x52}, 0x5265,
       [](const uint8_t* e) -> std::uint32_t { return dir::kWrtDate.get(e); }},
      {"DIR_Attr", dir::kAttr.span(), [](uint8_t* e) { dir::kAttr.set(e, 0x21); }, {0x21}, 0x21,
       [](const uint8_t* e) -> std::uint32_t { return dir::kAttr.get(e); }},
      {"DIR_FstClusHI/LO", Bytes{dir::kFstClusHi.off, 8},
       [](uint8_t* e) { dir::set_cluster(e, 0x0ABCDEF1); }, {0xBC, 0x0A, 0xAA, 0xAA, 0xAA, 0xAA, 0xF1, 0xDE}, 0x0ABCDEF1,
       [](const uint8_t* e) { return dir::cluster(e, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t e[dir::kSize];
    std::memset(e, 0xAA, sizeof e);
    c.put(e);
    for (unsigned i = 0; i < dir::kSize; i++) {
      const bool inside = i >= c.span.off && i < c.span.off + c.span.len;
      EXPECT_EQ(e[i], inside ? c.bytes[i - c.span.off] : 0xAA) << "byte " << i;
    }
    EXPECT_EQ(c.get(e), c.value);
  }
}

// ---------------------------------------------------------------- judged by mkfs.fat and mtools

uint8_t sfn_checksum(const uint8_t* name) {
  uint8_t s = 0;
  for (unsigned i = 0; i < dir::kName.len; i++) s = static_cast<uint8_t>(((s & 1) ? 0x80 : 0) + (s >> 1) + name[i]);
  return s;
}

struct ToolCase {
  const char* name;
  int bits;
  const char* mkfs;   // options beyond -F, -i, -n, -g, -h and -C
  unsigned kib;       // image size, whole tracks of 63 sectors (mkfs.fat drops a part track)
  uint8_t spc;
  uint16_t root_entries;
  const char* fs_type;
  uint8_t part_type;  // what --mbr=y puts in the fake partition entry
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolMade : public ::testing::TestWithParam<ToolCase> {};

// mkfs.fat writes each field from an option, mcopy a file with a long name
// and a known time: every field we name reads back what the tools wrote.
TEST_P(ToolMade, EveryFieldReadsWhatTheToolsWrote) {
  const ToolCase& t = GetParam();
  const Scratch image("t.img"), source("src");
  const std::string& img = image.path;
  const std::string& src = source.path;
  const std::string lname = "A long name for the layout check.txt";
  const uint32_t size = t.bits == 12 ? 200000 : 20000;  // on FAT12, a chain past entry 341, split across sectors
  std::string out;
  ASSERT_EQ(run("mkfs.fat -F " + std::to_string(t.bits) + " -i 1234ABCD -n FLOATLABEL -g 16/63 -h 63 -M 0xF8 -D 0x80 --mbr=y " +
                    t.mkfs + " -C " + sh_arg(img) + " " + std::to_string(t.kib),
                &out),
            0)
      << out;
  ASSERT_EQ(run("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' 'x' > " + sh_arg(src) +
                    " && TZ=UTC touch -d '2021-03-05 14:22:30' " + sh_arg(src) + " && TZ=UTC mcopy -m -i " +
                    sh_arg(img) + " " + sh_arg(src) + " " + sh_arg("::/" + lname),
                &out),
            0)
      << out;

  card::ImageFile dev;
  ASSERT_TRUE(dev.open(img, false));
  uint8_t b[512];
  ASSERT_TRUE(dev.read(0, b, 1));
  const uint32_t total = t.kib * 2;
  const bool fat32 = t.bits == 32;
  EXPECT_EQ(fat::kSignature.get(b), fat::kSignatureValue);
  EXPECT_EQ(boot::kJump.at(b)[0], 0xEB);
  EXPECT_EQ(boot::kBytesPerSector.get(b), 512);
  EXPECT_EQ(boot::kSectorsPerCluster.get(b), t.spc);
  EXPECT_EQ(boot::kNumFats.get(b), 2);
  EXPECT_EQ(boot::kRootEntries.get(b), t.root_entries);
  EXPECT_EQ(boot::kTotalSectors16.get(b), total < 65536 ? total : 0u);
  EXPECT_EQ(boot::kTotalSectors32.get(b), total < 65536 ? 0u : total);
  EXPECT_EQ(boot::kMedia.get(b), 0xF8);
  EXPECT_EQ(boot::kSectorsPerTrack.get(b), 63);
  EXPECT_EQ(boot::kNumHeads.get(b), 16);
  EXPECT_EQ(boot::kHiddenSectors.get(b), 63u);
  const boot::Ext& ext = fat32 ? boot::kExt32 : boot::kExt16;
  EXPECT_EQ(ext.drive.get(b), 0x80);
  EXPECT_EQ(ext.boot_sig.get(b), boot::kExtBootSigValue);
  EXPECT_EQ(ext.volume_id.get(b), 0x1234ABCDu);
  EXPECT_TRUE(ext.volume_label.equals(b, "FLOATLABEL "));
  EXPECT_TRUE(ext.fs_type.equals(b, t.fs_type));
  // The fake partition table covers the whole volume.
  const mbr::Part p = mbr::part(0);
  EXPECT_EQ(p.status.get(b), 0x80);
  EXPECT_EQ(p.type.get(b), t.part_type);
  EXPECT_EQ(p.start_lba.get(b), 0u);
  EXPECT_EQ(p.sectors.get(b), total);
  for (unsigned i = 1; i < mbr::kEntries; i++) EXPECT_EQ(mbr::part(i).type.get(b), mbr::kTypeUnused);

  const uint32_t rsv = boot::kReservedSectors.get(b);
  const uint32_t fatsz = fat32 ? boot::kFatSize32.get(b) : boot::kFatSize16.get(b);
  if (fat32) {
    EXPECT_EQ(boot::kFatSize16.get(b), 0);
  }
  uint32_t root_sector = rsv + 2 * fatsz;
  const uint32_t data = root_sector + t.root_entries * 32 / 512;
  const uint32_t clusters = (total - data) / t.spc;
  if (fat32) {
    EXPECT_EQ(boot::kExtFlags32.get(b), 0);
    EXPECT_EQ(boot::kFsVersion32.get(b), 0);
    EXPECT_EQ(boot::kFsInfo32.get(b), 1);
    EXPECT_EQ(boot::kBackupBoot32.get(b), 6);
    const uint32_t rc = boot::kRootCluster32.get(b);
    EXPECT_EQ(rc, 2u);
    root_sector = data + (rc - 2) * t.spc;
    uint8_t copy[512];
    ASSERT_TRUE(dev.read(6, copy, 1));
    EXPECT_EQ(std::memcmp(copy, b, 512), 0) << "the backup boot sector";
    ASSERT_TRUE(dev.read(1, b, 1));
    EXPECT_EQ(fsinfo::kLeadSig.get(b), fsinfo::kLeadSigValue);
    EXPECT_EQ(fsinfo::kStructSig.get(b), fsinfo::kStructSigValue);
    EXPECT_EQ(fsinfo::kTrailSig.get(b), fsinfo::kTrailSigValue);
    // mcopy keeps the count: the root's cluster and the file's are taken.
    EXPECT_EQ(fsinfo::kFreeCount.get(b), clusters - 1 - (size + 512u * t.spc - 1) / (512u * t.spc));
  }

  // Both FATs, whole, as one run of bytes.
  std::vector<uint8_t> fats(2 * fatsz * 512);
  ASSERT_TRUE(dev.read(rsv, fats.data(), 2 * fatsz));
  auto entry = [&](int copy, uint32_t c) -> uint32_t {
    const uint8_t* f = fats.data() + copy * fatsz * 512;
    if (t.bits == 12) {
      const auto at = table::at12(c);
      const uint8_t* p0 = f + at.sector * 512 + at.off;
      return at.get(p0, p0 + 1);
    }
    if (t.bits == 16) {
      const auto at = table::at16(c);
      return at.field.get(f + at.sector * 512);
    }
    const auto at = table::at32(c);
    return at.field.get(f + at.sector * 512) & table::kMask32;
  };
  const uint32_t eoc = t.bits == 12 ? 0xFF8 : t.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
  for (int copy = 0; copy < 2; copy++) EXPECT_EQ(entry(copy, 0), (eoc & ~0xFFu) | 0xF8) << "media in entry 0";

  // The root: the volume label, then the long name's parts, then its short entry.
  std::vector<uint8_t> root(512 * (fat32 ? t.spc : 1u));
  ASSERT_TRUE(dev.read(root_sector, root.data(), static_cast<uint32_t>(root.size() / 512)));
  const uint8_t* e = root.data();
  EXPECT_EQ(dir::kAttr.get(e), dir::kAttrVolume);
  EXPECT_TRUE(dir::kName.equals(e, "FLOATLABEL "));
  const unsigned parts = (static_cast<unsigned>(lname.size()) + lfn::kCharsPerEntry - 1) / lfn::kCharsPerEntry;
  const uint8_t* sfn = e + (parts + 1) * dir::kSize;
  std::string got(parts * lfn::kCharsPerEntry, '?');
  for (unsigned k = 0; k < parts; k++) {
    const uint8_t* l = e + (k + 1) * dir::kSize;
    const unsigned ord = parts - k;
    SCOPED_TRACE("long-name part " + std::to_string(ord));
    EXPECT_EQ(lfn::kOrd.get(l), ord | (k == 0 ? lfn::kLast : 0));
    EXPECT_EQ(lfn::kAttr.get(l), dir::kAttrLongName);
    EXPECT_EQ(lfn::kType.get(l), 0);
    EXPECT_EQ(lfn::kFstClusLo.get(l), 0);
    EXPECT_EQ(lfn::kChecksum.get(l), sfn_checksum(dir::kName.at(sfn)));
    for (unsigned i = 0; i < lfn::kCharsPerEntry; i++) {
      const uint16_t ch = lfn::kChar.at[i].get(l);
      got[(ord - 1) * lfn::kCharsPerEntry + i] = ch == 0 ? '\0' : ch == 0xFFFF ? '~' : static_cast<char>(ch);
    }
  }
  EXPECT_EQ(std::string(got.c_str()), lname);
  EXPECT_TRUE(dir::kExt.equals(sfn, "TXT"));
  EXPECT_TRUE(dir::kBase.equals(sfn, "ALONGN~1"));
  EXPECT_EQ(dir::kName0.get(sfn), 'A');
  EXPECT_EQ(dir::kAttr.get(sfn), AM_ARC);
  EXPECT_EQ(dir::kFileSize.get(sfn), size);
  EXPECT_EQ(dir::kWrtDate.get(sfn), (2021 - 1980) << 9 | 3 << 5 | 5);
  EXPECT_EQ(dir::kWrtTime.get(sfn), 14 << 11 | 22 << 5 | 30 / 2);
  EXPECT_EQ(dir::kFstClusHi.get(sfn), 0);  // a small volume
  EXPECT_EQ(dir::kName0.get(sfn + dir::kSize), dir::kEndMark);

  // The file's chain, consecutive on a fresh volume, in both FATs.
  const uint32_t first = dir::cluster(sfn, fat32);
  const uint32_t n = (size + 512u * t.spc - 1) / (512u * t.spc);
  EXPECT_EQ(first, fat32 ? 3u : 2u);
  for (int copy = 0; copy < 2; copy++)
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t v = entry(copy, first + i);
      if (i + 1 < n)
        ASSERT_EQ(v, first + i + 1) << "FAT " << copy + 1 << ", entry " << first + i;
      else
        EXPECT_GE(v, eoc) << "FAT " << copy + 1 << ", the chain's end";
    }
  if (t.bits == 12) {
    EXPECT_TRUE(table::at12(341).split() && first + n > 342) << "a split entry in the chain";
  }
  EXPECT_EQ(entry(0, first + n), 0u) << "the next cluster is free";
}

INSTANTIATE_TEST_SUITE_P(
    Types, ToolMade,
    ::testing::Values(ToolCase{"Fat12", 12, "-s 1 -r 224", 1386, 1, 224, "FAT12   ", 0x01},
                      ToolCase{"Fat16", 16, "-s 4 -r 512", 16380, 4, 512, "FAT16   ", 0x04},
                      ToolCase{"Fat32", 32, "-s 1 -R 32 -b 6", 34020, 1, 0, "FAT32   ", 0x0C}),
    [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

}  // namespace
