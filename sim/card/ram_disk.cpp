/*
 * Keeps only nonzero sectors in an ordered map; absent ones read as zeros. read and write check
 * bounds and faults, then move sectors one by one through peek and poke. Each write passes the
 * PowerSwitch, which drops sectors after the armed cut.
 */
#include "ram_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace card {

// Zero sectors are never stored, so zero_filled stays true after writing only zeros.
static bool all_zero(const uint8_t* b) {
  for (int i = 0; i < 512; i++)
    if (b[i]) return false;
  return true;
}

bool RamDisk::read(uint32_t sector, uint8_t* buf, uint32_t count) {
  if (faults_.fail_reads || static_cast<uint64_t>(sector) + count > sectors_) return false;
  for (uint32_t i = 0; i < count; i++) peek(sector + i, buf + 512 * i);
  reads += count;
  return true;
}

bool RamDisk::write(uint32_t sector, const uint8_t* buf, uint32_t count) {
  if (faults_.fail_writes || static_cast<uint64_t>(sector) + count > sectors_) return false;
  for (uint32_t i = 0; i < count; i++) {
    // Counted before the power check, so lost sectors count too.
    writes++;
    bool struck = false;
    if (power_.admit(&struck)) {
      poke(sector + i, buf + 512 * i);
      continue;
    }
    // struck is set only for the first lost sector, so the hook runs once; if it throws, the rest
    // of this call is skipped.
    if (struck && on_power_cut) on_power_cut();
  }
  return true;
}

void RamDisk::set_faults(const RamFaults& f) {
  // An unchanged cut keeps counting; only a different one restarts.
  if (f.power_cut != faults_.power_cut) power_.arm(f.power_cut);
  faults_ = f;
}

void RamDisk::restore_power() {
  power_.restore();
  // Clearing the stored cut lets a later set_faults re-arm any cut.
  faults_.power_cut = PowerCut{};
}

void RamDisk::poke(uint32_t sector, const uint8_t* b) {
  if (all_zero(b)) {
    data_.erase(sector);
    return;
  }
  std::memcpy(data_[sector].data(), b, 512);
}

void RamDisk::peek(uint32_t sector, uint8_t* b) const {
  auto it = data_.find(sector);
  if (it == data_.end())
    std::memset(b, 0, 512);
  else
    std::memcpy(b, it->second.data(), 512);
}

bool RamDisk::save(const std::string& path) const {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // Sized first so unstored sectors stay holes.
  bool ok = ::ftruncate(fd, static_cast<off_t>(sectors_) * 512) == 0;
  for (const auto& [s, b] : data_)
    if (ok) ok = ::pwrite(fd, b.data(), 512, static_cast<off_t>(s) * 512) == 512;
  ::close(fd);
  return ok;
}

bool RamDisk::load(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  data_.clear();
  sectors_ = static_cast<uint32_t>(st.st_size / 512);
  uint8_t b[512];
  // Skip holes where the file system reports them; read the rest.
  off_t pos = 0;
  while (pos < st.st_size) {
    off_t d = ::lseek(fd, pos, SEEK_DATA);
    if (d < 0) break;
    off_t h = ::lseek(fd, d, SEEK_HOLE);
    if (h < 0) h = st.st_size;
    // Zero sectors inside a data run are not stored.
    for (off_t o = d / 512 * 512; o < h; o += 512) {
      if (::pread(fd, b, 512, o) != 512) break;
      if (!all_zero(b)) std::memcpy(data_[static_cast<uint32_t>(o / 512)].data(), b, 512);
    }
    pos = h;
  }
  ::close(fd);
  return true;
}

}  // namespace card
