#pragma once
// Internals shared by the file-system sources. Nothing here is API.
#include "ff.h"
#include "fat_layout.h"
#include "ff_port.h"

namespace ffi {

constexpr UINT kSS = 512;                // sector size
constexpr LBA_t kNoSect = 0xFFFFFFFF;    // empty cache slot
constexpr DWORD kUnknown = 0xFFFFFFFF;   // free count not known
constexpr BYTE kDirtyData = 1;
constexpr BYTE kDirtyFat = 2;
constexpr DWORD kMaxDirBytes = 65536 * 32;  // a directory holds at most 65536 entries

// FIL::flag bits above the open mode
constexpr BYTE kFlagModified = 0x40;
constexpr BYTE kFlagChainSound = 0x80;  // the chain from the file's position on ends without a loop

using fat::ld16;
using fat::ld32;
using fat::st16;
using fat::st32;

extern FATFS* g_vol;

// code page 437
WORD oem_to_uni(BYTE c);
int uni_to_oem(WORD u);  // -1 when not representable
WORD uni_upper(WORD u);
BYTE oem_upper(BYTE c);

// disk and cache
FRESULT disk_rd(FATFS* fs, BYTE* buf, LBA_t s, UINT n);
FRESULT disk_wr(FATFS* fs, const BYTE* buf, LBA_t s, UINT n);
void cache_reset(FATFS* fs);
FRESULT cache_flush(FATFS* fs);
FRESULT cache_get(FATFS* fs, LBA_t s, bool load, int* slot);
FRESULT cache_commit(FATFS* fs, int slot);  // write-through after flushing everything dirty
void cache_mark_data(FATFS* fs, int slot);
void cache_demote(FATFS* fs, int slot);
void cache_overlay_written(FATFS* fs, const BYTE* buf, LBA_t s, UINT n);
FRESULT cache_flush_range(FATFS* fs, LBA_t s, UINT n);

// volume
FRESULT parse_drive(const TCHAR** path);
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write);
FRESULT validate(FFOBJID* obj, FATFS** rfs);
FRESULT volume_sync(FATFS* fs);
FRESULT fsinfo_update(FATFS* fs);

// FAT
DWORD eoc_min(const FATFS* fs);
LBA_t clst2sect(const FATFS* fs, DWORD c);
FRESULT fat_get(FATFS* fs, DWORD c, DWORD* v);
FRESULT fat_put(FATFS* fs, DWORD c, DWORD v);
FRESULT fat_next(FATFS* fs, DWORD c, DWORD* next);  // *next = 0 at the end of the chain
FRESULT fat_alloc(FATFS* fs, DWORD prev, DWORD* out);  // *out = 0 when the volume is full
FRESULT fat_find_free(FATFS* fs, DWORD prev, DWORD* out);  // no change made; *out = 0 when full
FRESULT fat_link(FATFS* fs, DWORD prev, DWORD c);          // c becomes the chain's end after prev
FRESULT fat_free_chain(FATFS* fs, DWORD c);
// A cluster about to be used as part of a chain (its first, from an entry or
// the boot sector, or one a link leads to): FR_INT_ERR unless its FAT entry
// links on or ends the chain. A free one is noted, so it is never handed out.
FRESULT fat_check_used(FATFS* fs, DWORD c);
void note_bad(FATFS* fs, DWORD c);
// Walks a chain from c to its end or its first broken link: FR_INT_ERR when
// it comes back on itself or is longer than the volume has clusters.
FRESULT fat_chain_loops(FATFS* fs, DWORD c);

// Brent's cycle detection over a chain walk: a loop shows within twice its
// length plus the lead-in, with three words of state and no table.
struct LoopGuard {
  DWORD mark, span, steps;
  void start(DWORD c) {
    mark = c;
    span = 1;
    steps = 0;
  }
  // False when next closes a loop.
  bool step(DWORD next) {
    if (next == mark) return false;
    if (++steps == span) {
      mark = next;
      span *= 2;
      steps = 0;
    }
    return true;
  }
};

// share control
FRESULT share_check(FATFS* fs, DWORD k1, DWORD k2, bool write);  // FR_OK, FR_LOCKED or FR_TOO_MANY_OPEN_FILES
BYTE share_add(FATFS* fs, DWORD k1, DWORD k2, bool write);       // entry index + 1
void share_release(FATFS* fs, BYTE lock);
bool share_busy(FATFS* fs, DWORD k1, DWORD k2);
constexpr DWORD kDirKey = 0xFFFFFFFF;


// directories
struct DCur {
  DWORD sclust;  // start cluster; 0 for a FAT12/16 root
  DWORD clust;   // cluster holding ofs (0 for a FAT12/16 root)
  LBA_t sect;    // sector holding ofs
  DWORD ofs;     // byte offset of the entry
  LoopGuard loop;
};
FRESULT dcur_set(FATFS* fs, DCur* c, DWORD dclust, DWORD ofs);  // FR_NO_FILE past the end
FRESULT dcur_next(FATFS* fs, DCur* c);                          // FR_NO_FILE at the end
FRESULT dcur_entry(FATFS* fs, const DCur* c, BYTE** e, int* slot);
// Lookups made for a call that may write neither use nor keep memos, since
// the entries they pass may change before the call ends.
void find_begin(FATFS* fs, bool write);
void find_forget(FATFS* fs);  // the volume is about to change

struct LfnAcc {
  WORD name[20 * 13];
  BYTE ord;        // ordinal expected next, 0 when no run is in progress
  BYTE sum;
  BYTE nent;
  DWORD start_ofs;
};
enum class Ent { End, Free, LfnPart, Dot, Label, Item };
Ent lfn_step(LfnAcc* acc, const BYTE* e, DWORD ofs);
int lfn_length(const LfnAcc* acc, const BYTE* sfn);  // characters, or -1 when no valid long name

DWORD ent_clust(const FATFS* fs, const BYTE* e);
// Before a new entry is made in a directory: every item of it whose first
// cluster the FAT calls free is noted, so that no allocation in this mount
// takes what an entry still uses. Done only then, so that the lookups of
// every append cost no FAT reads.
FRESULT note_free_items(FATFS* fs, DWORD dclust);

// Walks a directory from *cur, gathering long names, to the first item that
// visit(acc, e) accepts: FR_OK with *cur on that item, FR_NO_FILE when the
// directory ends first.
template <typename Visit>
FRESULT dir_scan(FATFS* fs, DCur* cur, Visit visit) {
  LfnAcc acc;
  acc.ord = 0;
  for (;;) {
    BYTE* e;
    int slot;
    FRESULT r = dcur_entry(fs, cur, &e, &slot);
    if (r != FR_OK) return r;
    const Ent k = lfn_step(&acc, e, cur->ofs);
    if (k == Ent::End) return FR_NO_FILE;
    if (k == Ent::Item) {
      if (visit(acc, e)) return FR_OK;
      acc.ord = 0;
    }
    r = dcur_next(fs, cur);
    if (r != FR_OK) return r;
  }
}

struct Found {
  DWORD dclust;    // directory holding the entry (0: root)
  DWORD sfn_ofs;   // offset of the short entry
  DWORD lfn_ofs;   // offset of the first long-name entry (== sfn_ofs without one)
  LBA_t sfn_sect;
  BYTE ent[32];    // copy of the short entry
};
struct PathRes {
  DWORD dclust;        // directory searched for the last component, or the directory named
  const TCHAR* name;   // last component; nullptr when the path names a directory itself
  UINT nlen;
  bool found;
  Found f;
};
DWORD ent_clust(const FATFS* fs, const BYTE* e);
FRESULT follow_path(FATFS* fs, const TCHAR* path, PathRes* pr, FILINFO* fno);
FRESULT dir_cluster_of(FATFS* fs, const BYTE* e, DWORD* dclust);  // start cluster of a directory entry
FRESULT subdir_cluster(FATFS* fs, const BYTE* e, DWORD* dclust);  // the same, FR_INT_ERR when it has none
void fill_info(const LfnAcc* acc, int lfnlen, const BYTE* e, FILINFO* fno);
// stamp: get_fattime() of the moment, for the entry's creation and modification.
FRESULT dir_register(FATFS* fs, DWORD dclust, const TCHAR* name, UINT nlen, BYTE attr, DWORD sclust, DWORD stamp,
                     Found* f);
// Modification and access stamps, and the creation stamp too when created.
void set_stamps(BYTE* e, DWORD t, bool created);
FRESULT dir_remove(FATFS* fs, const Found* f);
FRESULT dir_parent(FATFS* fs, DWORD dclust, DWORD* parent);
FRESULT dir_is_empty(FATFS* fs, DWORD dclust, bool* empty);
FRESULT dir_name_of(FATFS* fs, DWORD parent, DWORD child, FILINFO* fno);
FRESULT zero_cluster(FATFS* fs, DWORD c, int* slot);

}  // namespace ffi
