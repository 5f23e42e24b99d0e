#include "card_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/card/format.h"

namespace floatsim {

namespace {

constexpr std::uint64_t kNewCardBytes = 1ull << 30;
constexpr off_t kSector = 512;

std::string os_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Copies data regions only, so a sparse 1 GiB card stays sparse.
bool copy_sparse(int from, int to, off_t size) {
  std::vector<char> buf(1 << 20);
  off_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(from, pos, SEEK_DATA);
    if (data < 0) break;  // ENXIO: only a hole is left
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    for (off_t at = data; at < hole;) {
      const ssize_t n = ::pread(from, buf.data(), std::min<off_t>(static_cast<off_t>(buf.size()), hole - at), at);
      if (n <= 0) return false;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(to, buf.data() + done, static_cast<size_t>(n - done), at + done);
        if (w <= 0) return false;
        done += w;
      }
      at += n;
    }
    pos = hole;
  }
  return ::ftruncate(to, size) == 0;
}

}  // namespace

CardImage::~CardImage() {
  forget_snapshot_name();
  if (snapshot_fd_ >= 0) ::close(snapshot_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string CardImage::open(const std::string& path, bool snapshot, const std::string& config_text) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_error("cannot use card image", path);
    std::string err;
    errno = 0;
    if (!card::create_image(path, kNewCardBytes, config_text, &err))
      return "cannot create card image " + path + ": " + err + (errno ? std::string(": ") + std::strerror(errno) : "");
  }
  lock_fd_ = ::open(path.c_str(), (snapshot ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (lock_fd_ < 0) {
    const bool read_only = errno == EACCES || errno == EROFS;
    return os_error("cannot open card image", path) + (read_only && !snapshot ? " (--snapshot runs on a copy)" : "");
  }
  if (::fstat(lock_fd_, &st) != 0) return os_error("cannot read card image", path);
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return "card image " + path + " is not a file";
  if (S_ISREG(st.st_mode) && st.st_size < kSector)
    return "card image " + path + " is too small to hold a volume (" + std::to_string(st.st_size) +
           " bytes; a card has at least one 512-byte sector)";
  // flock belongs to this open file: any other run's open, even in this
  // process, conflicts with it.
  if (::flock(lock_fd_, (snapshot ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return "card image " + path + " is in use by another run (failed to get its " +
             (snapshot ? "read" : "write") + " lock)" + (snapshot ? "" : "; wait for it, or add --snapshot");
    return os_error("cannot lock card image", path);
  }
  medium_ = path;
  if (!snapshot) return {};

  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/float-sim-snapshot-XXXXXX";
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  snapshot_fd_ = ::mkstemp(tmpl.data());
  if (snapshot_fd_ < 0) return os_error("cannot make a snapshot file in", tmp && *tmp ? tmp : "/tmp");
  snapshot_name_ = tmpl.data();
  if (!copy_sparse(lock_fd_, snapshot_fd_, st.st_size)) {
    const std::string err = os_error("cannot copy card image", path) + " to " + snapshot_name_;
    forget_snapshot_name();
    return err;
  }
  medium_ = snapshot_name_;
  return {};
}

void CardImage::forget_snapshot_name() {
  if (!snapshot_name_.empty()) ::unlink(snapshot_name_.c_str());
  snapshot_name_.clear();
}

}  // namespace floatsim
