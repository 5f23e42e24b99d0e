#pragma once
// The FAT on-disk layout: the boot sector (BPB), the FAT32 FSInfo sector, the
// partition table, the 32-byte directory and long-name entries and the FAT's
// own entries. Each field is named once with its offset and its width (its
// type), and is read and written by that name alone, little-endian, so no
// caller chooses a width again. The file system and the card formatter both
// use these names. Portable: it builds for the board as well as for the host.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace fat {

// Little-endian loads and stores, what every field is made of; for data that
// is not a FAT structure (a fuzz input's header, say).
namespace le {
template <typename T>
constexpr T load(const std::uint8_t* p) {
  static_assert(std::is_unsigned<T>::value && sizeof(T) <= 4, "on-disk integers are unsigned, up to 32 bits");
  if constexpr (sizeof(T) == 1) {
    return p[0];
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(p[0] | (p[1] << 8));
  } else {
    return static_cast<T>(static_cast<T>(p[0]) | (static_cast<T>(p[1]) << 8) | (static_cast<T>(p[2]) << 16) |
                          (static_cast<T>(p[3]) << 24));
  }
}
template <typename T>
constexpr void store(std::uint8_t* p, T v) {
  static_assert(std::is_unsigned<T>::value && sizeof(T) <= 4, "on-disk integers are unsigned, up to 32 bits");
  p[0] = static_cast<std::uint8_t>(v);
  if constexpr (sizeof(T) >= 2) p[1] = static_cast<std::uint8_t>(v >> 8);
  if constexpr (sizeof(T) == 4) {
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
  }
}
}  // namespace le

// A run of bytes of a structure: a name, a label, a reserved or code area.
// set() and equals() take len bytes from v.
struct Bytes {
  unsigned off, len;
  std::uint8_t* at(std::uint8_t* s) const { return s + off; }
  const std::uint8_t* at(const std::uint8_t* s) const { return s + off; }
  void set(std::uint8_t* s, const void* v) const { std::memcpy(s + off, v, len); }
  bool equals(const std::uint8_t* s, const void* v) const { return std::memcmp(s + off, v, len) == 0; }
};

// An unsigned integer field of a structure: its offset from the structure's
// start, and its width by its type. set() keeps the low bytes of a wider value.
template <typename T>
struct Field {
  static_assert(std::is_unsigned<T>::value, "on-disk integers are unsigned");
  unsigned off = 0;
  T get(const std::uint8_t* s) const { return le::load<T>(s + off); }
  void set(std::uint8_t* s, T v) const { le::store<T>(s + off, v); }
  constexpr Bytes span() const { return Bytes{off, sizeof(T)}; }
};

// True when the spans, in order, cover [from, to) with no gap and no
// overlap: each structure below is checked whole at compile time.
constexpr bool tiles(std::initializer_list<Bytes> spans, unsigned from, unsigned to) {
  for (const Bytes& s : spans) {
    if (s.off != from) return false;
    from += s.len;
  }
  return from == to;
}

constexpr unsigned kSectorSize = 512;
// The last two bytes of a boot sector and of a partition table.
constexpr Field<std::uint16_t> kSignature{510};
constexpr std::uint16_t kSignatureValue = 0xAA55;

// Boot sector, common part (the BIOS parameter block).
namespace boot {
constexpr Bytes kJump{0, 3};                              // EB xx 90 or E9 xx xx
constexpr Bytes kOemName{3, 8};
constexpr Field<std::uint16_t> kBytesPerSector{11};
constexpr Field<std::uint8_t> kSectorsPerCluster{13};     // a power of two
constexpr Field<std::uint16_t> kReservedSectors{14};      // boot sector included
constexpr Field<std::uint8_t> kNumFats{16};
constexpr Field<std::uint16_t> kRootEntries{17};          // 0 on FAT32
constexpr Field<std::uint16_t> kTotalSectors16{19};       // 0 when kTotalSectors32 holds it
constexpr Field<std::uint8_t> kMedia{21};
constexpr Field<std::uint16_t> kFatSize16{22};            // sectors per FAT; 0 on FAT32
constexpr Field<std::uint16_t> kSectorsPerTrack{24};
constexpr Field<std::uint16_t> kNumHeads{26};
constexpr Field<std::uint32_t> kHiddenSectors{28};
constexpr Field<std::uint32_t> kTotalSectors32{32};

// FAT32 part
constexpr Field<std::uint32_t> kFatSize32{36};
constexpr Field<std::uint16_t> kExtFlags32{40};           // bit 7 mirroring off, bits 0-3 the active FAT
constexpr Field<std::uint16_t> kFsVersion32{42};          // must be 0
constexpr Field<std::uint32_t> kRootCluster32{44};
constexpr Field<std::uint16_t> kFsInfo32{48};             // sector of FSInfo in the reserved area
constexpr Field<std::uint16_t> kBackupBoot32{50};
constexpr Bytes kReserved32{52, 12};
constexpr std::uint16_t kMirroringOff = 0x80;
constexpr std::uint16_t kActiveFatMask = 0x0F;

// The extended part that follows the BPB: at 36 on FAT12/16, at 64 on FAT32;
// the boot code runs from its end to the signature.
struct Ext {
  Field<std::uint8_t> drive;
  Field<std::uint8_t> reserved;
  Field<std::uint8_t> boot_sig;     // kExtBootSigValue when the next three are present
  Field<std::uint32_t> volume_id;
  Bytes volume_label;
  Bytes fs_type;                    // informational only
  Bytes boot_code;
};
constexpr Ext ext_at(unsigned b) {
  return Ext{{b}, {b + 1}, {b + 2}, {b + 3}, {b + 7, 11}, {b + 18, 8}, {b + 26, kSignature.off - (b + 26)}};
}
constexpr Ext kExt16 = ext_at(36);
constexpr Ext kExt32 = ext_at(64);
constexpr std::uint8_t kExtBootSigValue = 0x29;

constexpr bool ext_tiles(const Ext& x) {
  return tiles({x.drive.span(), x.reserved.span(), x.boot_sig.span(), x.volume_id.span(), x.volume_label,
                x.fs_type, x.boot_code, kSignature.span()},
               x.drive.off, kSectorSize);
}
}  // namespace boot

// FAT32 FSInfo sector.
namespace fsinfo {
constexpr Field<std::uint32_t> kLeadSig{0};
constexpr Bytes kReserved1{4, 480};
constexpr Field<std::uint32_t> kStructSig{484};
constexpr Field<std::uint32_t> kFreeCount{488};           // 0xFFFFFFFF when unknown
constexpr Field<std::uint32_t> kNextFree{492};            // where to look for a free cluster
constexpr Bytes kReserved2{496, 12};
constexpr Field<std::uint32_t> kTrailSig{508};
constexpr std::uint32_t kLeadSigValue = 0x41615252;
constexpr std::uint32_t kStructSigValue = 0x61417272;
constexpr std::uint32_t kTrailSigValue = 0xAA550000;
}  // namespace fsinfo

// Master boot record: boot code, then four 16-byte partition entries.
namespace mbr {
constexpr Bytes kBootCode{0, 446};
constexpr unsigned kTable = 446;
constexpr unsigned kEntrySize = 16;
constexpr unsigned kEntries = 4;
struct Part {
  Field<std::uint8_t> status;
  Bytes first_chs;
  Field<std::uint8_t> type;         // kTypeUnused, kTypeGpt or a file system's
  Bytes last_chs;
  Field<std::uint32_t> start_lba;
  Field<std::uint32_t> sectors;
};
// Partition entry i of the table, its fields at their places in the sector.
constexpr Part part(unsigned i) {
  const unsigned b = kTable + kEntrySize * i;
  return Part{{b}, {b + 1, 3}, {b + 4}, {b + 5, 3}, {b + 8}, {b + 12}};
}
constexpr std::uint8_t kTypeUnused = 0x00;
constexpr std::uint8_t kTypeGpt = 0xEE;  // protective entry of a GPT disk

constexpr bool part_tiles(unsigned i) {
  const Part p = part(i);
  return tiles({p.status.span(), p.first_chs, p.type.span(), p.last_chs, p.start_lba.span(), p.sectors.span()},
               kTable + kEntrySize * i, kTable + kEntrySize * (i + 1));
}
}  // namespace mbr

// A 32-byte short (8.3) directory entry.
namespace dir {
constexpr unsigned kSize = 32;
constexpr Bytes kName{0, 11};                   // 8 base + 3 extension, blank padded
constexpr Bytes kBase{0, 8};                    // the two parts of kName
constexpr Bytes kExt{8, 3};
constexpr Field<std::uint8_t> kName0{0};        // kName's first byte, which also marks free entries
constexpr Field<std::uint8_t> kAttr{11};
constexpr Field<std::uint8_t> kNtRes{12};       // lower-case flags
constexpr Field<std::uint8_t> kCrtTimeTenth{13};  // tens of milliseconds (0-199)
constexpr Field<std::uint16_t> kCrtTime{14};
constexpr Field<std::uint16_t> kCrtDate{16};
constexpr Field<std::uint16_t> kLstAccDate{18};
constexpr Field<std::uint16_t> kFstClusHi{20};  // FAT32 only
constexpr Field<std::uint16_t> kWrtTime{22};
constexpr Field<std::uint16_t> kWrtDate{24};
constexpr Field<std::uint16_t> kFstClusLo{26};
constexpr Field<std::uint32_t> kFileSize{28};

// kName0 values
constexpr std::uint8_t kEndMark = 0x00;     // this entry and all after it are free
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kE5Escape = 0x05;    // a name that starts with 0xE5 is stored with 0x05
// kNtRes bits
constexpr std::uint8_t kLowerBase = 0x08;
constexpr std::uint8_t kLowerExt = 0x10;
// kAttr values beyond the AM_ flags
constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kAttrMask = 0x3F;

inline std::uint32_t cluster(const std::uint8_t* e, bool fat32) {
  std::uint32_t c = kFstClusLo.get(e);
  if (fat32) c |= static_cast<std::uint32_t>(kFstClusHi.get(e)) << 16;
  return c;
}
inline void set_cluster(std::uint8_t* e, std::uint32_t c) {
  kFstClusLo.set(e, static_cast<std::uint16_t>(c));
  kFstClusHi.set(e, static_cast<std::uint16_t>(c >> 16));
}
}  // namespace dir

// A long-name entry: 13 UCS-2 characters of the name, in runs before the
// short entry, last part first.
namespace lfn {
constexpr Field<std::uint8_t> kOrd{0};          // sequence number, kLast on the first entry stored
constexpr Bytes kName1{1, 10};                  // characters 1-5
constexpr Field<std::uint8_t> kAttr{11};        // always dir::kAttrLongName
constexpr Field<std::uint8_t> kType{12};        // 0
constexpr Field<std::uint8_t> kChecksum{13};    // checksum of the short name
constexpr Bytes kName2{14, 12};                 // characters 6-11
constexpr Field<std::uint16_t> kFstClusLo{26};  // 0
constexpr Bytes kName3{28, 4};                  // characters 12-13
constexpr std::uint8_t kLast = 0x40;
constexpr std::uint8_t kOrdMask = 0x3F;
constexpr unsigned kCharsPerEntry = 13;
constexpr unsigned kMaxEntries = 20;            // 255 characters

// Character i (0-12) of an entry, a 16-bit field in one of the three runs.
constexpr Field<std::uint16_t> char_field(unsigned i) {
  const unsigned n1 = kName1.len / 2, n2 = kName2.len / 2;
  return Field<std::uint16_t>{i < n1        ? kName1.off + 2 * i
                              : i < n1 + n2 ? kName2.off + 2 * (i - n1)
                                            : kName3.off + 2 * (i - n1 - n2)};
}
struct Chars {
  Field<std::uint16_t> at[kCharsPerEntry];
};
constexpr Chars chars() {
  Chars c{};
  for (unsigned i = 0; i < kCharsPerEntry; i++) c.at[i] = char_field(i);
  return c;
}
constexpr Chars kChar = chars();
}  // namespace lfn

// The FAT: one entry per cluster, from cluster 0 (entries 0 and 1 are
// reserved). A FAT16 or FAT32 entry is an integer field of the sector that
// holds it; a FAT12 entry is 12 bits from byte c + c/2 (the upper 12 of its two
// bytes when c is odd), and its second byte may begin the next sector.
namespace table {
template <typename T>
struct At {
  std::uint32_t sector;  // from the table's first
  Field<T> field;        // within that sector
};
template <typename T>
constexpr At<T> at(std::uint32_t c) {
  return At<T>{c * static_cast<std::uint32_t>(sizeof(T)) / kSectorSize,
               Field<T>{static_cast<unsigned>(c * sizeof(T) % kSectorSize)}};
}
constexpr At<std::uint16_t> at16(std::uint32_t c) { return at<std::uint16_t>(c); }
constexpr At<std::uint32_t> at32(std::uint32_t c) { return at<std::uint32_t>(c); }
constexpr std::uint32_t kMask32 = 0x0FFFFFFF;  // the top four bits of a FAT32 entry are reserved

struct At12 {
  std::uint32_t sector;  // of the first byte, from the table's first
  unsigned off;          // of the first byte within that sector
  bool odd;
  // The second byte is the first of the next sector.
  bool split() const { return off == kSectorSize - 1; }
  std::uint32_t get(const std::uint8_t* p0, const std::uint8_t* p1) const {
    const std::uint32_t w = *p0 | (static_cast<std::uint32_t>(*p1) << 8);
    return odd ? (w >> 4) : (w & 0xFFF);
  }
  void set(std::uint8_t* p0, std::uint8_t* p1, std::uint32_t v) const {
    if (odd) {
      *p0 = static_cast<std::uint8_t>((*p0 & 0x0F) | ((v << 4) & 0xF0));
      *p1 = static_cast<std::uint8_t>(v >> 4);
    } else {
      *p0 = static_cast<std::uint8_t>(v);
      *p1 = static_cast<std::uint8_t>((*p1 & 0xF0) | ((v >> 8) & 0x0F));
    }
  }
};
constexpr At12 at12(std::uint32_t c) {
  const std::uint32_t bo = c + c / 2;
  return At12{bo / kSectorSize, static_cast<unsigned>(bo % kSectorSize), (c & 1) != 0};
}
}  // namespace table

// Packed time stamps as get_fattime returns them: date in the high half,
// time in the low half.
namespace stamp {
constexpr std::uint16_t date(std::uint32_t t) { return static_cast<std::uint16_t>(t >> 16); }
constexpr std::uint16_t time(std::uint32_t t) { return static_cast<std::uint16_t>(t); }
}  // namespace stamp

// Every structure above covered whole, each byte by one field.
static_assert(tiles({boot::kJump, boot::kOemName, boot::kBytesPerSector.span(), boot::kSectorsPerCluster.span(),
                     boot::kReservedSectors.span(), boot::kNumFats.span(), boot::kRootEntries.span(),
                     boot::kTotalSectors16.span(), boot::kMedia.span(), boot::kFatSize16.span(),
                     boot::kSectorsPerTrack.span(), boot::kNumHeads.span(), boot::kHiddenSectors.span(),
                     boot::kTotalSectors32.span()},
                    0, boot::kExt16.drive.off),
              "the BPB runs up to the FAT12/16 extended part");
static_assert(tiles({boot::kFatSize32.span(), boot::kExtFlags32.span(), boot::kFsVersion32.span(),
                     boot::kRootCluster32.span(), boot::kFsInfo32.span(), boot::kBackupBoot32.span(), boot::kReserved32},
                    boot::kExt16.drive.off, boot::kExt32.drive.off),
              "the FAT32 part lies between the BPB and its extended part");
static_assert(boot::ext_tiles(boot::kExt16) && boot::ext_tiles(boot::kExt32), "extended part, boot code, signature");
static_assert(tiles({fsinfo::kLeadSig.span(), fsinfo::kReserved1, fsinfo::kStructSig.span(), fsinfo::kFreeCount.span(),
                     fsinfo::kNextFree.span(), fsinfo::kReserved2, fsinfo::kTrailSig.span()},
                    0, kSectorSize),
              "FSInfo sector");
static_assert(mbr::kBootCode.off + mbr::kBootCode.len == mbr::kTable &&
                  mbr::kTable + mbr::kEntrySize * mbr::kEntries == kSignature.off && mbr::part_tiles(0) &&
                  mbr::part_tiles(1) && mbr::part_tiles(2) && mbr::part_tiles(3),
              "partition table");
static_assert(tiles({dir::kName, dir::kAttr.span(), dir::kNtRes.span(), dir::kCrtTimeTenth.span(), dir::kCrtTime.span(),
                     dir::kCrtDate.span(), dir::kLstAccDate.span(), dir::kFstClusHi.span(), dir::kWrtTime.span(),
                     dir::kWrtDate.span(), dir::kFstClusLo.span(), dir::kFileSize.span()},
                    0, dir::kSize),
              "short directory entry");
static_assert(tiles({dir::kBase, dir::kExt}, dir::kName.off, dir::kName.len) && dir::kName0.off == dir::kName.off,
              "the short name's parts");
static_assert(tiles({lfn::kOrd.span(), lfn::kName1, lfn::kAttr.span(), lfn::kType.span(), lfn::kChecksum.span(),
                     lfn::kName2, lfn::kFstClusLo.span(), lfn::kName3},
                    0, dir::kSize),
              "long-name entry");
static_assert(lfn::kAttr.off == dir::kAttr.off && lfn::kFstClusLo.off == dir::kFstClusLo.off,
              "a long-name entry keeps the attribute and cluster where a short entry has them");
static_assert((lfn::kName1.len + lfn::kName2.len + lfn::kName3.len) / 2 == lfn::kCharsPerEntry, "13 characters");

}  // namespace fat
