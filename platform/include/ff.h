#pragma once
// The FAT file system of the SD card: one logical drive "0:/", FAT12/16/32 on
// 512-byte sectors, long names (code page 437 on the API side), a current
// directory, and two share-control entries. No heap; every object below is
// owned by the caller.
#include <cstdint>
#include "diskio.h"

typedef char TCHAR;
typedef DWORD FSIZE_t;

// Number of sectors the volume object caches (directory, FAT and file data
// share them; whole-sector transfers bypass the cache).
#define FF_CACHE_SLOTS 4
// Files and open directories other than the root that may exist at a time.
#define FF_SHARE_ENTRIES 2
#define FF_MAX_LFN 255
// Clusters found in use but marked free that one mount remembers, so that
// allocation never hands them out.
#define FF_BAD_NOTES 8
// Directories whose last name lookup a mount remembers, and the bits of the
// filter of names those lookups passed (a power of two).
#define FF_FIND_MEMOS 4
#define FF_FIND_FILTER_BITS 131072

typedef enum {
  FR_OK = 0,
  FR_DISK_ERR,            // 1  the block device failed
  FR_INT_ERR,             // 2  inconsistent volume structure (bad chain, bad entry)
  FR_NOT_READY,           // 3  the drive could not be initialised
  FR_NO_FILE,             // 4
  FR_NO_PATH,             // 5
  FR_INVALID_NAME,        // 6
  FR_DENIED,              // 7  directory full, read-only file, non-empty directory
  FR_EXIST,               // 8
  FR_INVALID_OBJECT,      // 9  closed, stale or never-opened FIL/DIR
  FR_WRITE_PROTECTED,     // 10
  FR_INVALID_DRIVE,       // 11
  FR_NOT_ENABLED,         // 12 no FATFS registered with f_mount
  FR_NO_FILESYSTEM,       // 13 no valid FAT volume found
  FR_MKFS_ABORTED,        // 14
  FR_TIMEOUT,             // 15
  FR_LOCKED,              // 16 share control refused the access
  FR_NOT_ENOUGH_CORE,     // 17 a caller's buffer is too small
  FR_TOO_MANY_OPEN_FILES, // 18 no free share-control entry
  FR_INVALID_PARAMETER,   // 19
} FRESULT;

// f_open modes
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Attributes (FILINFO::fattrib)
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

// Volume types (FATFS::fs_type)
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3

// The volume object. Fields are the file system's; callers only own storage.
typedef struct {
  BYTE fs_type;        // 0: not mounted, else FS_FAT12/16/32
  BYTE pdrv;           // physical drive
  BYTE n_fats;         // FATs written (1 when mirroring is off)
  BYTE fsi_valid;      // FAT32 FSInfo sector present and trusted
  BYTE fsi_dirty;      // free count / hint changed since last FSInfo write
  BYTE csize;          // sectors per cluster
  WORD id;             // mount generation, stamped into every open object
  WORD n_rootdir;      // FAT12/16 root entries
  DWORD n_fatent;      // clusters + 2
  DWORD free_clst;     // free clusters, 0xFFFFFFFF when unknown
  DWORD last_clst;     // last allocated cluster (allocation hint)
  DWORD cdir;          // current directory start cluster, 0 = root
  DWORD fsize;         // sectors per FAT
  LBA_t volbase;       // first sector of the volume
  LBA_t fatbase;       // first sector of the FAT read
  LBA_t fat2base;      // first sector of the mirror FAT (n_fats == 2)
  LBA_t dirbase;       // FAT12/16: root dir sector; FAT32: root cluster
  LBA_t database;      // first sector of cluster 2
  LBA_t fsi_sect;      // FSInfo sector
  DWORD volsize;       // total sectors of the volume
  // End-of-chain memo of the last file written: lets append-mode opens skip
  // walking the FAT. Cleared whenever any chain is freed.
  DWORD hint_sclust, hint_index, hint_clust;
  // Clusters a chain or an entry uses that the FAT calls free: corruption
  // seen in this mount. Allocation skips them; once more are seen than fit,
  // it refuses altogether rather than risk handing one out.
  DWORD bad_clst[FF_BAD_NOTES];
  BYTE n_bad;
  BYTE bad_overflow;
  // The last clusters found in use at the head of a chain, so that the log's
  // directory and file are not checked again on every append. Cleared when
  // any chain is freed.
  DWORD used_memo[2];
  // A lookup by name resumes where the last one in the same directory
  // stopped, when the filter shows that no name passed before that point can
  // be the one wanted: opening each subdirectory of a listing by its path
  // then reads the directory once, not once per name, and the first match in
  // directory order still wins. Forgotten on every write.
  struct FindMemo {
    DWORD dclust;      // directory looked up, 0xFFFFFFFF when unused
    DWORD sclust, clust, ofs;
    LBA_t sect;
    DWORD loop_mark, loop_span, loop_steps;
    DWORD stamp;       // LRU age
  } find_memo[FF_FIND_MEMOS];
  BYTE find_valid;     // memos and filter describe the volume as it is
  BYTE find_filter[FF_FIND_FILTER_BITS / 8];
  struct {
    DWORD key1, key2;  // identity of the open object
    WORD ctr;          // readers, or 0x100 for a writer
  } share[FF_SHARE_ENTRIES];
  struct {
    LBA_t sect;        // cached sector, or 0xFFFFFFFF
    BYTE dirty;        // 1: data to write back, 2: FAT sector to write back
    DWORD stamp;       // LRU age
    DWORD dseq;        // order in which dirty FAT sectors must reach the disk
    BYTE buf[512];
  } cache[FF_CACHE_SLOTS];
  DWORD stamp;
  // Counters for diagnosis and the benchmark.
  DWORD n_reads, n_writes;
} FATFS;

// Common part of open files and directories.
typedef struct {
  FATFS* fs;
  WORD id;             // fs->id when opened
  BYTE attr;
  BYTE lock;           // share entry index + 1, 0 when none
  DWORD sclust;        // start cluster (0: none / root)
  FSIZE_t objsize;
} FFOBJID;

typedef struct {
  FFOBJID obj;
  BYTE flag;           // open mode and internal state bits
  BYTE err;            // error flag: nonzero (an FRESULT) after a failed transfer
  FSIZE_t fptr;        // read/write position
  DWORD clust;         // cluster holding fptr (0 when fptr == 0 and none yet)
  DWORD dir_clust;     // directory holding the entry (0: FAT12/16 root)
  DWORD dir_ofs;       // byte offset of the short entry in that directory
  LBA_t dir_sect;      // sector of the short entry
} FIL;

typedef struct {
  FFOBJID obj;
  DWORD dptr;          // byte offset of the next entry
  DWORD clust;         // cluster of dptr (0: FAT12/16 root)
  LBA_t sect;          // sector of dptr
  DWORD loop_mark, loop_span, loop_steps;  // loop detection on the cluster chain
} DIR;

typedef struct {
  FSIZE_t fsize;
  WORD fdate;
  WORD ftime;
  BYTE fattrib;
  TCHAR altname[13];   // short name as stored, "NAME.EXT"
  TCHAR fname[FF_MAX_LFN + 1]; // long name, or the short one when there is none
} FILINFO;

// Registers fs for drive path ("0:", "0:/" or ""); fs == nullptr unregisters.
// opt 0 defers the mount to the first operation; opt 1 mounts now.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
// fno == nullptr rewinds; an empty fno->fname marks the end.
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_chdir(const TCHAR* path);
// Path of the current directory without drive prefix ("/" at the root); an
// empty string when it fails.
FRESULT f_getcwd(TCHAR* buff, UINT len);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
// Reads one line (up to and including '\n', at most len-1 bytes), without
// converting line ends. nullptr at end of file or on a read error (see err).
TCHAR* f_gets(TCHAR* buff, int len, FIL* fp);

// The time hook: the current local time, packed as FAT stamps are (bits
// 31-25 year from 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0
// seconds / 2). The application provides it; every entry the file system
// creates or modifies carries it.
extern "C" DWORD get_fattime(void);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
