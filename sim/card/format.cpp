/*
 * Writes a FAT12, FAT16 or FAT32 volume, with optional root files, onto a BlockDevice. format
 * first fixes a Layout, either sized directly from a requested cluster count or found by choose,
 * which tries cluster sizes through fit until the resulting cluster count gives the wanted type.
 * It then places the files in consecutive clusters. Next it writes the boot sector (and on FAT32
 * the info sectors), each FAT copy, the root directory and the file data, all through one sector
 * buffer. On a zero_filled device it skips sectors that would be all zeros.
 */
#include "format.h"

#include <cstring>

#include "image_file.h"
#include "platform/fatfs/fat_layout.h"

namespace card {
namespace {

namespace boot = fat::boot;
namespace fsinfo = fat::fsinfo;
namespace dir = fat::dir;

// total is the volume's sector count, which with an exact cluster count can be fewer than the
// device has; fat_sectors is per FAT copy; spc is sectors per cluster.
struct Layout {
  int bits = 0;
  uint32_t total = 0, reserved = 0, fat_sectors = 0, root_sectors = 0, clusters = 0;
  uint8_t spc = 0;
};

// Bytes for the data clusters plus the two reserved entries, 1.5 bytes each on FAT12. Example:
// 4067 clusters give (4069*3+1)/2 = 6104 bytes, 12 sectors.
uint64_t fat_bytes(int bits, uint64_t clusters) {
  const uint64_t n = clusters + 2;
  return bits == 12 ? (n * 3 + 1) / 2 : n * (bits / 8);
}

// Grows the FAT size from one sector until it holds the clusters left beside it; a bigger FAT only
// leaves fewer clusters. Example with 8192 sectors, 2 FATs, a 32-sector root, spc 1 and FAT12: fs
// 1 leaves 8157 clusters needing 24 sectors, and fs 24 leaves 8111, which fit. But 8111 clusters
// make FAT16, so this fails.
bool fit(Layout& l, int bits, uint32_t total, uint8_t spc, const FormatOptions& o) {
  l.bits = bits;
  l.total = total;
  l.spc = spc;
  l.reserved = bits == 32 ? 32 : 1;
  l.root_sectors = bits == 32 ? 0 : (o.root_entries * dir::kSize + 511) / 512;
  uint32_t fs = 1;
  for (int i = 0; i < 64; i++) {
    const uint64_t sys = l.reserved + static_cast<uint64_t>(o.fats) * fs + l.root_sectors;
    if (sys >= total) return false;
    const uint64_t count = (total - sys) / spc;
    const uint64_t need = (fat_bytes(bits, count) + 511) / 512;
    if (need <= fs) {
      l.fat_sectors = fs;
      l.clusters = static_cast<uint32_t>(count);
      // Refused unless the cluster count really gives the requested type.
      return count > 0 && static_cast<int>(type_for_clusters(l.clusters)) == bits;
    }
    fs = static_cast<uint32_t>(need);
  }
  return false;
}

// FAT32 halves down from a size-based cluster size; FAT12/16 try 1 up to 128, taking the first
// that fits. Continuing fit's example, spc 2 leaves 4067 clusters in 12-sector FATs, which is
// FAT12.
bool choose(Layout& l, int bits, uint32_t total, const FormatOptions& o) {
  if (o.sectors_per_cluster) return fit(l, bits, total, o.sectors_per_cluster, o);
  if (bits == 32) {
    uint8_t spc = total <= 532480 ? 1 : total <= 16777216 ? 8 : total <= 33554432 ? 16 : total <= 67108864 ? 32 : 64;
    for (; spc >= 1; spc /= 2)
      if (fit(l, bits, total, spc, o)) return true;
    return false;
  }
  for (unsigned spc = 1; spc <= 128; spc *= 2)
    if (fit(l, bits, total, static_cast<uint8_t>(spc), o)) return true;
  return false;
}

// Splits at the first dot and refuses a second dot, an empty base or a part too long. Lower case
// is stored upper and flagged per part; a part mixing cases is refused. Example: "config.txt"
// gives "CONFIG  TXT" with both flags.
bool sfn_of(const std::string& name, uint8_t out[11], uint8_t* ntres) {
  std::memset(out, ' ', 11);
  *ntres = 0;
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
  bool lo[2] = {false, false}, up[2] = {false, false};
  auto put = [&](const std::string& s, int part, uint8_t* dst) {
    for (size_t i = 0; i < s.size(); i++) {
      char c = s[i];
      if (c >= 'a' && c <= 'z') {
        lo[part] = true;
        c = static_cast<char>(c - 32);
      } else if (c >= 'A' && c <= 'Z') {
        up[part] = true;
      } else if (!((c >= '0' && c <= '9') || std::strchr("!#$%&'()-@^_`{}~", c))) {
        return false;
      }
      dst[i] = static_cast<uint8_t>(c);
    }
    return true;
  };
  if (!put(base, 0, out) || !put(ext, 1, out + dir::kBase.len)) return false;
  if ((lo[0] && up[0]) || (lo[1] && up[1])) return false;
  *ntres = static_cast<uint8_t>((lo[0] ? dir::kLowerBase : 0) | (lo[1] ? dir::kLowerExt : 0));
  return true;
}

bool fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

FatType type_for_clusters(uint32_t clusters) {
  return clusters < 4085 ? FatType::Fat12 : clusters < 65525 ? FatType::Fat16 : FatType::Fat32;
}

bool format(BlockDevice& dev, const FormatOptions& o, const std::vector<RootFile>& files, std::string* error) {
  if (o.fats < 1 || o.fats > 2) return fail(error, "one or two FATs");
  // Zero, meaning a size-chosen cluster size, passes since 0 & -1 is 0.
  if (o.sectors_per_cluster & (o.sectors_per_cluster - 1)) return fail(error, "cluster size must be a power of two");
  if (o.root_entries == 0 || o.root_entries % 16) return fail(error, "root entries must be a multiple of 16");
  // Read before any write: an ImageFile stays fresh only until its first write.
  const bool zeroed = dev.zero_filled();
  const uint32_t dev_total = dev.sectors();
  Layout l;
  // FAT sizes follow directly from the count; the cluster size defaults to 1.
  if (o.clusters) {
    const int bits = static_cast<int>(type_for_clusters(o.clusters));
    if (o.type != FatType::Auto && static_cast<int>(o.type) != bits) return fail(error, "cluster count gives another FAT type");
    const uint8_t spc = o.sectors_per_cluster ? o.sectors_per_cluster : 1;
    l.bits = bits;
    l.spc = spc;
    l.reserved = bits == 32 ? 32 : 1;
    l.root_sectors = bits == 32 ? 0 : (o.root_entries * dir::kSize + 511) / 512;
    l.fat_sectors = static_cast<uint32_t>((fat_bytes(bits, o.clusters) + 511) / 512);
    const uint64_t total = l.reserved + static_cast<uint64_t>(o.fats) * l.fat_sectors + l.root_sectors +
                           static_cast<uint64_t>(o.clusters) * spc;
    if (total > dev_total) return fail(error, "device too small for that cluster count");
    l.total = static_cast<uint32_t>(total);
    l.clusters = o.clusters;
  } else if (o.type != FatType::Auto) {
    if (!choose(l, static_cast<int>(o.type), dev_total, o)) return fail(error, "size does not suit that FAT type");
  } else {
    // The type suited to the size goes first: 2,000,000 sectors try FAT32, then FAT16, then FAT12.
    const int first = dev_total <= 8192 ? 12 : dev_total <= 1048576 ? 16 : 32;
    const int order[3][3] = {{12, 16, 32}, {16, 12, 32}, {32, 16, 12}};
    const int* ord = order[first == 12 ? 0 : first == 16 ? 1 : 2];
    bool ok = false;
    for (int i = 0; i < 3 && !ok; i++) ok = choose(l, ord[i], dev_total, o);
    if (!ok) return fail(error, "no FAT type fits this size");
  }

  // Root files go in consecutive clusters after the root (FAT32: cluster 2).
  const uint32_t csize = l.spc * 512u;
  // FAT32's one-cluster root takes cluster 2, so its files start at 3.
  uint32_t next = l.bits == 32 ? 3 : 2;
  struct Placed {
    uint8_t sfn[11];
    uint8_t ntres;
    uint32_t first, count;
    const std::string* data;
  };
  std::vector<Placed> placed;
  for (const auto& f : files) {
    Placed p{};
    if (!sfn_of(f.name, p.sfn, &p.ntres)) return fail(error, "root file name is not a plain 8.3 name");
    p.count = static_cast<uint32_t>((f.data.size() + csize - 1) / csize);
    p.first = p.count ? next : 0;
    p.data = &f.data;
    next += p.count;
    placed.push_back(p);
  }
  if (next - 2 > l.clusters) return fail(error, "root files do not fit");
  // The FAT32 root holds one cluster of entries.
  if (placed.size() * dir::kSize > (l.bits == 32 ? csize : o.root_entries * dir::kSize)) return fail(error, "too many root files");

  uint8_t s[512];
  auto put = [&](uint32_t sector) { return dev.write(sector, s, 1); };
  const uint32_t fat0 = l.reserved;
  const uint32_t root0 = fat0 + o.fats * l.fat_sectors;
  const uint32_t data0 = root0 + l.root_sectors;

  // Boot sector
  std::memset(s, 0, sizeof s);
  const uint8_t jump[] = {0xEB, static_cast<uint8_t>(l.bits == 32 ? 0x58 : 0x3C), 0x90};
  boot::kJump.set(s, jump);
  boot::kOemName.set(s, "FLOATFS ");
  boot::kBytesPerSector.set(s, 512);
  boot::kSectorsPerCluster.set(s, l.spc);
  boot::kReservedSectors.set(s, static_cast<uint16_t>(l.reserved));
  boot::kNumFats.set(s, o.fats);
  boot::kRootEntries.set(s, l.bits == 32 ? 0 : o.root_entries);
  // The 16-bit total is used only below 65536 sectors and never on FAT32.
  const bool small = l.bits != 32 && l.total < 65536;
  boot::kTotalSectors16.set(s, static_cast<uint16_t>(small ? l.total : 0));
  boot::kMedia.set(s, 0xF8);
  boot::kFatSize16.set(s, static_cast<uint16_t>(l.bits == 32 ? 0 : l.fat_sectors));
  boot::kSectorsPerTrack.set(s, 63);
  boot::kNumHeads.set(s, 255);
  boot::kTotalSectors32.set(s, small ? 0 : l.total);
  if (l.bits == 32) {
    boot::kFatSize32.set(s, l.fat_sectors);
    boot::kRootCluster32.set(s, 2);
    boot::kFsInfo32.set(s, 1);
    boot::kBackupBoot32.set(s, 6);
  }
  const boot::Ext& ext = l.bits == 32 ? boot::kExt32 : boot::kExt16;
  ext.drive.set(s, 0x80);
  ext.boot_sig.set(s, boot::kExtBootSigValue);
  ext.volume_id.set(s, o.volume_id);
  ext.volume_label.set(s, "NO NAME    ");
  ext.fs_type.set(s, l.bits == 12 ? "FAT12   " : l.bits == 16 ? "FAT16   " : "FAT32   ");
  // Boot code: print nothing, wait for a key, reboot (int 16h; int 19h).
  const uint8_t code[] = {0x31, 0xC0, 0xCD, 0x16, 0xCD, 0x19};
  static_assert(sizeof code <= boot::kExt32.boot_code.len, "the boot code fits either variant");
  std::memcpy(ext.boot_code.at(s), code, sizeof code);
  fat::kSignature.set(s, fat::kSignatureValue);
  if (!put(0)) return fail(error, "write failed");
  if (l.bits == 32 && !put(6)) return fail(error, "write failed");

  if (l.bits == 32) {
    // The root cluster plus the files'. One 3-cluster file gives used 4 and next free 6, just past
    // clusters 3 to 5.
    uint32_t used = 1;
    for (const auto& p : placed) used += p.count;
    std::memset(s, 0, sizeof s);
    fsinfo::kLeadSig.set(s, fsinfo::kLeadSigValue);
    fsinfo::kStructSig.set(s, fsinfo::kStructSigValue);
    fsinfo::kFreeCount.set(s, l.clusters - used);
    fsinfo::kNextFree.set(s, 2 + used);
    fsinfo::kTrailSig.set(s, fsinfo::kTrailSigValue);
    // FSInfo and its copy beside the backup boot sector; sectors 2 and 8 get only the signature.
    if (!put(1) || !put(7)) return fail(error, "write failed");
    std::memset(s, 0, sizeof s);
    fat::kSignature.set(s, fat::kSignatureValue);
    if (!put(2) || !put(8)) return fail(error, "write failed");
  }
  // The FAT32 sectors written above are skipped so they keep their contents.
  if (!zeroed) {
    std::memset(s, 0, sizeof s);
    for (uint32_t i = 1; i < l.reserved; i++)
      if (!(l.bits == 32 && (i == 1 || i == 2 || i == 6 || i == 7 || i == 8)) && !put(i)) return fail(error, "write failed");
  }

  // FATs: media and end marks, the FAT32 root, then the files' chains.
  std::vector<uint32_t> entries(2);
  entries[0] = 0x0FFFFFF8;
  entries[1] = 0x0FFFFFFF;
  // The FAT32 root's single cluster ends its chain at once.
  if (l.bits == 32) entries.push_back(0x0FFFFFFF);
  // Files sit in order in consecutive clusters, so each entry lands at its cluster's index; each
  // links to the next, and the last ends the chain.
  for (const auto& p : placed)
    for (uint32_t i = 0; i < p.count; i++) entries.push_back(i + 1 < p.count ? p.first + i + 1 : 0x0FFFFFFF);
  // Only the sectors covering the entries in use are built; fat_bytes adds the two reserved
  // entries itself, hence the - 2.
  std::vector<uint8_t> fat(static_cast<size_t>(fat_bytes(l.bits, entries.size() - 2) + 511) / 512 * 512, 0);
  for (uint32_t c = 0; c < entries.size(); c++) {
    const uint32_t v = entries[c];
    if (l.bits == 32) {
      const auto at = fat::table::at32(c);
      at.field.set(&fat[at.sector * fat::kSectorSize], v);
    } else if (l.bits == 16) {
      const auto at = fat::table::at16(c);
      at.field.set(&fat[at.sector * fat::kSectorSize], static_cast<uint16_t>(v));
    } else {
      const auto at = fat::table::at12(c);
      uint8_t* p0 = &fat[at.sector * fat::kSectorSize + at.off];
      at.set(p0, p0 + 1, v);  // the table is whole here, so a split entry's bytes are adjacent
    }
  }
  for (uint32_t f = 0; f < o.fats; f++) {
    const uint32_t base = fat0 + f * l.fat_sectors;
    const uint32_t written = static_cast<uint32_t>(fat.size() / 512);
    for (uint32_t i = 0; i < written; i++)
      if (!dev.write(base + i, &fat[i * 512], 1)) return fail(error, "write failed");
    // The rest of each copy is cleared only on a device that may hold old data.
    if (!zeroed) {
      std::memset(s, 0, sizeof s);
      for (uint32_t i = written; i < l.fat_sectors; i++)
        if (!put(base + i)) return fail(error, "write failed");
    }
  }

  // Root directory
  const uint32_t root_first = l.bits == 32 ? data0 : root0;
  const uint32_t root_count = l.bits == 32 ? l.spc : l.root_sectors;
  // 16 entries per sector: entry k goes to sector k / 16, slot k % 16.
  for (uint32_t i = 0; i < root_count; i++) {
    std::memset(s, 0, sizeof s);
    for (size_t k = 0; k < placed.size(); k++) {
      if (k / 16 != i) continue;
      uint8_t* e = s + (k % 16) * dir::kSize;
      dir::kName.set(e, placed[k].sfn);
      dir::kAttr.set(e, 0x20);  // archive
      dir::kNtRes.set(e, placed[k].ntres);
      dir::set_cluster(e, placed[k].first);
      dir::kFileSize.set(e, static_cast<uint32_t>(placed[k].data->size()));
      for (auto f : {dir::kCrtDate, dir::kWrtDate, dir::kLstAccDate}) f.set(e, fat::stamp::date(o.stamp));
      for (auto f : {dir::kCrtTime, dir::kWrtTime}) f.set(e, fat::stamp::time(o.stamp));
    }
    // A zero-filled device gets only the sectors holding entries.
    if (!zeroed || i * 16 < placed.size())
      if (!put(root_first + i)) return fail(error, "write failed");
  }

  // File data
  for (const auto& p : placed) {
    const std::string& d = *p.data;
    // Cluster 2 is the first of the data area.
    const uint32_t first_sector = data0 + (p.first - 2) * l.spc;
    const uint32_t nsect = p.count * l.spc;
    for (uint32_t i = 0; i < nsect; i++) {
      std::memset(s, 0, sizeof s);
      const size_t off = static_cast<size_t>(i) * 512;
      // The last sector is zero-padded; sectors past the data are skipped on a zero-filled device.
      if (off < d.size()) std::memcpy(s, d.data() + off, d.size() - off < 512 ? d.size() - off : 512);
      else if (zeroed) continue;
      if (!put(first_sector + i)) return fail(error, "write failed");
    }
  }
  return true;
}

// A newly created image reports zero_filled, so format skips its zero sectors; the volume is FAT32
// with default options.
bool create_image(const std::string& path, uint64_t bytes, const std::string& config_text, std::string* error) {
  ImageFile img;
  if (!img.create(path, bytes)) return fail(error, "cannot create the image file");
  FormatOptions o;
  o.type = FatType::Fat32;
  return format(img, o, {{"config.txt", config_text}}, error);
}

}  // namespace card
