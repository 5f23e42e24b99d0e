#pragma once
// The FAT on-disk layout: byte offsets of the boot sector (BPB), the FAT32
// FSInfo sector, the partition table and the 32-byte directory entries, and
// the little-endian loads and stores that read them. The file system and the
// card formatter both use these names, so the layout is written down once.
// Portable: it builds for the board as well as for the host.
#include <cstdint>

namespace fat {

inline std::uint16_t ld16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t ld32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void st16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void st32(std::uint8_t* p, std::uint32_t v) {
  st16(p, v);
  st16(p + 2, v >> 16);
}

constexpr unsigned kSectorSize = 512;
// The last two bytes of a boot sector and of a partition table.
constexpr unsigned kSignatureAt = 510;
constexpr std::uint16_t kSignature = 0xAA55;

// Boot sector, common part (the BIOS parameter block).
namespace boot {
constexpr unsigned kJump = 0;               // 3 bytes: EB xx 90 or E9 xx xx
constexpr unsigned kOemName = 3;            // 8 bytes
constexpr unsigned kBytesPerSector = 11;    // 16 bits
constexpr unsigned kSectorsPerCluster = 13; // 8 bits, a power of two
constexpr unsigned kReservedSectors = 14;   // 16 bits, boot sector included
constexpr unsigned kNumFats = 16;           // 8 bits
constexpr unsigned kRootEntries = 17;       // 16 bits, 0 on FAT32
constexpr unsigned kTotalSectors16 = 19;    // 16 bits, 0 when kTotalSectors32 holds it
constexpr unsigned kMedia = 21;             // 8 bits
constexpr unsigned kFatSize16 = 22;         // 16 bits, sectors per FAT; 0 on FAT32
constexpr unsigned kSectorsPerTrack = 24;   // 16 bits
constexpr unsigned kNumHeads = 26;          // 16 bits
constexpr unsigned kHiddenSectors = 28;     // 32 bits
constexpr unsigned kTotalSectors32 = 32;    // 32 bits

// FAT32 part
constexpr unsigned kFatSize32 = 36;         // 32 bits
constexpr unsigned kExtFlags32 = 40;        // 16 bits: bit 7 mirroring off, bits 0-3 the active FAT
constexpr unsigned kFsVersion32 = 42;       // 16 bits, must be 0
constexpr unsigned kRootCluster32 = 44;     // 32 bits
constexpr unsigned kFsInfo32 = 48;          // 16 bits, sector of FSInfo in the reserved area
constexpr unsigned kBackupBoot32 = 50;      // 16 bits
constexpr std::uint16_t kMirroringOff = 0x80;
constexpr std::uint16_t kActiveFatMask = 0x0F;

// The extended part that follows the BPB: at kExt16 on FAT12/16, at kExt32 on
// FAT32; the offsets below are relative to it.
constexpr unsigned kExt16 = 36;
constexpr unsigned kExt32 = 64;
constexpr unsigned kExtDrive = 0;           // 8 bits
constexpr unsigned kExtBootSig = 2;         // 8 bits, 0x29 when the next three are present
constexpr unsigned kExtVolumeId = 3;        // 32 bits
constexpr unsigned kExtVolumeLabel = 7;     // 11 bytes
constexpr unsigned kExtFsType = 18;         // 8 bytes, informational only
constexpr unsigned kExtBootCode = 26;
constexpr std::uint8_t kExtBootSigValue = 0x29;
}  // namespace boot

// FAT32 FSInfo sector.
namespace fsinfo {
constexpr unsigned kLeadSig = 0;            // 32 bits
constexpr unsigned kStructSig = 484;        // 32 bits
constexpr unsigned kFreeCount = 488;        // 32 bits, 0xFFFFFFFF when unknown
constexpr unsigned kNextFree = 492;         // 32 bits, where to look for a free cluster
constexpr unsigned kTrailSig = 508;         // 32 bits
constexpr std::uint32_t kLeadSigValue = 0x41615252;
constexpr std::uint32_t kStructSigValue = 0x61417272;
constexpr std::uint32_t kTrailSigValue = 0xAA550000;
}  // namespace fsinfo

// Master boot record: four 16-byte partition entries.
namespace mbr {
constexpr unsigned kTable = 446;
constexpr unsigned kEntrySize = 16;
constexpr unsigned kEntries = 4;
constexpr unsigned kType = 4;               // 8 bits, 0 unused, 0xEE protective GPT
constexpr unsigned kStartLba = 8;           // 32 bits
}  // namespace mbr

// A 32-byte short (8.3) directory entry.
namespace dir {
constexpr unsigned kSize = 32;
constexpr unsigned kName = 0;               // 11 bytes: 8 base + 3 extension, blank padded
constexpr unsigned kNameLen = 11;
constexpr unsigned kExt = 8;                // extension within kName
constexpr unsigned kAttr = 11;              // 8 bits
constexpr unsigned kNtRes = 12;             // 8 bits: lower-case flags
constexpr unsigned kCrtTimeTenth = 13;      // 8 bits, tens of milliseconds (0-199)
constexpr unsigned kCrtTime = 14;           // 16 bits
constexpr unsigned kCrtDate = 16;           // 16 bits
constexpr unsigned kLstAccDate = 18;        // 16 bits
constexpr unsigned kFstClusHi = 20;         // 16 bits, FAT32 only
constexpr unsigned kWrtTime = 22;           // 16 bits
constexpr unsigned kWrtDate = 24;           // 16 bits
constexpr unsigned kFstClusLo = 26;         // 16 bits
constexpr unsigned kFileSize = 28;          // 32 bits

// First name byte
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
  std::uint32_t c = ld16(e + kFstClusLo);
  if (fat32) c |= static_cast<std::uint32_t>(ld16(e + kFstClusHi)) << 16;
  return c;
}
inline void set_cluster(std::uint8_t* e, std::uint32_t c) {
  st16(e + kFstClusLo, c);
  st16(e + kFstClusHi, c >> 16);
}
}  // namespace dir

// A long-name entry: 13 UCS-2 characters of the name, in runs before the
// short entry, last part first.
namespace lfn {
constexpr unsigned kOrd = 0;                // 8 bits: sequence number, kLast on the first entry stored
constexpr unsigned kAttr = 11;              // always dir::kAttrLongName
constexpr unsigned kType = 12;              // 0
constexpr unsigned kChecksum = 13;          // checksum of the short name
constexpr unsigned kFstClusLo = 26;         // 0
constexpr std::uint8_t kLast = 0x40;
constexpr std::uint8_t kOrdMask = 0x3F;
constexpr unsigned kCharsPerEntry = 13;
constexpr unsigned kMaxEntries = 20;        // 255 characters
// Where each of the 13 characters sits.
constexpr std::uint8_t kCharAt[kCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}  // namespace lfn

// Packed time stamps as get_fattime returns them: date in the high half,
// time in the low half.
namespace stamp {
constexpr std::uint16_t date(std::uint32_t t) { return static_cast<std::uint16_t>(t >> 16); }
constexpr std::uint16_t time(std::uint32_t t) { return static_cast<std::uint16_t>(t); }
}  // namespace stamp

}  // namespace fat
