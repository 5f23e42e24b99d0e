// Cost of the engineering log's append (change directory, open for append,
// write one ~100-byte record, close) on the simulated card: sector writes and
// reads per append, averaged over 10,000 appends, and appends per second of
// host time. Prints figures; judges nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "ff.h"
#include "ff_gen_drv.h"
#include "sim/card/format.h"
#include "sim/card/ram_disk.h"

namespace {

// One card geometry: bytes is the card size, divided into 512-byte sectors for the RAM disk, and
// spc is the sectors per cluster the format uses.
struct Setup {
  const char* name;
  card::FatType type;
  uint64_t bytes;
  uint8_t spc;
};

// Pads the tab-separated line with dots to 98 characters, then adds CR LF, so every record is 100
// bytes while the prefix stays shorter; the kind sums below assume exactly 100.
std::string record(int i) {
  std::string r = "$stmch\t2021-03-05\t14:22:33.116\trecovery\tentry\t" + std::to_string(i) + "\t";
  while (r.size() < 98) r += '.';
  return r + "\r\n";  // 100 bytes
}

bool run(const Setup& s, int appends) {
  card::RamDisk disk(static_cast<uint32_t>(s.bytes / 512));
  card::FormatOptions o;
  o.type = s.type;
  o.sectors_per_cluster = s.spc;
  std::string err;
  if (!card::format(disk, o, {{"config.txt", "mission=bench\r\n"}}, &err)) {
    std::printf("%s: format failed: %s\n", s.name, err.c_str());
    return false;
  }
  card::attach(&disk);
  char path[4];
  if (FATFS_LinkDriver(card::host_driver(), path) != 0) return false;
  // One FATFS object serves every run. Mount option 0 defers the real mount to the first file
  // access. The unmount at the end of a run lets the next setup mount it again on its own disk.
  static FATFS fs;
  f_mount(&fs, path, 0);
  const char* dir = "/2021Mar05T142233";
  // The log directory is made once; each append below changes into it again, as the logger does.
  if (f_mkdir(dir) != FR_OK || f_chdir(dir) != FR_OK) return false;
  FIL f;
  UINT bw;
  const std::string header = "$\tDate\tTime\tState\tComment\t\t\t\t";
  // The header is written before counting starts, so the file already exists and owns its first
  // cluster; its sectors stay out of the per-append figures.
  if (f_open(&f, "MXQ001.000", FA_OPEN_APPEND | FA_WRITE) != FR_OK) return false;
  f_write(&f, header.data(), static_cast<UINT>(header.size()), &bw);
  f_close(&f);

  // Baselines for the averages; the per-append maxima and kind sums take their own deltas from rb
  // and wb.
  const uint64_t r0 = disk.reads, w0 = disk.writes;
  uint64_t max_w = 0, max_r = 0;
  // Writes by kind of append: inside one sector, across a sector end, starting
  // a new cluster, across into a new cluster.
  uint64_t kind_n[4] = {0, 0, 0, 0}, kind_w[4] = {0, 0, 0, 0};
  // Cluster size in bytes, e.g. 8 sectors per cluster gives 4096 and 1 gives 512.
  const uint32_t csize = fs.csize * 512u;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < appends; i++) {
    const std::string rec = record(i);
    const uint64_t rb = disk.reads, wb = disk.writes;
    // The file size before this append is computed, not read: the header length plus 100 bytes for
    // each earlier record.
    const FSIZE_t before = header.size() + static_cast<FSIZE_t>(i) * 100;
    if (f_chdir(dir) != FR_OK || f_open(&f, "MXQ001.000", FA_OPEN_APPEND | FA_WRITE) != FR_OK) return false;
    if (f_write(&f, rec.data(), static_cast<UINT>(rec.size()), &bw) != FR_OK || bw != rec.size()) return false;
    if (f_close(&f) != FR_OK) return false;
    const uint64_t dw = disk.writes - wb, dr = disk.reads - rb;
    if (dw > max_w) max_w = dw;
    if (dr > max_r) max_r = dr;
    // Compares the clusters needed (rounded up) after and before the append. With 512-byte
    // clusters and before = 500: 1 before, 2 after, so a new cluster. With before = 1024: 2
    // before, 3 after.
    const bool new_cluster = (before + 100 + csize - 1) / csize > (before + csize - 1) / csize;
    // A new cluster is kind 2 when the file ended exactly on a cluster boundary (1024 above), else
    // kind 3. Otherwise the sector offset decides: 400 + 100 = 500 fits (kind 0), 450 + 100 = 550
    // crosses (kind 1).
    const int kind = new_cluster ? (before % csize == 0 ? 2 : 3) : (before % 512 + 100 <= 512 ? 0 : 1);
    kind_n[kind]++;
    kind_w[kind] += dw;
  }
  // Host time also covers building each record and the classification, not only the file calls.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-24s cluster %5u B: %.3f sector writes/append, %.3f sector reads/append (max %llu w, %llu r), "
              "%.0f appends/s host\n",
              s.name, csize, static_cast<double>(disk.writes - w0) / appends,
              static_cast<double>(disk.reads - r0) / appends, static_cast<unsigned long long>(max_w),
              static_cast<unsigned long long>(max_r), appends / secs);
  const char* kinds[4] = {"inside a sector", "across a sector end", "starting a new cluster", "into a new cluster"};
  for (int k = 0; k < 4; k++)
    if (kind_n[k])
      std::printf("    %-24s %5llu appends, %.2f writes each\n", kinds[k], static_cast<unsigned long long>(kind_n[k]),
                  static_cast<double>(kind_w[k]) / static_cast<double>(kind_n[k]));
  // Undoes mount, driver link and disk attach, so the next setup starts from none of them; the RAM
  // disk itself ends with this call.
  f_mount(nullptr, "", 0);
  FATFS_UnLinkDriver(path);
  card::attach(nullptr);
  return true;
}

}  // namespace

int main() {
  const int n = 10000;
  std::printf("engineering-log append (f_chdir, f_open append, f_write 100 B, f_close), %d appends each\n", n);
  const Setup setups[] = {
      {"FAT32 1 GiB (sim card)", card::FatType::Fat32, 1ull << 30, 8},
      {"FAT32 64 MiB", card::FatType::Fat32, 64ull << 20, 1},
      {"FAT16 256 MiB", card::FatType::Fat16, 256ull << 20, 8},
      {"FAT16 32 MiB", card::FatType::Fat16, 32ull << 20, 1},
  };
  bool ok = true;
  // run is called before the && so that every setup runs even after one has failed.
  for (const auto& s : setups) ok = run(s, n) && ok;
  return ok ? 0 : 1;
}
