/*
 * Serves a host file as a BlockDevice of 512-byte sectors through positional reads and writes on
 * one descriptor. open and create each close any earlier file first, and size the device in whole
 * sectors. create truncates to a sparse file and marks it fresh, which zero_filled reports until
 * the first write.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace card {

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const std::string& path, bool writable) {
  close();
  fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  // Refused when the sector count exceeds 32 bits; a trailing partial sector is ignored.
  if (::fstat(fd_, &st) != 0 || st.st_size / 512 > 0xFFFFFFFFll) {
    close();
    return false;
  }
  sectors_ = static_cast<uint32_t>(st.st_size / 512);
  writable_ = writable;
  fresh_ = false;
  return true;
}

bool ImageFile::create(const std::string& path, uint64_t bytes) {
  close();
  if (bytes / 512 > 0xFFFFFFFFull) return false;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  sectors_ = static_cast<uint32_t>(bytes / 512);
  // Extending by ftruncate leaves a hole that reads as zeros, so nothing is written up front.
  if (::ftruncate(fd_, static_cast<off_t>(sectors_) * 512) != 0) {
    close();
    return false;
  }
  writable_ = true;
  fresh_ = true;
  return true;
}

void ImageFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  sectors_ = 0;
}

bool ImageFile::read(uint32_t sector, uint8_t* buf, uint32_t count) {
  if (fd_ < 0) return false;
  size_t want = static_cast<size_t>(count) * 512;
  off_t at = static_cast<off_t>(sector) * 512;
  while (want > 0) {
    const ssize_t n = ::pread(fd_, buf, want, at);
    // Interrupted calls are retried; short transfers continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // the file was cut short under us: the rest reads as erased
      std::memset(buf, 0, want);
      return true;
    }
    buf += n;
    at += n;
    want -= static_cast<size_t>(n);
  }
  return true;
}

bool ImageFile::write(uint32_t sector, const uint8_t* buf, uint32_t count) {
  if (fd_ < 0 || !writable_) return false;
  fresh_ = false;
  size_t want = static_cast<size_t>(count) * 512;
  off_t at = static_cast<off_t>(sector) * 512;
  while (want > 0) {
    const ssize_t n = ::pwrite(fd_, buf, want, at);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress fails rather than looping.
    if (n <= 0) return false;
    buf += n;
    at += n;
    want -= static_cast<size_t>(n);
  }
  return true;
}

uint8_t ImageFile::status() const {
  // No file reports not-initialised and no-disk; a read-only open reports write protection.
  if (fd_ < 0) return STA_NOINIT | STA_NODISK;
  return writable_ ? 0 : STA_PROTECT;
}

}  // namespace card
