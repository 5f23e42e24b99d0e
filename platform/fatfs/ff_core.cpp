// Volume layer: byte helpers, code page 437, sector cache, mounting and the
// FAT itself.
//
// Write ordering is the point of the cache design. File data and FAT sectors
// may be held dirty; directory and FSInfo sectors are written through, and
// every such write first flushes the dirty data and then the FAT (first copy,
// then the mirror). So a directory entry never reaches the card before the
// clusters and chain it describes, and a power cut at any moment can only
// leave a chain longer than its file, lost clusters, FATs that differ or a
// stale free count.
#include "ff_int.h"

#include <cstring>

namespace ffi {

namespace boot = fat::boot;
namespace fsinfo = fat::fsinfo;
namespace mbr = fat::mbr;

// The only volume this layer serves. mount_volume returns FR_NOT_ENABLED while it is null, and
// validate rejects any object whose fs is anything else.
FATFS* g_vol = nullptr;
// Counter from which mount_now draws each mount's id. It wraps at 16 bits and 0 is skipped, so
// objects stamped with an earlier mount's id fail validate once the volume is remounted.
static WORD g_mount_seq = 0;

// ---------------------------------------------------------------- code page

// Unicode of CP437 0x80..0xFF.
static const WORD kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Bytes below 0x80 map to themselves; the rest index the table.
WORD oem_to_uni(BYTE c) { return c < 0x80 ? c : kCp437[c - 0x80]; }

// Reverse lookup by linear search of the 128 entries. It returns -1 when the character has no code
// page byte, and callers must handle that.
int uni_to_oem(WORD u) {
  if (u < 0x80) return u;
  for (int i = 0; i < 128; i++)
    if (kCp437[i] == u) return 0x80 + i;
  return -1;
}

// Upper-cases only a few ranges (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and fullwidth
// a..z). Any other character comes back unchanged.
WORD uni_upper(WORD u) {
  if (u >= 'a' && u <= 'z') return static_cast<WORD>(u - 0x20);
  if (u < 0x80) return u;
  // Latin-1 lower-case letters sit 0x20 above their capitals. 0xF7 inside this range is not a
  // letter and is kept.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<WORD>(u - 0x20);
  if (u == 0xFF) return 0x178;
  if (u >= 0x100 && u <= 0x17F) {  // Latin Extended-A: mostly upper/lower pairs
    // In these two runs the capital is odd and the lower case is even, so an even code steps down
    // one, e.g. 0x13A to 0x139.
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return (u & 1) ? u : static_cast<WORD>(u - 1);
    // These codes are returned as they are.
    if (u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return u;
    // Elsewhere in the block the capital is even, so an odd code drops to it, e.g. 0x101 to 0x100.
    return (u & 1) ? static_cast<WORD>(u - 1) : u;
  }
  // Greek lower case is 0x20 above upper case. 0x3C2 is excluded because its capital is 0x3A3, not
  // 0x3A2.
  if (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) return static_cast<WORD>(u - 0x20);
  if (u == 0x3C2) return 0x3A3;
  if (u >= 0x430 && u <= 0x44F) return static_cast<WORD>(u - 0x20);
  // This run sits 0x50 above its capitals, e.g. 0x451 to 0x401.
  if (u >= 0x450 && u <= 0x45F) return static_cast<WORD>(u - 0x50);
  if (u >= 0xFF41 && u <= 0xFF5A) return static_cast<WORD>(u - 0x20);
  return u;
}

// Upper-cases a code page byte by a round trip through Unicode. When the capital has no code page
// byte (uni_to_oem gives -1), the byte is returned unchanged.
BYTE oem_upper(BYTE c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<BYTE>(c - 0x20) : c;
  int o = uni_to_oem(uni_upper(oem_to_uni(c)));
  return o < 0 ? c : static_cast<BYTE>(o);
}

// ---------------------------------------------------------------- disk

static const Diskio_drvTypeDef* drv(FATFS* fs) { return ff_linked_driver(fs->pdrv); }

// Guards every disk access against leaving the mounted volume. While fs_type is 0, any sector
// passes, because the partition table and boot sector must be read before volbase and volsize are
// known. The sum is taken in 64 bits so a range near the top of the LBA space cannot wrap.
static bool in_volume(FATFS* fs, LBA_t s, UINT n) {
  if (fs->fs_type == 0) return true;  // mounting: boot and partition sectors
  return s >= fs->volbase && static_cast<QWORD>(s) + n <= static_cast<QWORD>(fs->volbase) + fs->volsize;
}

// Reads straight from the driver, bypassing the cache. n_reads counts sectors, not calls.
FRESULT disk_rd(FATFS* fs, BYTE* buf, LBA_t s, UINT n) {
  const Diskio_drvTypeDef* d = drv(fs);
  if (d == nullptr) return FR_NOT_READY;
  if (!in_volume(fs, s, n)) return FR_INT_ERR;
  fs->n_reads += n;
  return d->disk_read(fs->pdrv, buf, s, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT disk_wr(FATFS* fs, const BYTE* buf, LBA_t s, UINT n) {
  const Diskio_drvTypeDef* d = drv(fs);
  if (d == nullptr) return FR_NOT_READY;
  if (!in_volume(fs, s, n)) return FR_INT_ERR;
  fs->n_writes += n;
  // Every write clears whatever find_forget drops, before the card is touched.
  find_forget(fs);
  return d->disk_write(fs->pdrv, buf, s, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---------------------------------------------------------------- cache

void cache_reset(FATFS* fs) {
  // Empties every slot without writing, so dirty contents are discarded. mount_now calls it before
  // loading and after any failed mount.
  for (auto& c : fs->cache) {
    c.sect = kNoSect;
    c.dirty = 0;
    c.stamp = 0;
    c.dseq = 0;
  }
  fs->stamp = 0;
  find_forget(fs);
}

// Data slots go out first, in slot order, then FAT slots. A slot's dirty flag is cleared only
// after its write succeeds, so on an error the remaining slots stay dirty and a later flush
// retries them.
FRESULT cache_flush(FATFS* fs) {
  for (auto& c : fs->cache) {
    if (c.dirty == kDirtyData) {
      FRESULT r = disk_wr(fs, c.buf, c.sect, 1);
      if (r != FR_OK) return r;
      c.dirty = 0;
    }
  }
  // FAT sectors in the order they were first dirtied (a new end-of-chain
  // mark goes out before the link that points to it), first copy, then mirror.
  int order[FF_CACHE_SLOTS];
  int n = 0;
  for (int i = 0; i < FF_CACHE_SLOTS; i++)
    if (fs->cache[i].dirty == kDirtyFat) order[n++] = i;
  if (n == 0) return FR_OK;
  // Insertion sort by dseq; n is at most FF_CACHE_SLOTS. Example: slots 0, 2 and 3 with dseq 9, 4
  // and 7 give order 2, 3, 0.
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && fs->cache[order[j]].dseq < fs->cache[order[j - 1]].dseq; j--) {
      int t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  for (int k = 0; k < n; k++) {
    auto& c = fs->cache[order[k]];
    FRESULT r = disk_wr(fs, c.buf, c.sect, 1);
    if (r != FR_OK) return r;
  }
  if (fs->n_fats == 2) {
    for (int k = 0; k < n; k++) {
      auto& c = fs->cache[order[k]];
      // The mirror sector sits at the same offset from fat2base as the cached sector does from
      // fatbase. With mirroring off, n_fats was set to 1 at mount, so only the active FAT is
      // written.
      FRESULT r = disk_wr(fs, c.buf, c.sect - fs->fatbase + fs->fat2base, 1);
      if (r != FR_OK) return r;
    }
  }
  // FAT slots are cleared only after both copies succeed. A failed mirror write therefore leaves
  // them dirty, and the next flush rewrites the first copy as well.
  for (int k = 0; k < n; k++) fs->cache[order[k]].dirty = 0;
  return FR_OK;
}

// A hit only refreshes the stamp. On a miss, an empty slot is taken first; otherwise the slot with
// the smallest stamp is taken, which is the least recently used one or one demoted to 0. With load
// false the buffer keeps stale bytes, and the caller must overwrite all of it, as fsinfo_update
// does.
FRESULT cache_get(FATFS* fs, LBA_t s, bool load, int* slot) {
  int victim = -1;
  for (int i = 0; i < FF_CACHE_SLOTS; i++) {
    if (fs->cache[i].sect == s) {
      fs->cache[i].stamp = ++fs->stamp;
      *slot = i;
      return FR_OK;
    }
  }
  for (int i = 0; i < FF_CACHE_SLOTS; i++) {
    if (fs->cache[i].sect == kNoSect) {
      victim = i;
      break;
    }
    if (victim < 0 || fs->cache[i].stamp < fs->cache[victim].stamp) victim = i;
  }
  auto& c = fs->cache[victim];
  // Evicting a dirty slot flushes the whole cache rather than that one slot, so the write order
  // still holds. If the flush fails, s is not cached and the error is returned.
  if (c.dirty) {
    FRESULT r = cache_flush(fs);
    if (r != FR_OK) return r;
  }
  // The slot is labelled empty before the read, so a failed read leaves an empty slot rather than
  // a label that does not match its bytes.
  c.sect = kNoSect;
  c.dirty = 0;
  if (load) {
    FRESULT r = disk_rd(fs, c.buf, s, 1);
    if (r != FR_OK) return r;
  }
  c.sect = s;
  c.stamp = ++fs->stamp;
  *slot = victim;
  return FR_OK;
}

// Write-through for directory and FSInfo sectors. The flush first puts every dirty data and FAT
// sector on the card, then this sector is written without ever being marked dirty.
FRESULT cache_commit(FATFS* fs, int slot) {
  FRESULT r = cache_flush(fs);
  if (r == FR_OK) r = disk_wr(fs, fs->cache[slot].buf, fs->cache[slot].sect, 1);
  if (r != FR_OK) fs->cache[slot].sect = kNoSect;  // memory no longer matches the card
  return r;
}

// The slot stays dirty until the next flush, which writes data ahead of any FAT sector.
void cache_mark_data(FATFS* fs, int slot) {
  fs->cache[slot].dirty = kDirtyData;
  find_forget(fs);
}

// Stamp 0 makes this slot the first eviction choice among full slots, so a sector needed once does
// not push out working sectors.
void cache_demote(FATFS* fs, int slot) { fs->cache[slot].stamp = 0; }

// After a multi-sector write made directly to the card, copies the new bytes into any cached
// sector in that range and clears its dirty flag. Writing the test as c.sect - s < n avoids the
// overflow that c.sect < s + n could hit. Example: with s=100 and n=4, a slot for sector 102 takes
// the bytes at 2*kSS.
void cache_overlay_written(FATFS* fs, const BYTE* buf, LBA_t s, UINT n) {
  for (auto& c : fs->cache) {
    if (c.sect != kNoSect && c.sect >= s && c.sect - s < n) {
      std::memcpy(c.buf, buf + (c.sect - s) * kSS, kSS);
      c.dirty = 0;
    }
  }
}

// Used before a direct transfer over sectors s..s+n-1. If any of them is dirty, the whole cache is
// flushed so ordering holds; otherwise nothing is written.
FRESULT cache_flush_range(FATFS* fs, LBA_t s, UINT n) {
  for (auto& c : fs->cache)
    if (c.dirty && c.sect >= s && c.sect - s < n) return cache_flush(fs);
  return FR_OK;
}

// ---------------------------------------------------------------- mount

static bool is_pow2_byte(BYTE v) { return v != 0 && (v & (v - 1)) == 0; }

// A FAT boot sector as far as the jump, signature and the fixed fields go.
static bool looks_like_vbr(const BYTE* b) {
  // Accepts a sector only with the signature, a known jump opcode, a sector size equal to kSS, a
  // power-of-two cluster size, a nonzero reserved count and one or two FATs.
  if (ld16(b + fat::kSignatureAt) != fat::kSignature) return false;
  if (!(b[boot::kJump] == 0xEB || b[boot::kJump] == 0xE9 || b[boot::kJump] == 0xE8)) return false;
  return ld16(b + boot::kBytesPerSector) == kSS && is_pow2_byte(b[boot::kSectorsPerCluster]) &&
         ld16(b + boot::kReservedSectors) != 0 && (b[boot::kNumFats] == 1 || b[boot::kNumFats] == 2);
}

// The FAT type follows from the cluster count alone. Example: tot 131072, rsv 32, two FATs of 1009
// sectors, no fixed root and 1 sector per cluster give sys 2050 and count 129022, which is FAT32.
static FRESULT parse_bpb(FATFS* fs, const BYTE* b, LBA_t base, QWORD dev_sectors) {
  const DWORD rsv = ld16(b + boot::kReservedSectors);
  const DWORD nfats = b[boot::kNumFats];
  const DWORD rootent = ld16(b + boot::kRootEntries);
  const DWORD tot = ld16(b + boot::kTotalSectors16) ? ld16(b + boot::kTotalSectors16) : ld32(b + boot::kTotalSectors32);
  const DWORD fatsz16 = ld16(b + boot::kFatSize16);
  const DWORD fatsz = fatsz16 ? fatsz16 : ld32(b + boot::kFatSize32);
  const DWORD csize = b[boot::kSectorsPerCluster];
  // Fixed root entries are 32 bytes each and must fill whole sectors.
  if (tot == 0 || fatsz == 0 || rootent % (kSS / 32) != 0) return FR_NO_FILESYSTEM;
  const QWORD rootsecs = (static_cast<QWORD>(rootent) * 32 + kSS - 1) / kSS;
  const QWORD sys = rsv + static_cast<QWORD>(nfats) * fatsz + rootsecs;
  if (sys >= tot) return FR_NO_FILESYSTEM;
  // The volume must end within 32-bit LBAs and, when the driver reported a size, within the
  // device.
  if (static_cast<QWORD>(base) + tot > 0xFFFFFFFFull) return FR_NO_FILESYSTEM;
  if (dev_sectors != 0 && static_cast<QWORD>(base) + tot > dev_sectors) return FR_NO_FILESYSTEM;
  const QWORD count = (tot - sys) / csize;
  if (count == 0 || count > 0x0FFFFFF5ull) return FR_NO_FILESYSTEM;
  BYTE type = count < 4085 ? FS_FAT12 : count < 65525 ? FS_FAT16 : FS_FAT32;
  QWORD fat_bytes_needed;
  if (type == FS_FAT32) {
    if (rootent != 0 || fatsz16 != 0 || ld16(b + boot::kFsVersion32) != 0) return FR_NO_FILESYSTEM;
    fat_bytes_needed = (count + 2) * 4;
  } else {
    if (rootent == 0 || fatsz16 == 0) return FR_NO_FILESYSTEM;
    // Bytes the FAT needs for count + 2 entries: 4 or 2 each, or 1.5 for FAT12 rounded up. For
    // example, 100 FAT12 clusters need (102*3+1)/2 = 153 bytes.
    fat_bytes_needed = type == FS_FAT16 ? (count + 2) * 2 : ((count + 2) * 3 + 1) / 2;
  }
  if (static_cast<QWORD>(fatsz) * kSS < fat_bytes_needed) return FR_NO_FILESYSTEM;

  // fs_type stays 0 while the fields are written, so in_volume stays open. If the active-FAT check
  // below fails, the fields are left filled but fs_type remains 0.
  fs->fs_type = 0;  // set only once everything checks out
  fs->csize = static_cast<BYTE>(csize);
  // The count includes the two reserved entries, so valid clusters are 2..n_fatent-1.
  fs->n_fatent = static_cast<DWORD>(count + 2);
  fs->fsize = fatsz;
  fs->volbase = base;
  fs->volsize = tot;
  fs->n_rootdir = static_cast<WORD>(rootent);
  fs->fatbase = base + rsv;
  fs->fat2base = fs->fatbase + fatsz;
  fs->n_fats = static_cast<BYTE>(nfats);
  if (type == FS_FAT32) {
    const WORD ext = ld16(b + boot::kExtFlags32);
    if (ext & boot::kMirroringOff) {  // only the active FAT is used
      const DWORD act = ext & boot::kActiveFatMask;
      if (act >= nfats) return FR_NO_FILESYSTEM;
      fs->fatbase = base + rsv + act * fatsz;
      fs->n_fats = 1;
    }
  }
  fs->database = static_cast<LBA_t>(base + sys);
  // On FAT32, dirbase holds the root cluster number. On FAT12/16 it holds the first sector of the
  // fixed root area, which follows the FATs.
  if (type == FS_FAT32) {
    const DWORD rc = ld32(b + boot::kRootCluster32);
    if (rc < 2 || rc >= fs->n_fatent) return FR_NO_FILESYSTEM;
    fs->dirbase = rc;
    fs->fsi_sect = base + ld16(b + boot::kFsInfo32);
  } else {
    fs->dirbase = static_cast<LBA_t>(base + rsv + static_cast<QWORD>(nfats) * fatsz);
    fs->fsi_sect = 0;
  }
  fs->fs_type = type;
  return FR_OK;
}

// Any FSInfo problem leaves the free count unknown and the hint at 1 instead of failing the mount;
// only a cache read error is returned. last_clst is stored as one less than the hint because
// fat_find_free starts at last_clst + 1.
static FRESULT read_fsinfo(FATFS* fs) {
  fs->fsi_valid = 0;
  fs->fsi_dirty = 0;
  fs->free_clst = kUnknown;
  fs->last_clst = 1;
  if (fs->fs_type != FS_FAT32) return FR_OK;
  const DWORD fsi_rel = fs->fsi_sect - fs->volbase;
  // fat2base - fsize is always base + rsv, the end of the reserved area, even when mirroring off
  // moved fatbase. Relative sector 0 is the boot sector itself.
  if (fsi_rel == 0 || fs->fsi_sect >= fs->fat2base - fs->fsize) return FR_OK;  // no FSInfo inside the reserved area
  int slot;
  FRESULT r = cache_get(fs, fs->fsi_sect, true, &slot);
  if (r != FR_OK) return r;
  const BYTE* b = fs->cache[slot].buf;
  if (ld32(b + fsinfo::kLeadSig) != fsinfo::kLeadSigValue || ld32(b + fsinfo::kStructSig) != fsinfo::kStructSigValue ||
      ld32(b + fsinfo::kTrailSig) != fsinfo::kTrailSigValue)
    return FR_OK;
  fs->fsi_valid = 1;
  const DWORD fc = ld32(b + fsinfo::kFreeCount);
  const DWORD nx = ld32(b + fsinfo::kNextFree);
  if (fc <= fs->n_fatent - 2) fs->free_clst = fc;  // out of range or 0xFFFFFFFF: unknown
  if (nx >= 2 && nx < fs->n_fatent) fs->last_clst = nx - 1;
  // FSInfo is read only here, so its slot is made the next to go.
  cache_demote(fs, slot);
  return FR_OK;
}

static FRESULT load_volume(FATFS* fs) {
  // Sector 0 holds either the volume's boot sector or a partition table.
  QWORD dev = 0;
  {
    // dev stays 0 when the size is unknown, which turns off the device-size checks.
    DWORD n = 0;
    const Diskio_drvTypeDef* d = drv(fs);
    if (d->disk_ioctl != nullptr && d->disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &n) == RES_OK) dev = n;
  }
  int slot;
  FRESULT r = cache_get(fs, 0, true, &slot);
  if (r != FR_OK) return r;
  BYTE* b = fs->cache[slot].buf;
  if (looks_like_vbr(b)) return parse_bpb(fs, b, 0, dev);
  // A signature without a boot sector is taken as a partition table.
  if (ld16(b + fat::kSignatureAt) != fat::kSignature) return FR_NO_FILESYSTEM;
  LBA_t starts[4];
  int n = 0;
  for (unsigned i = 0; i < mbr::kEntries; i++) {
    const BYTE* e = b + mbr::kTable + mbr::kEntrySize * i;
    const DWORD st = ld32(e + mbr::kStartLba);
    // Skips empty entries, type 0xEE entries, a start of 0 and starts beyond a known device size.
    // The candidates are tried in table order, and the first that parses wins.
    if (e[mbr::kType] != 0 && e[mbr::kType] != 0xEE && st != 0 && (dev == 0 || st < dev)) starts[n++] = st;
  }
  for (int i = 0; i < n; i++) {
    r = cache_get(fs, starts[i], true, &slot);
    if (r != FR_OK) return r;
    b = fs->cache[slot].buf;
    if (looks_like_vbr(b) && parse_bpb(fs, b, starts[i], dev) == FR_OK) return FR_OK;
  }
  return FR_NO_FILESYSTEM;
}

static FRESULT mount_now(FATFS* fs, bool write) {
  // Everything that could carry over from a previous mount is reset before the disk is touched,
  // and fs_type stays 0 until parse_bpb succeeds.
  fs->fs_type = 0;
  fs->id = ++g_mount_seq;
  if (fs->id == 0) fs->id = ++g_mount_seq;
  fs->cdir = 0;
  fs->hint_sclust = 0;
  fs->n_bad = 0;
  fs->bad_overflow = 0;
  fs->used_memo[0] = fs->used_memo[1] = 0;
  for (auto& s : fs->share) s.ctr = 0;
  cache_reset(fs);
  const Diskio_drvTypeDef* d = drv(fs);
  if (d == nullptr) return FR_NOT_READY;
  const DSTATUS st = d->disk_initialize(fs->pdrv);
  if (st & STA_NOINIT) return FR_NOT_READY;
  if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
  FRESULT r = load_volume(fs);
  if (r != FR_OK) {
    fs->fs_type = 0;
    cache_reset(fs);
    return r;
  }
  r = read_fsinfo(fs);
  // A FAT32 root whose cluster the FAT does not hold would be handed out
  // and wiped by the first allocation: the volume is not usable as it is.
  if (r == FR_OK && fs->fs_type == FS_FAT32) {
    r = fat_check_used(fs, fs->dirbase);
    // FR_INT_ERR here means the root's FAT entry is free or invalid, so it is reported as no file
    // system. A disk error keeps its own code.
    if (r == FR_INT_ERR) r = FR_NO_FILESYSTEM;
  }
  // Any failure leaves the volume unmounted with an empty cache.
  if (r != FR_OK) {
    fs->fs_type = 0;
    cache_reset(fs);
  }
  return r;
}

// Strips an optional drive prefix. Only a colon before the first slash or backslash counts, and
// the text before it must be all '0'. So "0:/a" becomes "/a" and "00:a" becomes "a", while "1:a"
// and ":a" fail and "a/b:c" is left alone.
FRESULT parse_drive(const TCHAR** path) {
  const TCHAR* p = *path;
  const TCHAR* q = p;
  while (*q && *q != ':' && *q != '/' && *q != '\\') q++;
  if (*q != ':') return FR_OK;
  if (q == p) return FR_INVALID_DRIVE;
  for (const TCHAR* c = p; c < q; c++)
    if (*c != '0') return FR_INVALID_DRIVE;
  *path = q + 1;
  return FR_OK;
}

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write) {
  *rfs = nullptr;
  if (path == nullptr || *path == nullptr) return FR_INVALID_PARAMETER;
  FRESULT r = parse_drive(path);
  if (r != FR_OK) return r;
  FATFS* fs = g_vol;
  if (fs == nullptr) return FR_NOT_ENABLED;
  const Diskio_drvTypeDef* d = drv(fs);
  if (d == nullptr) return FR_NOT_READY;
  // A mounted volume is reused unless the driver reports STA_NOINIT. A remount assigns a new id,
  // which makes every earlier object fail validate.
  if (fs->fs_type != 0) {
    const DSTATUS st = d->disk_status(fs->pdrv);
    if (!(st & STA_NOINIT)) {
      if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
      *rfs = fs;
      return FR_OK;
    }
  }
  r = mount_now(fs, write);
  if (r == FR_OK) *rfs = fs;
  return r;
}

FRESULT validate(FFOBJID* obj, FATFS** rfs) {
  // Unlike mount_volume, this never remounts; an object from an older mount is simply rejected.
  if (obj == nullptr || obj->fs == nullptr || obj->fs != g_vol || obj->fs->fs_type == 0 || obj->id != obj->fs->id)
    return FR_INVALID_OBJECT;
  const Diskio_drvTypeDef* d = drv(obj->fs);
  if (d == nullptr || (d->disk_status(obj->fs->pdrv) & STA_NOINIT)) return FR_INVALID_OBJECT;
  *rfs = obj->fs;
  return FR_OK;
}

// ---------------------------------------------------------------- FAT

DWORD eoc_min(const FATFS* fs) {
  // The lowest value that ends a chain for each FAT type.
  return fs->fs_type == FS_FAT12 ? 0xFF8 : fs->fs_type == FS_FAT16 ? 0xFFF8 : 0x0FFFFFF8;
}

// There is no range check; c must be 2..n_fatent-1. Example: c=5 with csize 8 gives database + 24.
LBA_t clst2sect(const FATFS* fs, DWORD c) { return fs->database + (c - 2) * fs->csize; }

// FAT12 entries take 1.5 bytes at offset c + c/2. For c=3, bo is 4 and the value is the top 12
// bits of bytes 4 and 5. For c=2, bo is 3 and the value is the low 12 bits of bytes 3 and 4.
FRESULT fat_get(FATFS* fs, DWORD c, DWORD* v) {
  if (c < 2 || c >= fs->n_fatent) return FR_INT_ERR;
  int s0, s1;
  FRESULT r;
  switch (fs->fs_type) {
    case FS_FAT12: {
      const DWORD bo = c + c / 2;
      r = cache_get(fs, fs->fatbase + bo / kSS, true, &s0);
      if (r != FR_OK) return r;
      const BYTE lo = fs->cache[s0].buf[bo % kSS];
      BYTE hi;
      // lo is copied out before the second fetch, so that fetch evicting s0 does no harm.
      if (bo % kSS == kSS - 1) {
        r = cache_get(fs, fs->fatbase + bo / kSS + 1, true, &s1);
        if (r != FR_OK) return r;
        hi = fs->cache[s1].buf[0];
      } else {
        hi = fs->cache[s0].buf[bo % kSS + 1];
      }
      const DWORD w = lo | (static_cast<DWORD>(hi) << 8);
      *v = (c & 1) ? (w >> 4) : (w & 0xFFF);
      return FR_OK;
    }
    case FS_FAT16:
      r = cache_get(fs, fs->fatbase + c * 2 / kSS, true, &s0);
      if (r != FR_OK) return r;
      *v = ld16(fs->cache[s0].buf + c * 2 % kSS);
      return FR_OK;
    default:
      r = cache_get(fs, fs->fatbase + c * 4 / kSS, true, &s0);
      if (r != FR_OK) return r;
      *v = ld32(fs->cache[s0].buf + c * 4 % kSS) & 0x0FFFFFFF;
      return FR_OK;
  }
}

// dseq is set only when a sector first becomes dirty, so the flush follows the order of first
// change. It draws from the stamp counter, so it grows with every cache access.
static void mark_fat(FATFS* fs, int slot) {
  auto& c = fs->cache[slot];
  find_forget(fs);
  if (c.dirty != kDirtyFat) {
    c.dirty = kDirtyFat;
    c.dseq = ++fs->stamp;
  }
}

FRESULT fat_put(FATFS* fs, DWORD c, DWORD v) {
  if (c < 2 || c >= fs->n_fatent) return FR_INT_ERR;
  int s0, s1;
  FRESULT r;
  switch (fs->fs_type) {
    case FS_FAT12: {
      const DWORD bo = c + c / 2;
      const LBA_t sect = fs->fatbase + bo / kSS;
      const bool split = bo % kSS == kSS - 1;
      // Both halves are fetched before either is changed, so an eviction in
      // between cannot write a half-updated entry.
      r = cache_get(fs, sect, true, &s0);
      if (r != FR_OK) return r;
      s1 = s0;
      if (split) {
        r = cache_get(fs, sect + 1, true, &s1);
        if (r != FR_OK) return r;
        // The second cache_get may have evicted the first sector, so it is fetched again.
        if (fs->cache[s0].sect != sect) {  // first one was evicted; fetch again
          r = cache_get(fs, sect, true, &s0);
          if (r != FR_OK) return r;
        }
      }
      BYTE* p0 = &fs->cache[s0].buf[bo % kSS];
      BYTE* p1 = split ? &fs->cache[s1].buf[0] : p0 + 1;
      // An odd entry takes the high nibble of p0 and all of p1; an even entry takes all of p0 and
      // the low nibble of p1. The remaining nibble belongs to the neighbouring entry. Example:
      // c=3, v=0xABC sets the high nibble of byte 4 to C and byte 5 to 0xAB.
      if (c & 1) {
        *p0 = static_cast<BYTE>((*p0 & 0x0F) | ((v << 4) & 0xF0));
        *p1 = static_cast<BYTE>(v >> 4);
      } else {
        *p0 = static_cast<BYTE>(v);
        *p1 = static_cast<BYTE>((*p1 & 0xF0) | ((v >> 8) & 0x0F));
      }
      mark_fat(fs, s0);
      if (split) mark_fat(fs, s1);
      return FR_OK;
    }
    case FS_FAT16:
      r = cache_get(fs, fs->fatbase + c * 2 / kSS, true, &s0);
      if (r != FR_OK) return r;
      st16(fs->cache[s0].buf + c * 2 % kSS, static_cast<WORD>(v));
      mark_fat(fs, s0);
      return FR_OK;
    default: {
      r = cache_get(fs, fs->fatbase + c * 4 / kSS, true, &s0);
      if (r != FR_OK) return r;
      BYTE* p = fs->cache[s0].buf + c * 4 % kSS;
      st32(p, (ld32(p) & 0xF0000000) | (v & 0x0FFFFFFF));  // top four bits are reserved
      mark_fat(fs, s0);
      return FR_OK;
    }
  }
}

// *next is the following cluster, or 0 at an end mark. Any other value outside 2..n_fatent-1 is an
// error.
FRESULT fat_next(FATFS* fs, DWORD c, DWORD* next) {
  DWORD v;
  FRESULT r = fat_get(fs, c, &v);
  if (r != FR_OK) return r;
  if (v >= eoc_min(fs)) {
    *next = 0;
    return FR_OK;
  }
  if (v == 0) note_bad(fs, c);  // reached through a chain, so in use
  if (v < 2 || v >= fs->n_fatent) return FR_INT_ERR;  // free, reserved, bad or out of range inside a chain
  *next = v;
  return FR_OK;
}

// Remembers up to FF_BAD_NOTES distinct clusters, ignoring duplicates. Once full, bad_overflow
// makes fat_find_free refuse to allocate until mount_now clears it.
void note_bad(FATFS* fs, DWORD c) {
  for (BYTE i = 0; i < fs->n_bad; i++)
    if (fs->bad_clst[i] == c) return;
  if (fs->n_bad < FF_BAD_NOTES) fs->bad_clst[fs->n_bad++] = c;
  else fs->bad_overflow = 1;
}

static bool noted_bad(const FATFS* fs, DWORD c) {
  for (BYTE i = 0; i < fs->n_bad; i++)
    if (fs->bad_clst[i] == c) return true;
  return false;
}

// The last two clusters that passed are memoized. The c >= 2 test keeps the zeroed memo from
// matching 0 or 1, and fat_free_chain clears the memo.
FRESULT fat_check_used(FATFS* fs, DWORD c) {
  if (c >= 2 && (c == fs->used_memo[0] || c == fs->used_memo[1])) return FR_OK;
  DWORD v;
  FRESULT r = fat_get(fs, c, &v);
  if (r != FR_OK) return r;
  if (v == 0) note_bad(fs, c);
  // An end mark or a valid link passes. A free, reserved or out-of-range value fails, and a free
  // one is noted first.
  if (v < eoc_min(fs) && (v < 2 || v >= fs->n_fatent)) return FR_INT_ERR;
  fs->used_memo[1] = fs->used_memo[0];
  fs->used_memo[0] = c;
  return FR_OK;
}

// Returns FR_INT_ERR only for a cycle, or for a chain longer than the cluster count. A false from
// loop.step is treated as a cycle.
FRESULT fat_chain_loops(FATFS* fs, DWORD c) {
  LoopGuard loop;
  loop.start(c);
  for (DWORD n = 1;; n++) {
    if (n > fs->n_fatent - 2) return FR_INT_ERR;
    DWORD nx;
    FRESULT r = fat_next(fs, c, &nx);
    // A broken link ends the walk with FR_OK; fat_next reports it wherever the chain is read.
    if (r == FR_INT_ERR || (r == FR_OK && nx == 0)) return FR_OK;  // a break is met where it is
    if (r != FR_OK) return r;
    if (!loop.step(nx)) return FR_INT_ERR;
    c = nx;
  }
}

// Scans circularly, visiting each cluster once, and *out stays 0 when the volume is full. Example:
// with n_fatent 10 and prev 9, it tries 2 through 9.
FRESULT fat_find_free(FATFS* fs, DWORD prev, DWORD* out) {
  *out = 0;
  if (fs->bad_overflow) return FR_INT_ERR;  // too much seen in use yet marked free to trust any
  const DWORD count = fs->n_fatent - 2;
  DWORD c = prev;
  // A last_clst of 1 means the scan starts at 2.
  if (c < 2 || c >= fs->n_fatent) c = (fs->last_clst >= 2 && fs->last_clst < fs->n_fatent) ? fs->last_clst : 1;
  for (DWORD n = 0; n < count; n++) {
    c++;
    if (c >= fs->n_fatent) c = 2;
    DWORD v;
    FRESULT r = fat_get(fs, c, &v);
    if (r != FR_OK) return r;
    if (v == 0 && !noted_bad(fs, c)) {
      *out = c;
      return FR_OK;
    }
  }
  return FR_OK;  // volume full
}

// A prev below 2 starts a new chain. 0x0FFFFFFF truncates to 0xFFFF on FAT16 and to 0xFFF on
// FAT12, and both are at or above eoc_min.
FRESULT fat_link(FATFS* fs, DWORD prev, DWORD c) {
  FRESULT r = fat_put(fs, c, 0x0FFFFFFF);
  if (r == FR_OK && prev >= 2) r = fat_put(fs, prev, c);
  if (r != FR_OK) return r;
  fs->last_clst = c;
  // A count already at 0 cannot drop further, so it becomes unknown.
  if (fs->free_clst != kUnknown) fs->free_clst = fs->free_clst ? fs->free_clst - 1 : kUnknown;
  fs->fsi_dirty = 1;
  return FR_OK;
}

FRESULT fat_alloc(FATFS* fs, DWORD prev, DWORD* out) {
  FRESULT r = fat_find_free(fs, prev, out);
  // A full volume returns FR_OK with *out still 0.
  if (r != FR_OK || *out == 0) return r;
  return fat_link(fs, prev, *out);
}

// Each link is read before its entry is zeroed. The hint and memo are cleared because they may
// name the freed clusters. On a broken link, the clusters before it stay freed and FR_INT_ERR is
// returned; c of 0 does nothing.
FRESULT fat_free_chain(FATFS* fs, DWORD c) {
  fs->hint_sclust = 0;
  fs->used_memo[0] = fs->used_memo[1] = 0;
  const DWORD count = fs->n_fatent - 2;
  for (DWORD n = 0; c != 0; n++) {
    if (n > count) return FR_INT_ERR;
    DWORD v;
    FRESULT r = fat_get(fs, c, &v);
    if (r != FR_OK) return r;
    r = fat_put(fs, c, 0);
    if (r != FR_OK) return r;
    if (fs->free_clst != kUnknown) fs->free_clst++;
    // A count above the number of clusters must be wrong, so it becomes unknown.
    if (fs->free_clst != kUnknown && fs->free_clst > count) fs->free_clst = kUnknown;
    fs->fsi_dirty = 1;
    if (v >= eoc_min(fs)) break;
    if (v < 2 || v >= fs->n_fatent) return FR_INT_ERR;
    c = v;
  }
  return FR_OK;
}

FRESULT fsinfo_update(FATFS* fs) {
  if (fs->fs_type != FS_FAT32 || !fs->fsi_valid || !fs->fsi_dirty) return FR_OK;
  int slot;
  // The sector is rebuilt from zeros instead of read, so any other bytes in it are cleared.
  // cache_commit flushes the FAT before it is written.
  FRESULT r = cache_get(fs, fs->fsi_sect, false, &slot);
  if (r != FR_OK) return r;
  BYTE* b = fs->cache[slot].buf;
  std::memset(b, 0, kSS);
  st32(b + fsinfo::kLeadSig, fsinfo::kLeadSigValue);
  st32(b + fsinfo::kStructSig, fsinfo::kStructSigValue);
  st32(b + fsinfo::kFreeCount, fs->free_clst);
  // The hint wraps to 2, e.g. with n_fatent 1000 and last_clst 999.
  st32(b + fsinfo::kNextFree, fs->last_clst + 1 < fs->n_fatent ? fs->last_clst + 1 : 2);
  st32(b + fsinfo::kTrailSig, fsinfo::kTrailSigValue);
  r = cache_commit(fs, slot);
  if (r == FR_OK) {
    fs->fsi_dirty = 0;
    cache_demote(fs, slot);
  }
  return r;
}

FRESULT volume_sync(FATFS* fs) {
  FRESULT r = cache_flush(fs);
  if (r == FR_OK) r = fsinfo_update(fs);
  return r;
}

}  // namespace ffi
