#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace card {

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const std::string& path, bool writable) {
  close();
  fd_ = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
  if (fd_ < 0) return false;
  struct stat st;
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
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd_ < 0) return false;
  sectors_ = static_cast<uint32_t>(bytes / 512);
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
  const size_t n = static_cast<size_t>(count) * 512;
  return ::pread(fd_, buf, n, static_cast<off_t>(sector) * 512) == static_cast<ssize_t>(n);
}

bool ImageFile::write(uint32_t sector, const uint8_t* buf, uint32_t count) {
  if (fd_ < 0 || !writable_) return false;
  fresh_ = false;
  const size_t n = static_cast<size_t>(count) * 512;
  return ::pwrite(fd_, buf, n, static_cast<off_t>(sector) * 512) == static_cast<ssize_t>(n);
}

uint8_t ImageFile::status() const {
  if (fd_ < 0) return STA_NOINIT | STA_NODISK;
  return writable_ ? 0 : STA_PROTECT;
}

}  // namespace card
