// Directory layer: walking entries, long names, name lookup, path
// resolution, creating and removing entries.
#include <cstring>

#include "ff_int.h"

namespace ffi {

namespace dir = fat::dir;
namespace lfn = fat::lfn;

static bool is_sep(TCHAR c) { return c == '/' || c == '\\'; }

static BYTE sfn_sum(const BYTE* n) {
  BYTE s = 0;
  for (unsigned i = 0; i < dir::kNameLen; i++) s = static_cast<BYTE>(((s & 1) ? 0x80 : 0) + (s >> 1) + n[i]);
  return s;
}

DWORD ent_clust(const FATFS* fs, const BYTE* e) { return dir::cluster(e, fs->fs_type == FS_FAT32); }

FRESULT note_free_items(FATFS* fs, DWORD dclust) {
  DCur cur;
  FRESULT r = dcur_set(fs, &cur, dclust, 0);
  if (r == FR_OK) {
    r = dir_scan(fs, &cur, [&](const LfnAcc&, const BYTE* e) {
      const DWORD c = ent_clust(fs, e);
      DWORD v;
      if (c >= 2 && c < fs->n_fatent && fat_get(fs, c, &v) == FR_OK && v == 0) note_bad(fs, c);
      return false;
    });
  }
  return r == FR_NO_FILE ? FR_OK : r;
}

// ---------------------------------------------------------------- cursor

FRESULT dcur_set(FATFS* fs, DCur* c, DWORD dclust, DWORD ofs) {
  if (dclust == 0 && fs->fs_type == FS_FAT32) dclust = fs->dirbase;
  c->sclust = dclust;
  c->ofs = ofs;
  c->loop.start(dclust);
  if (ofs >= kMaxDirBytes) return FR_NO_FILE;
  if (dclust == 0) {
    if (ofs >= static_cast<DWORD>(fs->n_rootdir) * dir::kSize) return FR_NO_FILE;
    c->clust = 0;
    c->sect = fs->dirbase + ofs / kSS;
    return FR_OK;
  }
  if (dclust < 2 || dclust >= fs->n_fatent) return FR_INT_ERR;
  // The FAT32 root's first cluster was checked when the volume was mounted.
  FRESULT r = fs->fs_type == FS_FAT32 && dclust == fs->dirbase ? FR_OK : fat_check_used(fs, dclust);
  if (r != FR_OK) return r;
  const DWORD csz = static_cast<DWORD>(fs->csize) * kSS;
  DWORD cl = dclust;
  for (DWORD i = ofs / csz; i > 0; i--) {
    DWORD nx;
    r = fat_next(fs, cl, &nx);
    if (r != FR_OK) return r;
    if (nx == 0) return FR_NO_FILE;
    if (!c->loop.step(nx)) return FR_INT_ERR;
    r = fat_check_used(fs, nx);
    if (r != FR_OK) return r;
    cl = nx;
  }
  c->clust = cl;
  c->sect = clst2sect(fs, cl) + (ofs % csz) / kSS;
  return FR_OK;
}

FRESULT dcur_next(FATFS* fs, DCur* c) {
  c->ofs += dir::kSize;
  if (c->ofs >= kMaxDirBytes) return FR_NO_FILE;
  if (c->ofs % kSS) return FR_OK;
  if (c->clust == 0) {
    if (c->ofs >= static_cast<DWORD>(fs->n_rootdir) * dir::kSize) return FR_NO_FILE;
    c->sect++;
    return FR_OK;
  }
  if ((c->ofs / kSS) % fs->csize) {
    c->sect++;
    return FR_OK;
  }
  DWORD nx;
  FRESULT r = fat_next(fs, c->clust, &nx);
  if (r != FR_OK) return r;
  if (nx == 0) return FR_NO_FILE;
  // A directory's chain that comes back on itself, or runs longer than the
  // volume has clusters, is damage, not more entries.
  if (!c->loop.step(nx) || c->ofs / (static_cast<DWORD>(fs->csize) * kSS) >= fs->n_fatent - 2) return FR_INT_ERR;
  // Its entries are not to be read, nor its cluster to be given away, when
  // the FAT calls it free.
  r = fat_check_used(fs, nx);
  if (r != FR_OK) return r;
  c->clust = nx;
  c->sect = clst2sect(fs, nx);
  return FR_OK;
}

FRESULT dcur_entry(FATFS* fs, const DCur* c, BYTE** e, int* slot) {
  FRESULT r = cache_get(fs, c->sect, true, slot);
  if (r != FR_OK) return r;
  *e = fs->cache[*slot].buf + c->ofs % kSS;
  return FR_OK;
}

// ---------------------------------------------------------------- long names

Ent lfn_step(LfnAcc* acc, const BYTE* e, DWORD ofs) {
  if (e[dir::kName] == dir::kEndMark) return Ent::End;
  if (e[dir::kName] == dir::kDeleted) {
    acc->ord = 0;
    return Ent::Free;
  }
  const BYTE attr = e[dir::kAttr] & dir::kAttrMask;
  if (attr == dir::kAttrLongName) {
    const BYTE ord = e[lfn::kOrd];
    if (ord & lfn::kLast) {
      const BYTE n = ord & lfn::kOrdMask;
      if (n == 0 || n > lfn::kMaxEntries) {
        acc->ord = 0;
        return Ent::LfnPart;
      }
      acc->nent = n;
      acc->sum = e[lfn::kChecksum];
      acc->start_ofs = ofs;
      acc->ord = n;
    } else if (acc->ord > 1 && ord == acc->ord - 1 && e[lfn::kChecksum] == acc->sum) {
      acc->ord = ord;
    } else {
      acc->ord = 0;
      return Ent::LfnPart;
    }
    WORD* dst = acc->name + (acc->ord - 1) * lfn::kCharsPerEntry;
    for (unsigned i = 0; i < lfn::kCharsPerEntry; i++) dst[i] = ld16(e + lfn::kCharAt[i]);
    return Ent::LfnPart;
  }
  if (attr & dir::kAttrVolume) {
    acc->ord = 0;
    return Ent::Label;
  }
  if (e[dir::kName] == '.') {
    acc->ord = 0;
    return Ent::Dot;
  }
  return Ent::Item;
}

int lfn_length(const LfnAcc* acc, const BYTE* sfn) {
  if (acc->ord != 1 || sfn_sum(sfn) != acc->sum) return -1;
  const int max = acc->nent * lfn::kCharsPerEntry;
  int n = 0;
  while (n < max && acc->name[n] != 0) n++;
  if (n == 0 || n > FF_MAX_LFN) return -1;
  return n;
}

static void sfn_text(const BYTE* e, char* out, bool apply_case) {
  int k = 0;
  const bool lower_base = apply_case && (e[dir::kNtRes] & dir::kLowerBase);
  const bool lower_ext = apply_case && (e[dir::kNtRes] & dir::kLowerExt);
  int bl = 8;
  while (bl > 0 && e[bl - 1] == ' ') bl--;
  for (int i = 0; i < bl; i++) {
    BYTE c = (i == 0 && e[0] == dir::kE5Escape) ? dir::kDeleted : e[i];
    if (lower_base && c >= 'A' && c <= 'Z') c = static_cast<BYTE>(c + 0x20);
    out[k++] = static_cast<char>(c);
  }
  int el = 3;
  while (el > 0 && e[dir::kExt + el - 1] == ' ') el--;
  if (el > 0) {
    out[k++] = '.';
    for (int i = 0; i < el; i++) {
      BYTE c = e[dir::kExt + i];
      if (lower_ext && c >= 'A' && c <= 'Z') c = static_cast<BYTE>(c + 0x20);
      out[k++] = static_cast<char>(c);
    }
  }
  out[k] = 0;
}

void fill_info(const LfnAcc* acc, int lfnlen, const BYTE* e, FILINFO* fno) {
  fno->fsize = ld32(e + dir::kFileSize);
  fno->fdate = ld16(e + dir::kWrtDate);
  fno->ftime = ld16(e + dir::kWrtTime);
  fno->fattrib = e[dir::kAttr] & dir::kAttrMask;
  sfn_text(e, fno->altname, false);
  if (lfnlen > 0) {
    int i = 0;
    for (; i < lfnlen; i++) {
      const int o = uni_to_oem(acc->name[i]);
      if (o <= 0) break;
      fno->fname[i] = static_cast<char>(o);
    }
    if (i == lfnlen) {
      fno->fname[i] = 0;
      return;
    }
  }
  // No long name, or one this code page cannot show: the short name opens it too.
  sfn_text(e, fno->fname, true);
}

// ---------------------------------------------------------------- names

// Strips trailing dots and blanks and checks the characters a long name may
// not hold.
static FRESULT check_name(const TCHAR* n, UINT len, UINT* out) {
  while (len > 0 && (n[len - 1] == '.' || n[len - 1] == ' ')) len--;
  if (len == 0 || len > FF_MAX_LFN) return FR_INVALID_NAME;
  for (UINT i = 0; i < len; i++) {
    const BYTE c = static_cast<BYTE>(n[i]);
    if (c < 0x20 || c == 0x7F || std::strchr("\"*:<>?|", c) != nullptr) return FR_INVALID_NAME;
  }
  *out = len;
  return FR_OK;
}

static bool sfn_char_ok(BYTE c) { return c > 0x20 && c != 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr; }

// The 11-byte short form of name when it is an exact 8.3 name (any case).
static bool sfn_key(const TCHAR* n, UINT len, BYTE key[11]) {
  std::memset(key, ' ', 11);
  UINT i = 0, k = 0;
  for (; i < len && n[i] != '.'; i++) {
    const BYTE c = static_cast<BYTE>(n[i]);
    if (k >= 8 || !sfn_char_ok(c)) return false;
    key[k++] = oem_upper(c);
  }
  if (k == 0) return false;
  if (i < len) {
    i++;  // the dot
    k = 8;
    if (i == len) return false;
    for (; i < len; i++) {
      const BYTE c = static_cast<BYTE>(n[i]);
      if (k >= 11 || !sfn_char_ok(c)) return false;
      key[k++] = oem_upper(c);
    }
  }
  if (key[0] == dir::kDeleted) key[0] = dir::kE5Escape;
  return true;
}

static bool lfn_equal(const WORD* lfn, int lfnlen, const TCHAR* n, UINT len) {
  if (lfnlen != static_cast<int>(len)) return false;
  for (UINT i = 0; i < len; i++)
    if (uni_upper(lfn[i]) != uni_upper(oem_to_uni(static_cast<BYTE>(n[i])))) return false;
  return true;
}

// ---------------------------------------------------------------- lookup memo

namespace {

constexpr DWORD kNoDir = 0xFFFFFFFF;
constexpr DWORD kFilterMask = FF_FIND_FILTER_BITS - 1;
static_assert((FF_FIND_FILTER_BITS & kFilterMask) == 0, "the filter's size is a power of two");
constexpr int kFilterProbes = 5;

// FNV-1a over the directory, the kind of name and its characters as the
// comparison sees them, so that names that match always hash alike.
struct NameHash {
  DWORD h = 2166136261u;
  NameHash(DWORD dclust, BYTE kind) {
    add(dclust);
    add(kind);
  }
  void add(DWORD v) {
    h ^= v;
    h *= 16777619u;
  }
};

DWORD lfn_hash(DWORD dclust, const WORD* lfn, int len) {
  NameHash k(dclust, 'L');
  for (int i = 0; i < len; i++) k.add(uni_upper(lfn[i]));
  return k.h;
}

DWORD wanted_lfn_hash(DWORD dclust, const TCHAR* n, UINT len) {
  NameHash k(dclust, 'L');
  for (UINT i = 0; i < len; i++) k.add(uni_upper(oem_to_uni(static_cast<BYTE>(n[i]))));
  return k.h;
}

DWORD sfn_hash(DWORD dclust, const BYTE* key) {
  NameHash k(dclust, 'S');
  for (unsigned i = 0; i < dir::kNameLen; i++) k.add(key[i]);
  return k.h;
}

// The filter's probes: double hashing from one word.
template <typename Each>
void probes(DWORD h, Each each) {
  const DWORD step = ((h >> 17) | (h << 15)) | 1;
  for (int i = 0; i < kFilterProbes; i++) each((h + static_cast<DWORD>(i) * step) & kFilterMask);
}

void filter_add(FATFS* fs, DWORD h) {
  probes(h, [&](DWORD b) { fs->find_filter[b >> 3] = static_cast<BYTE>(fs->find_filter[b >> 3] | (1u << (b & 7))); });
}

bool filter_has(const FATFS* fs, DWORD h) {
  bool all = true;
  probes(h, [&](DWORD b) { all = all && (fs->find_filter[b >> 3] & (1u << (b & 7))) != 0; });
  return all;
}

using Memo = FATFS::FindMemo;

// The memo of dclust, or the least recently used one given over to it.
Memo& memo_of(FATFS* fs, DWORD dclust) {
  Memo* victim = &fs->find_memo[0];
  for (Memo& m : fs->find_memo) {
    if (m.dclust == dclust) return m;
    if (m.dclust == kNoDir || (victim->dclust != kNoDir && m.stamp < victim->stamp)) victim = &m;
  }
  victim->dclust = kNoDir;
  return *victim;
}

void memo_keep(FATFS* fs, Memo& m, DWORD dclust, const DCur& c) {
  m.dclust = dclust;
  m.sclust = c.sclust;
  m.clust = c.clust;
  m.ofs = c.ofs;
  m.sect = c.sect;
  m.loop_mark = c.loop.mark;
  m.loop_span = c.loop.span;
  m.loop_steps = c.loop.steps;
  m.stamp = ++fs->stamp;
}

void memo_resume(const Memo& m, DCur* c) {
  c->sclust = m.sclust;
  c->clust = m.clust;
  c->ofs = m.ofs;
  c->sect = m.sect;
  c->loop.mark = m.loop_mark;
  c->loop.span = m.loop_span;
  c->loop.steps = m.loop_steps;
}

}  // namespace

void find_forget(FATFS* fs) { fs->find_valid = 0; }

void find_begin(FATFS* fs, bool write) {
  if (write) {
    fs->find_valid = 0;
    return;
  }
  if (fs->find_valid) return;
  for (Memo& m : fs->find_memo) m.dclust = kNoDir;
  std::memset(fs->find_filter, 0, sizeof fs->find_filter);
  fs->find_valid = 1;
}

// First item of the directory, in directory order, that the name opens: by
// its long name (any case) or by its exact short name.
static FRESULT dir_find(FATFS* fs, DWORD dclust, const TCHAR* n, UINT len, Found* f, FILINFO* fno) {
  BYTE key[11];
  const bool has_key = sfn_key(n, len, key);
  const bool memo = fs->find_valid != 0;
  Memo* m = memo ? &memo_of(fs, dclust) : nullptr;
  DCur cur;
  // Every item before the memo's point has its names in the filter; where
  // none of them can be the wanted name, the first match lies past it.
  if (m != nullptr && m->dclust == dclust && !filter_has(fs, wanted_lfn_hash(dclust, n, len)) &&
      !(has_key && filter_has(fs, sfn_hash(dclust, key)))) {
    memo_resume(*m, &cur);
  } else {
    FRESULT r = dcur_set(fs, &cur, dclust, 0);
    if (r != FR_OK) return r;
  }
  DCur mark = cur;  // just past the last item passed: a point to resume from
  LfnAcc acc;
  acc.ord = 0;
  FRESULT r;
  for (;;) {
    BYTE* e;
    int slot;
    r = dcur_entry(fs, &cur, &e, &slot);
    if (r != FR_OK) return r;
    const Ent k = lfn_step(&acc, e, cur.ofs);
    if (k == Ent::End) {
      r = FR_NO_FILE;
      break;
    }
    if (k == Ent::Item) {
      const int ll = lfn_length(&acc, e);
      const bool match =
          (ll > 0 && lfn_equal(acc.name, ll, n, len)) || (has_key && std::memcmp(e + dir::kName, key, dir::kNameLen) == 0);
      if (match) {
        f->dclust = dclust;
        f->sfn_ofs = cur.ofs;
        f->lfn_ofs = ll > 0 ? acc.start_ofs : cur.ofs;
        f->sfn_sect = cur.sect;
        std::memcpy(f->ent, e, dir::kSize);
        if (fno != nullptr) fill_info(&acc, ll, e, fno);
        if (m != nullptr) memo_keep(fs, *m, dclust, mark);
        return FR_OK;
      }
      if (memo) {
        if (ll > 0) filter_add(fs, lfn_hash(dclust, acc.name, ll));
        filter_add(fs, sfn_hash(dclust, e + dir::kName));
      }
      acc.ord = 0;
    }
    r = dcur_next(fs, &cur);
    if (r != FR_OK) break;
    if (k == Ent::Item) mark = cur;
  }
  if (r == FR_NO_FILE && m != nullptr) memo_keep(fs, *m, dclust, mark);
  return r;
}

FRESULT dir_cluster_of(FATFS* fs, const BYTE* e, DWORD* dclust) {
  DWORD c = ent_clust(fs, e);
  if (fs->fs_type == FS_FAT32 && c == fs->dirbase) c = 0;
  if (c != 0 && (c < 2 || c >= fs->n_fatent)) return FR_INT_ERR;
  *dclust = c;
  return FR_OK;
}

FRESULT subdir_cluster(FATFS* fs, const BYTE* e, DWORD* dclust) {
  FRESULT r = dir_cluster_of(fs, e, dclust);
  if (r == FR_OK && *dclust == 0) r = FR_INT_ERR;  // a subdirectory without a cluster
  return r;
}

FRESULT dir_parent(FATFS* fs, DWORD dclust, DWORD* parent) {
  if (dclust == 0) {
    *parent = 0;
    return FR_OK;
  }
  DCur cur;
  FRESULT r = dcur_set(fs, &cur, dclust, dir::kSize);
  if (r == FR_NO_FILE) return FR_INT_ERR;
  if (r != FR_OK) return r;
  BYTE* e;
  int slot;
  r = dcur_entry(fs, &cur, &e, &slot);
  if (r != FR_OK) return r;
  if (std::memcmp(e + dir::kName, "..         ", dir::kNameLen) != 0 || !(e[dir::kAttr] & AM_DIR)) return FR_INT_ERR;
  return dir_cluster_of(fs, e, parent);
}

FRESULT follow_path(FATFS* fs, const TCHAR* p, PathRes* pr, FILINFO* fno) {
  DWORD dclust = fs->cdir;
  if (is_sep(*p)) {
    dclust = 0;
    while (is_sep(*p)) p++;
  }
  pr->found = false;
  for (;;) {
    pr->dclust = dclust;
    pr->name = nullptr;
    pr->nlen = 0;
    if (*p == 0) return FR_OK;  // the path names the directory itself
    const TCHAR* c = p;
    while (*p && !is_sep(*p)) p++;
    UINT len = static_cast<UINT>(p - c);
    while (is_sep(*p)) p++;
    const bool last = *p == 0;
    if (len == 1 && c[0] == '.') continue;
    if (len == 2 && c[0] == '.' && c[1] == '.') {
      FRESULT r = dir_parent(fs, dclust, &dclust);
      if (r != FR_OK) return r;
      continue;
    }
    FRESULT r = check_name(c, len, &len);
    if (r != FR_OK) return r;
    r = dir_find(fs, dclust, c, len, &pr->f, last ? fno : nullptr);
    if (r != FR_OK && r != FR_NO_FILE) return r;
    if (last) {
      pr->name = c;
      pr->nlen = len;
      pr->found = r == FR_OK;
      return FR_OK;
    }
    if (r == FR_NO_FILE || !(pr->f.ent[dir::kAttr] & AM_DIR)) return FR_NO_PATH;
    r = subdir_cluster(fs, pr->f.ent, &dclust);
    if (r != FR_OK) return r;
  }
}

FRESULT dir_is_empty(FATFS* fs, DWORD dclust, bool* empty) {
  *empty = true;
  DCur cur;
  FRESULT r = dcur_set(fs, &cur, dclust, 0);
  while (r == FR_OK) {
    BYTE* e;
    int slot;
    r = dcur_entry(fs, &cur, &e, &slot);
    if (r != FR_OK) return r;
    if (e[dir::kName] == dir::kEndMark) break;
    const BYTE attr = e[dir::kAttr] & dir::kAttrMask;
    if (e[dir::kName] != dir::kDeleted && e[dir::kName] != '.' && attr != dir::kAttrLongName &&
        !(attr & dir::kAttrVolume)) {
      *empty = false;
      break;
    }
    r = dcur_next(fs, &cur);
  }
  return r == FR_NO_FILE ? FR_OK : r;
}

FRESULT dir_name_of(FATFS* fs, DWORD parent, DWORD child, FILINFO* fno) {
  DCur cur;
  FRESULT r = dcur_set(fs, &cur, parent, 0);
  if (r == FR_OK) {
    r = dir_scan(fs, &cur, [&](const LfnAcc& acc, const BYTE* e) {
      if (!(e[dir::kAttr] & AM_DIR) || ent_clust(fs, e) != child) return false;
      fill_info(&acc, lfn_length(&acc, e), e, fno);
      return true;
    });
  }
  return r == FR_NO_FILE ? FR_INT_ERR : r;  // the parent must list the child
}

// ---------------------------------------------------------------- creating

void set_stamps(BYTE* e, DWORD t, bool created) {
  st16(e + dir::kWrtTime, fat::stamp::time(t));
  st16(e + dir::kWrtDate, fat::stamp::date(t));
  st16(e + dir::kLstAccDate, fat::stamp::date(t));
  if (created) {
    e[dir::kCrtTimeTenth] = 0;  // the stamp has two-second steps
    st16(e + dir::kCrtTime, fat::stamp::time(t));
    st16(e + dir::kCrtDate, fat::stamp::date(t));
  }
}

FRESULT zero_cluster(FATFS* fs, DWORD c, int* slot) {
  const LBA_t s0 = clst2sect(fs, c);
  FRESULT r = cache_get(fs, s0, false, slot);
  if (r != FR_OK) return r;
  BYTE* z = fs->cache[*slot].buf;
  std::memset(z, 0, kSS);
  fs->cache[*slot].dirty = 0;
  for (UINT i = 1; i < fs->csize; i++) {
    // Stale copies of these sectors (from a freed cluster) must not survive.
    for (auto& s : fs->cache)
      if (s.sect == s0 + i) {
        s.sect = kNoSect;
        s.dirty = 0;
      }
    r = disk_wr(fs, z, s0 + i, 1);
    if (r != FR_OK) return r;
  }
  r = disk_wr(fs, z, s0, 1);
  if (r != FR_OK) fs->cache[*slot].sect = kNoSect;
  return r;
}

struct SfnPlan {
  BYTE sfn[11];
  BYTE ntres;
  bool need_lfn;
  bool need_tail;
};

static void plan_sfn(const TCHAR* n, UINT len, SfnPlan* p) {
  p->ntres = 0;
  p->need_lfn = false;
  p->need_tail = false;
  // An exact 8.3 name whose base and extension are each in one case needs no
  // long name: the lower-case flags carry the case.
  bool ascii = true;
  for (UINT i = 0; i < len; i++)
    if (static_cast<BYTE>(n[i]) >= 0x80) ascii = false;
  if (ascii && sfn_key(n, len, p->sfn)) {
    UINT dot = 0;
    while (dot < len && n[dot] != '.') dot++;
    bool up[2] = {false, false}, lo[2] = {false, false};
    for (UINT i = 0; i < len; i++) {
      const int part = i < dot ? 0 : 1;
      if (n[i] >= 'a' && n[i] <= 'z') lo[part] = true;
      if (n[i] >= 'A' && n[i] <= 'Z') up[part] = true;
    }
    if ((up[0] && lo[0]) || (up[1] && lo[1])) {
      p->need_lfn = true;
    } else {
      if (lo[0]) p->ntres |= dir::kLowerBase;
      if (lo[1]) p->ntres |= dir::kLowerExt;
    }
    return;
  }
  p->need_lfn = true;
  std::memset(p->sfn, ' ', 11);
  int last_dot = -1;
  for (UINT i = 0; i < len; i++)
    if (n[i] == '.') last_dot = static_cast<int>(i);
  UINT start = 0;
  while (start < len && n[start] == '.') start++;  // leading dots never reach the short name
  if (last_dot >= 0 && static_cast<UINT>(last_dot) < start) last_dot = -1;
  bool lossy = start > 0;
  auto map = [&](BYTE c) -> BYTE {
    if (c >= 0x80 || std::strchr("+,;=[]", c) != nullptr) {
      lossy = true;
      return '_';
    }
    return oem_upper(c);
  };
  UINT k = 0;
  const UINT base_end = last_dot >= 0 ? static_cast<UINT>(last_dot) : len;
  for (UINT i = start; i < base_end; i++) {
    const BYTE c = static_cast<BYTE>(n[i]);
    if (c == ' ' || c == '.') {
      lossy = true;
      continue;
    }
    if (k >= 8) {
      lossy = true;
      break;
    }
    p->sfn[k++] = map(c);
  }
  if (k == 0) {
    p->sfn[0] = '_';
    lossy = true;
  }
  if (last_dot >= 0) {
    k = 8;
    for (UINT i = static_cast<UINT>(last_dot) + 1; i < len; i++) {
      const BYTE c = static_cast<BYTE>(n[i]);
      if (c == ' ') {
        lossy = true;
        continue;
      }
      if (k >= 11) {
        lossy = true;
        break;
      }
      p->sfn[k++] = map(c);
    }
  }
  if (p->sfn[0] == dir::kDeleted) p->sfn[0] = dir::kE5Escape;
  p->need_tail = lossy;
}

static int digits(DWORD v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    d++;
  }
  return d;
}

// Puts the smallest free "~N" tail on the basis in sfn. The numbers already
// used by names of the same basis and extension are gathered in the lookup
// filter's memory, which a call that writes does not use: one scan of the
// directory covers them all, where 256 at a time made a directory of
// thousands of like names (a run's directory per power-up) cost a scan each.
static FRESULT add_tail(FATFS* fs, DWORD dclust, BYTE sfn[11]) {
  int blen = 8;
  while (blen > 0 && sfn[blen - 1] == ' ') blen--;
  find_forget(fs);
  BYTE* used = fs->find_filter;
  constexpr DWORD kWindow = FF_FIND_FILTER_BITS;
  for (DWORD window = 1; window < 1000000; window += kWindow) {
    std::memset(used, 0, sizeof fs->find_filter);
    DCur cur;
    FRESULT r = dcur_set(fs, &cur, dclust, 0);
    while (r == FR_OK) {
      BYTE* e;
      int slot;
      r = dcur_entry(fs, &cur, &e, &slot);
      if (r != FR_OK) return r;
      if (e[dir::kName] == dir::kEndMark) break;
      if (e[dir::kName] != dir::kDeleted && (e[dir::kAttr] & dir::kAttrMask) != dir::kAttrLongName &&
          std::memcmp(e + dir::kExt, sfn + dir::kExt, 3) == 0) {
        int tl = 8;
        while (tl > 0 && e[tl - 1] == ' ') tl--;
        int t = tl - 1;
        DWORD num = 0, mul = 1;
        while (t > 0 && e[t] >= '0' && e[t] <= '9' && mul <= 100000) {
          num += (e[t] - '0') * mul;
          mul *= 10;
          t--;
        }
        if (t > 0 && e[t] == '~' && mul > 1 && num >= window && num - window < kWindow) {
          const int keep = 8 - 1 - digits(num);
          const int bl = blen < keep ? blen : keep;
          if (t == bl && std::memcmp(e, sfn, static_cast<size_t>(bl)) == 0) used[(num - window) / 8] |= 1 << ((num - window) % 8);
        }
      }
      r = dcur_next(fs, &cur);
    }
    if (r != FR_OK && r != FR_NO_FILE) return r;
    for (DWORD i = 0; i < kWindow; i++) {
      if (used[i / 8] & (1 << (i % 8))) continue;
      const DWORD num = window + i;
      const int nd = digits(num);
      const int keep = 8 - 1 - nd;
      const int bl = blen < keep ? blen : keep;
      BYTE out[8];
      std::memset(out, ' ', 8);
      std::memcpy(out, sfn, static_cast<size_t>(bl));
      out[bl] = '~';
      DWORD v = num;
      for (int d = nd - 1; d >= 0; d--) {
        out[bl + 1 + d] = static_cast<BYTE>('0' + v % 10);
        v /= 10;
      }
      std::memcpy(sfn, out, 8);
      return FR_OK;
    }
  }
  return FR_DENIED;
}

static void put_lfn(BYTE* e, const WORD* lfn, int len, int ord, bool last, BYTE sum) {
  std::memset(e, 0, dir::kSize);
  e[lfn::kOrd] = static_cast<BYTE>(ord | (last ? lfn::kLast : 0));
  e[lfn::kAttr] = dir::kAttrLongName;
  e[lfn::kChecksum] = sum;
  const int base = (ord - 1) * static_cast<int>(lfn::kCharsPerEntry);
  for (unsigned i = 0; i < lfn::kCharsPerEntry; i++) {
    const int k = base + i;
    const WORD w = k < len ? lfn[k] : (k == len ? 0x0000 : 0xFFFF);
    st16(e + lfn::kCharAt[i], w);
  }
}

FRESULT dir_register(FATFS* fs, DWORD dclust, const TCHAR* name, UINT nlen, BYTE attr, DWORD sclust, DWORD stamp,
                     Found* f) {
  SfnPlan plan;
  plan_sfn(name, nlen, &plan);
  FRESULT r;
  if (plan.need_tail) {
    r = add_tail(fs, dclust, plan.sfn);
    if (r != FR_OK) return r;
  }
  WORD lfn[FF_MAX_LFN];
  for (UINT i = 0; i < nlen; i++) lfn[i] = oem_to_uni(static_cast<BYTE>(name[i]));
  const UINT n = plan.need_lfn ? (nlen + lfn::kCharsPerEntry - 1) / lfn::kCharsPerEntry + 1 : 1;
  const bool one_sector = n <= kSS / dir::kSize;  // then the whole set goes out in one write

  // Find n free entries in a row, extending the directory when needed. At and
  // after an end mark every slot is free, whatever an older entry left in it.
  DCur cur, run_cur{}, first00{};
  bool have00 = false;
  UINT run = 0;
  DWORD last_clust = 0;
  r = dcur_set(fs, &cur, dclust, 0);
  for (;;) {
    if (r == FR_NO_FILE) {
      if (cur.clust == 0 || cur.ofs >= kMaxDirBytes) return FR_DENIED;  // fixed root or maximum size
      DWORD c;
      r = fat_find_free(fs, last_clust, &c);
      if (r != FR_OK) return r;
      if (c == 0) return FR_DENIED;
      int zslot;
      r = zero_cluster(fs, c, &zslot);  // zeros reach the card before the link
      if (r == FR_OK) r = fat_link(fs, last_clust, c);
      if (r != FR_OK) return r;
      cur.clust = c;
      cur.sect = clst2sect(fs, c);
    } else if (r != FR_OK) {
      return r;
    }
    last_clust = cur.clust;
    BYTE* e;
    int slot;
    r = dcur_entry(fs, &cur, &e, &slot);
    if (r != FR_OK) return r;
    if (e[dir::kName] == dir::kEndMark && !have00) {
      have00 = true;
      first00 = cur;
    }
    if (have00 || e[dir::kName] == dir::kDeleted) {
      if (one_sector && run > 0 && cur.ofs % kSS == 0) run = 0;
      if (run == 0) run_cur = cur;
      if (++run == n) break;
    } else {
      run = 0;
    }
    r = dcur_next(fs, &cur);
  }
  const DCur last = cur;
  const bool in_tail = have00 && last.ofs >= first00.ofs;

  // The set split by sector, so that each piece goes out in one write.
  struct Piece {
    DCur at;
    UINT first, count;
  };
  Piece piece[4];
  UINT npiece = 0;
  cur = run_cur;
  for (UINT i = 0; i < n; i++) {
    if (i == 0 || cur.ofs % kSS == 0) piece[npiece++] = Piece{cur, i, 0};
    piece[npiece - 1].count++;
    if (i + 1 < n) {
      r = dcur_next(fs, &cur);
      if (r != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
    }
  }

  // A set that takes slots at or past the end mark moves the end mark behind
  // itself. What older entries left after it is cleared, or they would be
  // read as live once the set is; and fsck.fat reads past an end mark, so
  // they are cleared, not just hidden, sector by sector up to the first one
  // that is clean already. The sectors after the set's go first: nothing
  // sees them until the set is written.
  bool clear_after = false;  // the rest of the set's own sector
  if (in_tail) {
    DCur c = last;
    r = dcur_next(fs, &c);
    while (r == FR_OK) {
      BYTE* e;
      int slot;
      r = dcur_entry(fs, &c, &e, &slot);
      if (r != FR_OK) return r;
      const UINT rest = kSS - c.ofs % kSS;
      bool dirty = false;
      for (UINT i = 0; i < rest && !dirty; i++) dirty = e[i] != 0;
      if (!dirty) break;
      if (c.sect == last.sect) {
        clear_after = true;
      } else {
        std::memset(e, 0, rest);
        r = cache_commit(fs, slot);
        if (r != FR_OK) return r;
      }
      for (UINT i = 0; i < rest / dir::kSize && r == FR_OK; i++) r = dcur_next(fs, &c);
    }
    if (r != FR_OK && r != FR_NO_FILE) return r;
  }

  const BYTE sum = sfn_sum(plan.sfn);
  auto write_piece = [&](const Piece& p) -> FRESULT {
    DCur c = p.at;
    int slot = -1;
    for (UINT k = 0; k < p.count; k++) {
      const UINT i = p.first + k;
      BYTE* e;
      FRESULT rr = dcur_entry(fs, &c, &e, &slot);
      if (rr != FR_OK) return rr;
      if (i + 1 < n) {
        put_lfn(e, lfn, static_cast<int>(nlen), static_cast<int>(n - 1 - i), i == 0, sum);
      } else {
        std::memset(e, 0, dir::kSize);
        std::memcpy(e + dir::kName, plan.sfn, dir::kNameLen);
        e[dir::kAttr] = attr;
        e[dir::kNtRes] = plan.ntres;
        dir::set_cluster(e, sclust);
        set_stamps(e, stamp, true);
        f->dclust = dclust;
        f->sfn_ofs = c.ofs;
        f->lfn_ofs = run_cur.ofs;
        f->sfn_sect = c.sect;
        std::memcpy(f->ent, e, dir::kSize);
        if (clear_after) std::memset(e + dir::kSize, 0, kSS - c.ofs % kSS - dir::kSize);
      }
      if (k + 1 < p.count) {
        rr = dcur_next(fs, &c);
        if (rr != FR_OK) return rr == FR_NO_FILE ? FR_INT_ERR : rr;
      }
    }
    return cache_commit(fs, slot);
  };

  // Long-name entries first, the short entry (the commit) last. Past the end
  // mark the commit is the write that replaces the end mark, so the sector
  // that holds it goes last.
  const LBA_t visible = in_tail ? first00.sect : kNoSect;
  int last_piece = -1;
  for (UINT k = 0; k < npiece; k++) {
    if (piece[k].at.sect == visible) {
      last_piece = static_cast<int>(k);
      continue;
    }
    r = write_piece(piece[k]);
    if (r != FR_OK) return r;
  }
  if (last_piece >= 0) {
    r = write_piece(piece[last_piece]);
    if (r != FR_OK) return r;
  }

  // A set that starts in the sector after the end mark's (a set never
  // crosses a sector) leaves slots behind: they become deleted entries, the
  // end mark last, or readers would stop before the new name.
  if (have00 && first00.ofs < run_cur.ofs) {
    DCur c = first00;
    int slot = -1;
    while (c.ofs < run_cur.ofs) {
      BYTE* e;
      r = dcur_entry(fs, &c, &e, &slot);
      if (r != FR_OK) return r;
      e[dir::kName] = dir::kDeleted;
      r = dcur_next(fs, &c);
      if (r != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
    }
    r = cache_commit(fs, slot);
    if (r != FR_OK) return r;
  }
  return FR_OK;
}

FRESULT dir_remove(FATFS* fs, const Found* f) {
  DCur cur;
  FRESULT r = dcur_set(fs, &cur, f->dclust, f->lfn_ofs);
  if (r == FR_NO_FILE) return FR_INT_ERR;
  while (r == FR_OK) {
    BYTE* e;
    int slot;
    r = dcur_entry(fs, &cur, &e, &slot);
    if (r != FR_OK) return r;
    e[dir::kName] = dir::kDeleted;
    const bool done = cur.ofs >= f->sfn_ofs;
    if (done || (cur.ofs + dir::kSize) % kSS == 0) {
      r = cache_commit(fs, slot);
      if (r != FR_OK) return r;
    }
    if (done) return FR_OK;
    r = dcur_next(fs, &cur);
  }
  return r == FR_NO_FILE ? FR_INT_ERR : r;
}

}  // namespace ffi
