// The card image for one run: created when missing, locked for the run so
// that two runs never write one image, and for --snapshot copied to a
// throw-away file that the run writes instead.
#pragma once

#include <string>

namespace floatsim {

class CardImage {
 public:
  CardImage() = default;
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  // Creates the image when missing (with config_text as /config.txt), takes
  // its locks (flock, exclusive to write it and shared when only a snapshot
  // is taken; and QEMU's byte locks, so that QEMU and its tools and
  // float-sim exclude each other) and, for a snapshot, makes the copy.
  // Returns an error text for the user, empty on success.
  std::string open(const std::string& path, bool snapshot, const std::string& config_text);

  // The file the card model should open: the image, or its snapshot copy.
  const std::string& medium_path() const { return medium_; }
  // Once the card model holds the medium open, the snapshot copy's name
  // can go: the copy then vanishes with the process, however it ends.
  void forget_snapshot_name();
  // A descriptor that reads what the card holds now (the image or the copy).
  int medium_fd() const { return snapshot_fd_ >= 0 ? snapshot_fd_ : lock_fd_; }
  bool snapshot() const { return snapshot_fd_ >= 0; }

 private:
  int lock_fd_ = -1;
  int snapshot_fd_ = -1;
  std::string medium_;
  std::string snapshot_name_;
};

}  // namespace floatsim
