#pragma once
// A disk image file as a block device (pread/pwrite; holes stay holes until
// written).
#include <string>

#include "block_device.h"

namespace card {

class ImageFile : public BlockDevice {
 public:
  ImageFile() = default;
  ~ImageFile() override;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens an existing image.
  bool open(const std::string& path, bool writable = true);
  // Creates (or truncates to) a sparse image of bytes rounded down to sectors.
  bool create(const std::string& path, uint64_t bytes);
  void close();
  bool is_open() const { return fd_ >= 0; }

  uint32_t sectors() const override { return sectors_; }
  bool read(uint32_t sector, uint8_t* buf, uint32_t count) override;
  bool write(uint32_t sector, const uint8_t* buf, uint32_t count) override;
  bool zero_filled() const override { return fresh_; }
  uint8_t status() const override;

 private:
  int fd_ = -1;
  bool writable_ = false;
  bool fresh_ = false;
  uint32_t sectors_ = 0;
};

}  // namespace card
