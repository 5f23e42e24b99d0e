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

// QEMU's image locks (its file-posix driver): open-file-description byte
// locks, one byte per permission. A user holds a read lock on byte 100+i
// for each permission i it takes, and on byte 200+i for each it does not
// let others take; it is refused when another holds 200+i for one it takes,
// or 100+i for one it does not share. The permissions: 0 consistent read,
// 1 write, 2 unchanged write, 3 resize. float-sim takes what a QEMU disk
// takes: read (and write, unless a snapshot), sharing neither write nor
// resize, so the two exclude each other as two QEMU processes do.
constexpr off_t kQemuPermBase = 100;
constexpr off_t kQemuSharedBase = 200;
constexpr int kPermRead = 0, kPermWrite = 1, kPermResize = 3;

bool ofd_lock(int fd, short type, off_t byte, bool test_only, bool* held_by_other) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, test_only ? F_OFD_GETLK : F_OFD_SETLK, &fl) != 0) return false;
  if (held_by_other) *held_by_other = fl.l_type != F_UNLCK;
  return true;
}

// Empty when taken; otherwise which byte another program holds, or the
// system's reason.
std::string take_qemu_locks(int fd, bool write) {
  std::vector<int> perms = {kPermRead};
  if (write) perms.push_back(kPermWrite);
  const std::vector<int> unshared = {kPermWrite, kPermResize};
  for (int p : perms)
    if (!ofd_lock(fd, F_RDLCK, kQemuPermBase + p, false, nullptr)) return std::strerror(errno);
  for (int p : unshared)
    if (!ofd_lock(fd, F_RDLCK, kQemuSharedBase + p, false, nullptr)) return std::strerror(errno);
  // Locks of this open file never conflict with themselves: a write-lock
  // test sees only other holders.
  bool held = false;
  for (int p : perms) {
    if (!ofd_lock(fd, F_WRLCK, kQemuSharedBase + p, true, &held)) return std::strerror(errno);
    if (held) return "byte " + std::to_string(kQemuSharedBase + p);
  }
  for (int p : unshared) {
    if (!ofd_lock(fd, F_WRLCK, kQemuPermBase + p, true, &held)) return std::strerror(errno);
    if (held) return "byte " + std::to_string(kQemuPermBase + p);
  }
  return {};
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
  // QEMU and its tools (qemu-img, qemu-io) see only their own kind of lock.
  const std::string qemu = take_qemu_locks(lock_fd_, !snapshot);
  if (qemu.rfind("byte ", 0) == 0)
    return "card image " + path + " is in use by another program (it holds QEMU's lock on " + qemu + ")" +
           (snapshot ? "" : "; wait for it, or add --snapshot");
  if (!qemu.empty()) return "cannot lock card image " + path + ": " + qemu;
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
