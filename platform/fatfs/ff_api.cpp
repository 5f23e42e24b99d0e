// The public operations.
#include <cstring>

#include "ff_int.h"

using namespace ffi;
namespace dir = fat::dir;

namespace ffi {

// ---------------------------------------------------------------- share control

FRESULT share_check(FATFS* fs, DWORD k1, DWORD k2, bool write) {
  bool free_entry = false;
  for (auto& s : fs->share) {
    if (s.ctr == 0) {
      free_entry = true;
      continue;
    }
    if (s.key1 == k1 && s.key2 == k2) return (write || s.ctr == 0x100) ? FR_LOCKED : FR_OK;
  }
  return free_entry ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

BYTE share_add(FATFS* fs, DWORD k1, DWORD k2, bool write) {
  for (int i = 0; i < FF_SHARE_ENTRIES; i++) {
    auto& s = fs->share[i];
    if (s.ctr != 0 && s.key1 == k1 && s.key2 == k2) {
      if (write || s.ctr == 0x100) return 0;
      s.ctr++;
      return static_cast<BYTE>(i + 1);
    }
  }
  for (int i = 0; i < FF_SHARE_ENTRIES; i++) {
    auto& s = fs->share[i];
    if (s.ctr == 0) {
      s.key1 = k1;
      s.key2 = k2;
      s.ctr = write ? 0x100 : 1;
      return static_cast<BYTE>(i + 1);
    }
  }
  return 0;
}

void share_release(FATFS* fs, BYTE lock) {
  if (lock == 0 || lock > FF_SHARE_ENTRIES) return;
  auto& s = fs->share[lock - 1];
  if (s.ctr == 0x100 || s.ctr <= 1)
    s.ctr = 0;
  else
    s.ctr--;
}

bool share_busy(FATFS* fs, DWORD k1, DWORD k2) {
  for (auto& s : fs->share)
    if (s.ctr != 0 && s.key1 == k1 && s.key2 == k2) return true;
  return false;
}

}  // namespace ffi

namespace {

// Walks a file's chain to the cluster with index idx (0 = first). A missing
// cluster is allocated when grow is set, else it is a broken file (the size
// says there is more). *out = 0 when the volume is full.
FRESULT seek_cluster(FATFS* fs, FIL* fp, DWORD idx, bool grow, DWORD* out) {
  *out = 0;
  const DWORD csz = static_cast<DWORD>(fs->csize) * kSS;
  const DWORD count = fs->n_fatent - 2;
  // Clusters the size says exist must be there; only past them may the chain grow.
  const DWORD have = fp->obj.objsize ? (fp->obj.objsize - 1) / csz + 1 : 0;
  if (idx >= count) return (grow && idx >= have) ? FR_OK : FR_INT_ERR;  // full, or a size no volume this big holds
  DWORD cl, at;
  if (fp->obj.sclust == 0) {
    if (!grow || have != 0) return FR_INT_ERR;
    FRESULT r = fat_alloc(fs, 0, &cl);
    if (r != FR_OK || cl == 0) return r;
    fp->obj.sclust = cl;
    fp->flag |= kFlagModified;
    at = 0;
  } else if (fp->fptr > 0 && fp->clust >= 2 && (fp->fptr - 1) / csz <= idx) {
    cl = fp->clust;
    at = (fp->fptr - 1) / csz;
  } else if (fs->hint_sclust == fp->obj.sclust && fs->hint_index <= idx) {
    cl = fs->hint_clust;
    at = fs->hint_index;
  } else {
    cl = fp->obj.sclust;
    at = 0;
  }
  if (cl < 2 || cl >= fs->n_fatent) return FR_INT_ERR;
  LoopGuard loop;
  loop.start(cl);
  while (at < idx) {
    DWORD nx;
    FRESULT r = fat_next(fs, cl, &nx);
    if (r != FR_OK) return r;
    if (nx != 0 && !loop.step(nx)) return FR_INT_ERR;
    if (nx == 0) {
      if (!grow || at + 1 < have) return FR_INT_ERR;  // chain shorter than the size
      r = fat_alloc(fs, cl, &nx);
      if (r != FR_OK || nx == 0) return r;
    }
    cl = nx;
    at++;
  }
  *out = cl;
  return FR_OK;
}

FRESULT set_err(FIL* fp, FRESULT r) {
  fp->err = static_cast<BYTE>(r);
  return r;
}

void remember_tail(FATFS* fs, const FIL* fp) {
  if (fp->obj.sclust >= 2 && fp->fptr > 0 && fp->clust >= 2) {
    fs->hint_sclust = fp->obj.sclust;
    fs->hint_index = (fp->fptr - 1) / (fs->csize * kSS);
    fs->hint_clust = fp->clust;
  }
}

// Key of a file in the share table: where its short entry lives.
DWORD file_key1(const Found& f) { return f.dclust; }

// A directory object carries its walk's loop detection from call to call.
void keep_loop(DIR* dp, const DCur& cur) {
  dp->loop_mark = cur.loop.mark;
  dp->loop_span = cur.loop.span;
  dp->loop_steps = cur.loop.steps;
}

// Mounts the volume a path is on and looks the path up there.
FRESULT find_path(const TCHAR* path, bool write, FATFS** fs, PathRes* pr, FILINFO* fno) {
  FRESULT r = mount_volume(&path, fs, write);
  if (r != FR_OK) return r;
  find_begin(*fs, write);
  return follow_path(*fs, path, pr, fno);
}

// The start cluster of the directory a path names (0: the root).
FRESULT find_dir(const TCHAR* path, FATFS** fs, DWORD* dclust) {
  PathRes pr;
  FRESULT r = find_path(path, false, fs, &pr, nullptr);
  if (r != FR_OK) return r;
  *dclust = pr.dclust;
  if (pr.name == nullptr) return FR_OK;
  if (!pr.found || !(pr.f.ent[dir::kAttr] & AM_DIR)) return FR_NO_PATH;
  return subdir_cluster(*fs, pr.f.ent, dclust);
}

}  // namespace

// ---------------------------------------------------------------- volume

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
  const TCHAR* p = path != nullptr ? path : "";
  FRESULT r = parse_drive(&p);
  if (r != FR_OK) return r;
  if (g_vol != nullptr) g_vol->fs_type = 0;
  g_vol = fs;
  if (fs == nullptr) return FR_OK;
  fs->fs_type = 0;
  fs->pdrv = 0;
  fs->n_reads = 0;
  fs->n_writes = 0;
  cache_reset(fs);
  for (auto& s : fs->share) s.ctr = 0;
  if (opt != 1) return FR_OK;
  FATFS* m;
  p = "";
  return mount_volume(&p, &m, false);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
  FATFS* fs;
  FRESULT r = mount_volume(&path, &fs, false);
  if (r != FR_OK) return r;
  if (fatfs != nullptr) *fatfs = fs;
  if (fs->free_clst == kUnknown || fs->free_clst > fs->n_fatent - 2) {
    DWORD n = 0;
    for (DWORD c = 2; c < fs->n_fatent; c++) {
      DWORD v;
      r = fat_get(fs, c, &v);
      if (r != FR_OK) return r;
      if (v == 0) n++;
    }
    fs->free_clst = n;
    fs->fsi_dirty = 1;
  }
  if (nclst != nullptr) *nclst = fs->free_clst;
  return FR_OK;
}

// ---------------------------------------------------------------- files

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
  if (fp == nullptr) return FR_INVALID_OBJECT;
  fp->obj.fs = nullptr;
  mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_APPEND;
  const bool write = (mode & (FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) != 0;
  FATFS* fs;
  PathRes pr;
  FRESULT r = find_path(path, write, &fs, &pr, nullptr);
  if (r != FR_OK) return r;
  if (pr.name == nullptr) return FR_INVALID_NAME;
  const bool wants_write = (mode & FA_WRITE) != 0;
  bool truncate = false;
  if (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) {
    if (!pr.found) {
      r = share_check(fs, pr.dclust, kDirKey - 1, true);  // needs a free entry; no key matches this
      if (r != FR_OK) return r;
      r = note_free_items(fs, pr.dclust);
      if (r != FR_OK) return r;
      r = dir_register(fs, pr.dclust, pr.name, pr.nlen, AM_ARC, 0, get_fattime(), &pr.f);
      if (r != FR_OK) return r;
      r = fsinfo_update(fs);
      if (r != FR_OK) return r;
    } else {
      if (pr.f.ent[dir::kAttr] & (AM_RDO | AM_DIR)) return FR_DENIED;
      if (mode & FA_CREATE_NEW) return FR_EXIST;
      truncate = (mode & FA_CREATE_ALWAYS) != 0;
    }
  } else {
    if (!pr.found) return FR_NO_FILE;
    if (pr.f.ent[dir::kAttr] & AM_DIR) return FR_NO_FILE;
    if (wants_write && (pr.f.ent[dir::kAttr] & AM_RDO)) return FR_DENIED;
  }
  const bool lock_write = wants_write || truncate;
  r = share_check(fs, file_key1(pr.f), pr.f.sfn_ofs, lock_write);
  if (r != FR_OK) return r;
  if (truncate) {
    // The entry lets go of the chain first, then the chain is freed.
    const DWORD old = ent_clust(fs, pr.f.ent);
    int slot;
    r = cache_get(fs, pr.f.sfn_sect, true, &slot);
    if (r != FR_OK) return r;
    BYTE* e = fs->cache[slot].buf + pr.f.sfn_ofs % kSS;
    dir::set_cluster(e, 0);
    st32(e + dir::kFileSize, 0);
    e[dir::kAttr] |= AM_ARC;
    set_stamps(e, get_fattime(), false);
    std::memcpy(pr.f.ent, e, dir::kSize);
    r = cache_commit(fs, slot);
    if (r == FR_OK && old != 0) {
      r = fat_free_chain(fs, old);
      if (r == FR_OK) r = volume_sync(fs);
    }
    if (r != FR_OK) return r;
  }
  fp->obj.fs = fs;
  fp->obj.id = fs->id;
  fp->obj.attr = pr.f.ent[dir::kAttr];
  fp->obj.sclust = ent_clust(fs, pr.f.ent);
  fp->obj.objsize = ld32(pr.f.ent + dir::kFileSize);
  fp->obj.lock = share_add(fs, file_key1(pr.f), pr.f.sfn_ofs, lock_write);
  fp->flag = mode & (FA_READ | FA_WRITE);
  fp->err = 0;
  fp->fptr = 0;
  fp->clust = 0;
  fp->dir_clust = pr.f.dclust;
  fp->dir_ofs = pr.f.sfn_ofs;
  fp->dir_sect = pr.f.sfn_sect;
  if (fp->obj.sclust != 0 && (fp->obj.sclust < 2 || fp->obj.sclust >= fs->n_fatent)) r = FR_INT_ERR;
  if (r == FR_OK && fp->obj.sclust == 0 && fp->obj.objsize != 0) r = FR_INT_ERR;
  // A reader follows the chain as far as the size says, which a damaged
  // entry may put beyond any volume: the chain is proved not to loop first,
  // so a read never yields more than it holds. (A writer's append seek
  // walks what the size covers with its own guard.)
  if (r == FR_OK && fp->obj.sclust != 0)
    r = lock_write ? fat_check_used(fs, fp->obj.sclust) : fat_chain_loops(fs, fp->obj.sclust);
  if (r == FR_OK && (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->obj.objsize > 0) r = f_lseek(fp, fp->obj.objsize);
  if (r != FR_OK) {
    share_release(fs, fp->obj.lock);
    fp->obj.fs = nullptr;
  }
  return r;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
  UINT dummy;
  if (br == nullptr) br = &dummy;
  *br = 0;
  FATFS* fs;
  FRESULT r = validate(fp != nullptr ? &fp->obj : nullptr, &fs);
  if (r != FR_OK) return r;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_READ)) return FR_DENIED;
  if (buff == nullptr) return FR_INVALID_PARAMETER;
  BYTE* out = static_cast<BYTE*>(buff);
  const DWORD csz = static_cast<DWORD>(fs->csize) * kSS;
  const FSIZE_t remain = fp->fptr < fp->obj.objsize ? fp->obj.objsize - fp->fptr : 0;
  if (btr > remain) btr = remain;
  while (btr > 0) {
    if (fp->fptr % csz == 0) {
      DWORD cl;
      if (fp->fptr == 0) {
        cl = fp->obj.sclust;
        if (cl < 2 || cl >= fs->n_fatent) return set_err(fp, FR_INT_ERR);
        r = fat_check_used(fs, cl);  // a first cluster marked free is nobody's data
        if (r != FR_OK) return set_err(fp, r);
      } else {
        r = fat_next(fs, fp->clust, &cl);
        if (r == FR_OK && cl == 0) r = FR_INT_ERR;  // chain shorter than the size
        if (r == FR_OK) r = fat_check_used(fs, cl);
        if (r != FR_OK) return set_err(fp, r);
      }
      fp->clust = cl;
    }
    const LBA_t sect = clst2sect(fs, fp->clust) + (fp->fptr % csz) / kSS;
    const UINT in_sect = fp->fptr % kSS;
    UINT n;
    if (in_sect == 0 && btr >= kSS) {
      // Whole sectors straight into the caller's buffer, up to the cluster's end.
      UINT cc = btr / kSS;
      const UINT left = fs->csize - (fp->fptr % csz) / kSS;
      if (cc > left) cc = left;
      r = cache_flush_range(fs, sect, cc);
      if (r == FR_OK) r = disk_rd(fs, out, sect, cc);
      if (r != FR_OK) return set_err(fp, r);
      n = cc * kSS;
    } else {
      int slot;
      r = cache_get(fs, sect, true, &slot);
      if (r != FR_OK) return set_err(fp, r);
      n = kSS - in_sect;
      if (n > btr) n = btr;
      std::memcpy(out, fs->cache[slot].buf + in_sect, n);
    }
    out += n;
    fp->fptr += n;
    *br += n;
    btr -= n;
  }
  return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
  UINT dummy;
  if (bw == nullptr) bw = &dummy;
  *bw = 0;
  FATFS* fs;
  FRESULT r = validate(fp != nullptr ? &fp->obj : nullptr, &fs);
  if (r != FR_OK) return r;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  if (buff == nullptr) return FR_INVALID_PARAMETER;
  const BYTE* in = static_cast<const BYTE*>(buff);
  const DWORD csz = static_cast<DWORD>(fs->csize) * kSS;
  if (static_cast<QWORD>(fp->fptr) + btw > 0xFFFFFFFFull) btw = 0xFFFFFFFFu - fp->fptr;
  while (btw > 0) {
    if (fp->fptr % csz == 0) {
      DWORD cl;
      if (fp->fptr == 0) {
        if (fp->obj.sclust == 0) {
          r = fat_alloc(fs, 0, &cl);
          if (r != FR_OK) return set_err(fp, r);
          if (cl == 0) break;  // volume full: a short write
          fp->obj.sclust = cl;
          fp->flag |= kFlagModified;
        }
        cl = fp->obj.sclust;
      } else {
        r = fat_next(fs, fp->clust, &cl);
        // A chain that leads back into the file, however far on, would have
        // the write overwrite its own data: the rest of the chain is proved
        // not to loop, once per open, before the write follows a link.
        if (r == FR_OK && cl != 0 && !(fp->flag & kFlagChainSound)) {
          r = fat_chain_loops(fs, fp->clust);
          if (r == FR_OK) fp->flag |= kFlagChainSound;
        }
        if (r == FR_OK && cl != 0) r = fat_check_used(fs, cl);
        if (r == FR_OK && cl == 0) {
          r = fat_alloc(fs, fp->clust, &cl);
          if (r == FR_OK && cl == 0) break;
        }
        if (r != FR_OK) return set_err(fp, r);
      }
      if (cl < 2 || cl >= fs->n_fatent) return set_err(fp, FR_INT_ERR);
      fp->clust = cl;
    }
    const LBA_t sect = clst2sect(fs, fp->clust) + (fp->fptr % csz) / kSS;
    const UINT in_sect = fp->fptr % kSS;
    UINT n;
    if (in_sect == 0 && btw >= kSS) {
      UINT cc = btw / kSS;
      const UINT left = fs->csize - (fp->fptr % csz) / kSS;
      if (cc > left) cc = left;
      r = disk_wr(fs, in, sect, cc);
      if (r != FR_OK) return set_err(fp, r);
      cache_overlay_written(fs, in, sect, cc);
      n = cc * kSS;
    } else {
      int slot;
      // A sector that starts at or past the end holds nothing worth reading.
      const bool load = !(in_sect == 0 && fp->fptr >= fp->obj.objsize);
      r = cache_get(fs, sect, load, &slot);
      if (r != FR_OK) return set_err(fp, r);
      BYTE* b = fs->cache[slot].buf;
      if (!load) std::memset(b, 0, kSS);
      n = kSS - in_sect;
      if (n > btw) n = btw;
      std::memcpy(b + in_sect, in, n);
      cache_mark_data(fs, slot);
    }
    in += n;
    fp->fptr += n;
    *bw += n;
    btw -= n;
    if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
    fp->flag |= kFlagModified;
  }
  return FR_OK;
}

FRESULT f_sync(FIL* fp) {
  FATFS* fs;
  FRESULT r = validate(fp != nullptr ? &fp->obj : nullptr, &fs);
  if (r != FR_OK) return r;
  if (!(fp->flag & kFlagModified)) return FR_OK;
  // Data, then FAT1 and FAT2, then the entry, then FSInfo.
  r = cache_flush(fs);
  if (r != FR_OK) return set_err(fp, r);
  int slot;
  r = cache_get(fs, fp->dir_sect, true, &slot);
  if (r != FR_OK) return set_err(fp, r);
  BYTE* e = fs->cache[slot].buf + fp->dir_ofs % kSS;
  BYTE ne[dir::kSize];
  std::memcpy(ne, e, dir::kSize);
  ne[dir::kAttr] |= AM_ARC;
  dir::set_cluster(ne, fp->obj.sclust);
  st32(ne + dir::kFileSize, fp->obj.objsize);
  set_stamps(ne, get_fattime(), false);
  if (std::memcmp(ne, e, dir::kSize) != 0) {
    std::memcpy(e, ne, dir::kSize);
    r = cache_commit(fs, slot);
    if (r != FR_OK) return set_err(fp, r);
  }
  r = fsinfo_update(fs);
  if (r != FR_OK) return set_err(fp, r);
  fp->flag &= static_cast<BYTE>(~kFlagModified);
  remember_tail(fs, fp);
  return FR_OK;
}

FRESULT f_close(FIL* fp) {
  FATFS* fs;
  FRESULT r = validate(fp != nullptr ? &fp->obj : nullptr, &fs);
  if (r != FR_OK) return r;
  if (fp->flag & kFlagModified) r = f_sync(fp);
  else remember_tail(fs, fp);
  // The object is released even when the sync failed, so a failed close
  // cannot keep the file locked for the rest of the run.
  share_release(fs, fp->obj.lock);
  fp->obj.fs = nullptr;
  return r;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
  FATFS* fs;
  FRESULT r = validate(fp != nullptr ? &fp->obj : nullptr, &fs);
  if (r != FR_OK) return r;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  const bool grow = (fp->flag & FA_WRITE) != 0;
  if (ofs > fp->obj.objsize && !grow) ofs = fp->obj.objsize;
  if (ofs == 0) {
    fp->fptr = 0;
    fp->clust = 0;
    return FR_OK;
  }
  const DWORD csz = static_cast<DWORD>(fs->csize) * kSS;
  DWORD cl;
  r = seek_cluster(fs, fp, (ofs - 1) / csz, grow, &cl);
  if (r != FR_OK) return set_err(fp, r);
  if (cl == 0) {
    // Volume full while growing: stop at the end of what is allocated.
    return FR_OK;
  }
  fp->clust = cl;
  fp->fptr = ofs;
  if (ofs > fp->obj.objsize) {
    fp->obj.objsize = ofs;
    fp->flag |= kFlagModified;
  }
  return FR_OK;
}

TCHAR* f_gets(TCHAR* buff, int len, FIL* fp) {
  if (buff == nullptr || len <= 0) return nullptr;
  int n = 0;
  while (n < len - 1) {
    BYTE c;
    UINT rc;
    if (f_read(fp, &c, 1, &rc) != FR_OK || rc != 1) break;
    buff[n++] = static_cast<TCHAR>(c);
    if (c == '\n') break;
  }
  buff[n] = 0;
  return n > 0 ? buff : nullptr;
}

// ---------------------------------------------------------------- directories

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
  if (dp == nullptr) return FR_INVALID_OBJECT;
  dp->obj.fs = nullptr;
  FATFS* fs;
  DWORD dcl;
  FRESULT r = find_dir(path, &fs, &dcl);
  if (r != FR_OK) return r;
  BYTE lock = 0;
  if (dcl != 0) {  // the root takes no share entry
    r = share_check(fs, dcl, kDirKey, false);
    if (r != FR_OK) return r;
    lock = share_add(fs, dcl, kDirKey, false);
  }
  DCur cur;
  r = dcur_set(fs, &cur, dcl, 0);
  if (r != FR_OK) {
    share_release(fs, lock);
    return r == FR_NO_FILE ? FR_INT_ERR : r;
  }
  dp->obj.fs = fs;
  dp->obj.id = fs->id;
  dp->obj.attr = AM_DIR;
  dp->obj.lock = lock;
  dp->obj.sclust = dcl;
  dp->obj.objsize = 0;
  dp->dptr = 0;
  dp->clust = cur.clust;
  dp->sect = cur.sect;
  keep_loop(dp, cur);
  return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
  FATFS* fs;
  FRESULT r = validate(dp != nullptr ? &dp->obj : nullptr, &fs);
  if (r != FR_OK) return r;
  share_release(fs, dp->obj.lock);
  dp->obj.fs = nullptr;
  return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  FATFS* fs;
  FRESULT r = validate(dp != nullptr ? &dp->obj : nullptr, &fs);
  if (r != FR_OK) return r;
  DCur cur;
  if (fno == nullptr) {  // rewind
    r = dcur_set(fs, &cur, dp->obj.sclust, 0);
    if (r != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
    dp->dptr = 0;
    dp->clust = cur.clust;
    dp->sect = cur.sect;
    keep_loop(dp, cur);
    return FR_OK;
  }
  fno->fname[0] = 0;
  fno->altname[0] = 0;
  if (dp->dptr == kUnknown) return FR_OK;  // already at the end
  cur.sclust = dp->obj.sclust == 0 && fs->fs_type == FS_FAT32 ? fs->dirbase : dp->obj.sclust;
  cur.clust = dp->clust;
  cur.sect = dp->sect;
  cur.ofs = dp->dptr;
  cur.loop = LoopGuard{dp->loop_mark, dp->loop_span, dp->loop_steps};
  r = dir_scan(fs, &cur, [&](const LfnAcc& acc, const BYTE* e) {
    fill_info(&acc, lfn_length(&acc, e), e, fno);
    return true;
  });
  if (r == FR_OK) r = dcur_next(fs, &cur);  // the next call starts past this item
  if (r == FR_NO_FILE) {
    dp->dptr = kUnknown;
    return FR_OK;
  }
  if (r != FR_OK) return r;
  dp->dptr = cur.ofs;
  dp->clust = cur.clust;
  dp->sect = cur.sect;
  keep_loop(dp, cur);
  return FR_OK;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
  FATFS* fs;
  PathRes pr;
  FILINFO tmp;
  FRESULT r = find_path(path, false, &fs, &pr, fno != nullptr ? fno : &tmp);
  if (r != FR_OK) return r;
  if (pr.name == nullptr) return FR_INVALID_NAME;
  return pr.found ? FR_OK : FR_NO_FILE;
}

FRESULT f_mkdir(const TCHAR* path) {
  FATFS* fs;
  PathRes pr;
  FRESULT r = find_path(path, true, &fs, &pr, nullptr);
  if (r != FR_OK) return r;
  if (pr.name == nullptr) return FR_INVALID_NAME;
  if (pr.found) return FR_EXIST;
  r = note_free_items(fs, pr.dclust);
  if (r != FR_OK) return r;
  // The new directory's cluster, zeroed and holding its dot entries, is on
  // the card before the FAT names it and before the parent's entry does.
  DWORD c;
  r = fat_find_free(fs, 0, &c);
  if (r != FR_OK) return r;
  if (c == 0) return FR_DENIED;
  int slot;
  r = zero_cluster(fs, c, &slot);
  if (r != FR_OK) return r;
  // One time for the directory and its dot entries, as a PC shows them.
  const DWORD now = get_fattime();
  BYTE* dot = fs->cache[slot].buf;
  BYTE* dotdot = dot + dir::kSize;
  std::memset(dot + dir::kName, ' ', dir::kNameLen);
  dot[dir::kName] = '.';
  dot[dir::kAttr] = AM_DIR;
  dir::set_cluster(dot, c);
  set_stamps(dot, now, true);
  std::memset(dotdot + dir::kName, ' ', dir::kNameLen);
  dotdot[dir::kName] = '.';
  dotdot[dir::kName + 1] = '.';
  dotdot[dir::kAttr] = AM_DIR;
  dir::set_cluster(dotdot, pr.dclust);
  set_stamps(dotdot, now, true);
  r = disk_wr(fs, dot, fs->cache[slot].sect, 1);
  if (r != FR_OK) {
    fs->cache[slot].sect = kNoSect;
    return r;
  }
  r = fat_link(fs, 0, c);
  if (r != FR_OK) return r;
  Found f;
  r = dir_register(fs, pr.dclust, pr.name, pr.nlen, AM_DIR, c, now, &f);
  if (r != FR_OK) {
    if (fat_free_chain(fs, c) == FR_OK) (void)volume_sync(fs);
    return r;
  }
  return volume_sync(fs);
}

FRESULT f_unlink(const TCHAR* path) {
  FATFS* fs;
  PathRes pr;
  FRESULT r = find_path(path, true, &fs, &pr, nullptr);
  if (r != FR_OK) return r;
  if (pr.name == nullptr) return FR_INVALID_NAME;
  if (!pr.found) return FR_NO_FILE;
  if (pr.f.ent[dir::kAttr] & AM_RDO) return FR_DENIED;
  const DWORD c = ent_clust(fs, pr.f.ent);
  if (share_busy(fs, file_key1(pr.f), pr.f.sfn_ofs)) return FR_LOCKED;
  if (pr.f.ent[dir::kAttr] & AM_DIR) {
    DWORD dcl;
    r = subdir_cluster(fs, pr.f.ent, &dcl);
    if (r != FR_OK) return r;
    if (share_busy(fs, dcl, kDirKey)) return FR_LOCKED;
    if (dcl == fs->cdir) return FR_DENIED;
    bool empty;
    r = dir_is_empty(fs, dcl, &empty);
    if (r != FR_OK) return r;
    if (!empty) return FR_DENIED;
  }
  // Entry first (the commit), then the chain.
  r = dir_remove(fs, &pr.f);
  if (r == FR_OK && c >= 2 && c < fs->n_fatent) r = fat_free_chain(fs, c);
  if (r == FR_OK) r = volume_sync(fs);
  return r;
}

FRESULT f_chdir(const TCHAR* path) {
  FATFS* fs;
  DWORD dcl;
  FRESULT r = find_dir(path, &fs, &dcl);
  if (r != FR_OK) return r;
  fs->cdir = dcl;
  return FR_OK;
}

FRESULT f_getcwd(TCHAR* buff, UINT len) {
  if (buff == nullptr || len == 0) return FR_INVALID_PARAMETER;
  buff[0] = 0;
  const TCHAR* p = "";
  FATFS* fs;
  FRESULT r = mount_volume(&p, &fs, false);
  if (r != FR_OK) return r;
  if (len < 2) return FR_NOT_ENOUGH_CORE;
  // Built backwards from the end of the buffer, one level at a time; each
  // level takes at least two characters, so a looping image runs out of room.
  UINT pos = len - 1;
  buff[pos] = 0;
  DWORD cl = fs->cdir;
  FILINFO fi;
  while (cl != 0) {
    DWORD parent;
    r = dir_parent(fs, cl, &parent);
    if (r == FR_OK) r = dir_name_of(fs, parent, cl, &fi);
    if (r != FR_OK) {
      buff[0] = 0;
      return r;
    }
    const UINT n = static_cast<UINT>(std::strlen(fi.fname));
    if (pos < n + 1) {
      buff[0] = 0;
      return FR_NOT_ENOUGH_CORE;
    }
    pos -= n;
    std::memcpy(buff + pos, fi.fname, n);
    buff[--pos] = '/';
    cl = parent;
  }
  if (pos == len - 1) buff[--pos] = '/';
  std::memmove(buff, buff + pos, len - pos);
  return FR_OK;
}
