#include "card_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ff.h"
#include "ff_gen_drv.h"
#include "sim/card/block_device.h"
#include "sim/periph/sdcard.h"

namespace floatsim {

namespace {

// The image as a write-protected block device.
class ReadOnlyImage : public card::BlockDevice {
 public:
  explicit ReadOnlyImage(int fd) : fd_(fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0) sectors_ = static_cast<std::uint32_t>(st.st_size / 512);
  }
  std::uint32_t sectors() const override { return sectors_; }
  bool read(std::uint32_t sector, std::uint8_t* buf, std::uint32_t count) override {
    const std::size_t want = static_cast<std::size_t>(count) * 512;
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd_, buf + got, want - got, static_cast<off_t>(sector) * 512 + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool write(std::uint32_t, const std::uint8_t*, std::uint32_t) override { return false; }
  std::uint8_t status() const override { return STA_PROTECT; }

 private:
  int fd_;
  std::uint32_t sectors_ = 0;
};

// Mounts the image as drive 0 for the length of one look. The firmware's
// own link (if it made one) is put back afterwards, so a look before the
// run leaves the firmware's start-up as it would have been.
class Look {
 public:
  explicit Look(int fd) : dev_(fd) {
    card::attach(&dev_);
    char path[4] = "0:/";
    had_link_ = FATFS_GetAttachedDriversNbr() != 0;
    if (had_link_) FATFS_UnLinkDriver(path);
    FATFS_LinkDriver(card::host_driver(), path);
    result_ = f_mount(&fs_, "0:", 1);
  }
  ~Look() {
    char path[4] = "0:/";
    f_mount(nullptr, "0:", 0);
    FATFS_UnLinkDriver(path);
    card::attach(nullptr);
    // The firmware links its driver itself; one it made earlier is gone
    // for good, as the run is over by then.
  }
  FRESULT result() const { return result_; }
  const FATFS& fs() const { return fs_; }
  card::BlockDevice& dev() { return dev_; }

 private:
  ReadOnlyImage dev_;
  FATFS fs_{};
  FRESULT result_ = FR_NOT_READY;
  bool had_link_ = false;
};

FILINFO g_info;  // too large for the stack of a firmware-sized helper

template <class F>
void each_entry(const std::string& path, F f) {
  DIR d;
  if (f_opendir(&d, path.c_str()) != FR_OK) return;
  while (f_readdir(&d, &g_info) == FR_OK && g_info.fname[0] != '\0') f(g_info);
  f_closedir(&d);
}

// Whole CR LF lines after the header ("$\t..."); a line cut short by a
// power cut is not a record.
std::uint64_t count_records(const std::string& path) {
  FIL f;
  if (f_open(&f, path.c_str(), FA_READ) != FR_OK) return 0;
  std::string text;
  std::vector<char> buf(1 << 16);
  UINT n = 0;
  while (f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &n) == FR_OK && n > 0) text.append(buf.data(), n);
  f_close(&f);
  std::uint64_t lines = 0;
  for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++lines;
  if (lines > 0 && text.rfind("$\t", 0) == 0) --lines;
  return lines;
}

// Reads the fixed root's entries from the image as they lie.
void measure_root(Look& look, RunLog* r) {
  DWORD n;
  FATFS* fs;
  if (f_getfree("", &n, &fs) != FR_OK || look.fs().fs_type == FS_FAT32) return;
  const FATFS& v = look.fs();
  std::uint8_t b[512];
  bool ended = false;
  for (unsigned s = 0; s * 16 < v.n_rootdir; s++) {
    if (!look.dev().read(static_cast<std::uint32_t>(v.dirbase + s), b, 1)) return;
    unsigned run = 0;
    for (unsigned i = 0; i < 16 && s * 16 + i < v.n_rootdir; i++) {
      const std::uint8_t first = b[i * 32];
      ended = ended || first == 0x00;
      if (ended || first == 0xE5) {
        if (++run > r->root_room) r->root_room = run;
      } else {
        run = 0;
        ++r->root_taken;
      }
    }
  }
  r->root_entries = v.n_rootdir;
}

}  // namespace

CardListing list_card(int fd) {
  CardListing l;
  Look look(fd);
  l.mount_result = look.result();
  if (look.result() != FR_OK) return l;
  l.mounted = true;
  each_entry("/", [&](const FILINFO& i) {
    if (!(i.fattrib & AM_DIR)) return;
    l.root_dirs.insert(i.fname);
    l.last_dir = i.fname;
  });
  return l;
}

RunLog find_run_log(int fd, const CardListing& before) {
  RunLog r;
  Look look(fd);
  r.mount_result = look.result();
  if (look.result() != FR_OK) return r;
  r.mounted = true;
  measure_root(look, &r);
  each_entry("/", [&](const FILINFO& i) {
    if ((i.fattrib & AM_DIR) && !before.root_dirs.count(i.fname)) r.dir = std::string("/") + i.fname;
  });
  if (r.dir.empty()) return r;
  each_entry(r.dir, [&](const FILINFO& i) {
    if (!(i.fattrib & AM_DIR) && r.file.empty()) r.file = i.fname;
  });
  if (!r.file.empty()) r.records = count_records(r.dir + "/" + r.file);
  return r;
}

namespace {

// What the run asked for that explains a missing log, in its own words.
struct Causes {
  std::string power_cut;    // "--power-cut-after-writes 3" or "--at 100ms:power-cut"
  bool power_cut_by_count = false;
  std::string card_faults;  // "--at 100ms:card-out", several joined by ", "
  std::string silent_receiver;  // "--gnss silent" or "--at 0s:gnss=silent" when it stayed so
};

Causes causes_of(const Options& o, const RunEnd& end) {
  Causes c;
  if (const FaultSetting* cut = start_fault(o, "power-cut-after-writes"); cut && end.card_power_lost) {
    c.power_cut = "--power-cut-after-writes " + cut->value;
    c.power_cut_by_count = true;
  }
  if (const FaultSetting* g = start_fault(o, "gnss"); g && g->value == "silent") c.silent_receiver = "--gnss silent";
  // The receiver's last mood: events in the order they struck. Read from
  // each event as given (TIME:NAME[=VALUE]).
  bool mood_changed = false;
  sim::Nanos mood_at = 0;
  for (const TimedEvent& e : o.at) {
    if (e.at > end.at) continue;
    const std::string what = e.spec.substr(e.spec.find(':') + 1);
    const std::string name = what.substr(0, what.find('='));
    if (name == "power-cut" && c.power_cut.empty()) c.power_cut = "--at " + e.spec;
    if (name == "card-out" || name == "card-full" || name == "card-write-errors")
      c.card_faults += (c.card_faults.empty() ? "--at " : ", --at ") + e.spec;
    if (name == "gnss" && (!mood_changed || e.at >= mood_at)) {
      mood_changed = true;
      mood_at = e.at;
      c.silent_receiver = what == "gnss=silent" ? "--at " + e.spec : std::string();
    }
  }
  return c;
}

// A run makes its log in its first 260 ms (clock near 170 ms, directory by
// 220 ms, the two records before 260 ms).
const char* const kLogWindow = "the float makes its log in the first 260 ms of a run";

std::string power_cut_fix(const Causes& c) {
  if (c.power_cut_by_count) return "give a larger --power-cut-after-writes count, or leave it out";
  return std::string("cut the power later: ") + kLogWindow;
}

}  // namespace

std::string log_report(const Options& o, const RunWatch& w, const RunLog& log) {
  return log_report(o, w, log, RunEnd{sim::mcu().now(), sim::sdcard().power_lost()});
}

std::string log_report(const Options& o, const RunWatch& w, const RunLog& log, const RunEnd& end) {
  if (o.no_card) return "float-sim: no log written: the card slot was empty (--no-card)\n";
  const std::string img = o.card;
  const std::string on = o.snapshot ? "the snapshot of " + img : img;
  const Causes c = causes_of(o, end);
  const std::string fault_fix = std::string("schedule the card fault later: ") + kLogWindow;
  std::string why, fix;
  if (!log.mounted) {
    why = img + " holds no FAT volume the float can mount (FRESULT " + std::to_string(log.mount_result) + ")";
    fix = "use a fresh card: remove " + img + " (a new one is made) or give --card NEW.img";
  } else if (!log.dir.empty() && !log.file.empty()) {
    std::string s = "float-sim: log written: " + log.dir + "/" + log.file + " on " + on + ", " +
                    std::to_string(log.records) + (log.records == 1 ? " record" : " records") + " on the card\n";
    if (log.records == 0 && w.records_failed > 0) {
      s += "float-sim: the card refused " + std::to_string(w.records_failed) + " records ";
      s += c.card_faults.empty() ? "(full or failing): use a fresh card\n"
                                 : "(" + c.card_faults + ")\nfloat-sim: " + fault_fix + "\n";
    }
    if (o.snapshot) {
      s += "float-sim: the snapshot is discarded; " + img + " is untouched\n";
    } else {
      s += "float-sim: look at the card with mtools:\n";
      s += "  mdir -/ -i " + img + " ::/\n";
      s += "  mtype -i " + img + " ::" + log.dir + "/" + log.file + "\n";
    }
    return s;
  } else if (!c.power_cut.empty()) {
    const std::string when = !w.clock_set && !w.log_opening ? "before the float's clock was set"
                             : !w.log_opening                ? "before the float opened its log"
                                                             : "while the float was making its log";
    why = "the power was cut (" + c.power_cut + ") " + when;
    fix = power_cut_fix(c);
  } else if (w.log_opening && !w.log_made) {
    why = "the run ended while the float was still making its log";
    fix = "give a longer --duration";
  } else if (!log.dir.empty()) {
    why = "the log directory " + log.dir + " on " + on + " holds no log file: the card refused it";
    fix = "use a fresh card";
    if (!c.card_faults.empty()) {
      why += " (" + c.card_faults + ")";
      fix = fault_fix;
    }
  } else if (!w.clock_set && !w.log_opening) {
    why = "the float's clock was never set (no time from the receiver); the log directory is made only after that";
    fix = "give a longer --duration, or a receiver that answers";
    if (!c.silent_receiver.empty()) {
      why = "the float's clock was never set: the receiver was silent (" + c.silent_receiver +
            "); the log directory is made only after that";
      fix = "give a receiver that answers";
    }
  } else if (!w.log_opening) {
    why = "the run ended before the float opened its log";
    fix = "give a longer --duration";
  } else if (w.mkdir_result == 8) {  // FR_EXIST
    why = "the log directory " + w.mkdir_failed_dir + " already exists on " + img +
          " (an earlier run with the same --utc made it)";
    // A snapshot is a copy of the image, directory and all: it helps only
    // the runs after this one.
    fix = o.snapshot ? "give another --utc, or use a fresh card"
                     : "give another --utc, or use a fresh card; with --snapshot a run leaves the image as it was";
  } else if (w.mkdir_result == 7 && log.root_entries > 0 && log.root_room < 3) {  // FR_DENIED; a run's name takes 3
    why = "the card refused the log directory " + w.mkdir_failed_dir + " (FRESULT 7): its root directory is full (" +
          std::to_string(log.root_taken) + " of its " + std::to_string(log.root_entries) +
          " entries taken; a log directory's name needs 3 in one sector)";
    fix = "use a fresh card, or move the earlier runs' directories off this one";
  } else if (w.mkdir_result >= 0) {
    why = "the card refused the log directory " + w.mkdir_failed_dir + " (FRESULT " +
          std::to_string(w.mkdir_result) + ")";
    // A copy of the same card would refuse it the same way.
    fix = "use a fresh card";
    if (!c.card_faults.empty()) {
      why += " after " + c.card_faults;
      fix = fault_fix;
    }
  } else {
    why = "the float made no log directory on " + on;
    fix = o.snapshot ? "use a fresh card, or give another --utc" : "use a fresh card, add --snapshot, or give another --utc";
  }
  return "float-sim: no log written: " + why + "\nfloat-sim: " + fix + "\n";
}

}  // namespace floatsim
