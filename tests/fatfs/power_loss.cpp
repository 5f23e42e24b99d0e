/*
 * Sweeps a power cut across every write of a scenario on a simulated card. The scenario first runs
 * uncut on a copy of a freshly formatted card, which counts its sector writes and records where
 * they went. Then, for each count n, a fresh copy is cut after n writes. Each cut card must mount,
 * and its tree is read and checked by Expect: every path must hold its committed state or one the
 * scenario declared pending. fsck.fat may report only what an interrupted update may leave, and a
 * recovery scenario must then work on the card, optionally cut in turn at each of its own writes.
 * Every step works on whichever card `card::attach` last set, so each disk is attached before it
 * is mounted or judged.
 */
#include "power_loss.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "sim/card/power_cut.h"

namespace fattest::powerloss {

// Each volume is a small card of one FAT type carrying a config.txt; `sweep_each` uses all three
// in a long run.
const Volume kFat12{"Fat12", card::FatType::Fat12, 4000, 4, {{"config.txt", "mission=sweep\r\n"}}};
const Volume kFat16{"Fat16", card::FatType::Fat16, 12000, 1, {{"config.txt", "mission=sweep\r\n"}}};
const Volume kFat32{"Fat32", card::FatType::Fat32, 70000, 1, {{"config.txt", "mission=sweep\r\n"}}};

// ---------------------------------------------------------------- Expect

void Expect::file(const std::string& path, const std::string& text) {
  // The path must then hold exactly `text`; assigning a whole State also drops any pending
  // alternatives declared earlier.
  paths_[path] = State{Allowed{Allowed::kFile, text, text}, {}};
}

void Expect::dir(const std::string& path) { paths_[path] = State{Allowed{Allowed::kDir, {}, {}}, {}}; }

// State{} is the same default that `judge` applies to paths found on the card but never declared.
void Expect::gone(const std::string& path) { paths_[path] = State{}; }

// Widens the first pending file alternative if there is one. Otherwise it adds one whose text runs
// from the committed text to the committed text plus `more`. Example: committed "ab", appending
// "cd" allows "ab", "abc" or "abcd".
void Expect::appending(const std::string& path, const std::string& more) {
  State& s = paths_[path];
  for (Allowed& a : s.pending)
    if (a.kind == Allowed::kFile) {
      a.may += more;
      return;
    }
  if (s.committed.kind == Allowed::kFile) {
    s.pending.push_back(Allowed{Allowed::kFile, s.committed.must, s.committed.may + more});
  } else {
    s.pending.push_back(Allowed{Allowed::kFile, "", more});
  }
}

// A file written from nothing may be found holding any prefix of `text`, the empty one included.
void Expect::writing(const std::string& path, const std::string& text) {
  paths_[path].pending.push_back(Allowed{Allowed::kFile, "", text});
}

void Expect::removing(const std::string& path) { paths_[path].pending.push_back(Allowed{}); }

void Expect::making_dir(const std::string& path) {
  paths_[path].pending.push_back(Allowed{Allowed::kDir, {}, {}});
}

// Snapshot of a tree read from a card: every path in it is committed exactly as found, with
// nothing pending.
Expect Expect::of(const Tree& tree) {
  Expect e;
  for (const auto& [path, node] : tree) {
    if (node.dir)
      e.dir(path);
    else
      e.file(path, node.text);
  }
  return e;
}

std::string Expect::text(const std::string& path) const {
  auto it = paths_.find(path);
  return it == paths_.end() ? std::string() : it->second.committed.must;
}

// A file fits when its text is a prefix of `may` no shorter than `must`. Example with must "ab"
// and may "abcd": "abc" fits, "a" is too short, and "abx" fails the compare.
bool Expect::fits(const Allowed& a, const Node* n) {
  switch (a.kind) {
    case Allowed::kAbsent:
      return n == nullptr;
    case Allowed::kDir:
      return n != nullptr && n->dir;
    case Allowed::kFile:
      return n != nullptr && !n->dir && n->text.size() >= a.must.size() && n->text.size() <= a.may.size() &&
             a.may.compare(0, n->text.size(), n->text) == 0;
  }
  return false;
}

std::string Expect::show(const Allowed& a) {
  switch (a.kind) {
    case Allowed::kAbsent:
      return "absent";
    case Allowed::kDir:
      return "a directory";
    case Allowed::kFile:
      if (a.must == a.may) return "a file of " + std::to_string(a.must.size()) + " bytes";
      return "a file of " + std::to_string(a.must.size()) + " to " + std::to_string(a.may.size()) +
             " bytes of its text";
  }
  return {};
}

// Declared paths are checked first; then every path on the card that was not declared is checked
// against State{}. The result is empty when everything fits, otherwise one line per misfit naming
// what was found and each allowed state.
std::string Expect::judge(const Tree& tree) const {
  std::string why;
  std::set<std::string> seen;
  auto check = [&](const std::string& path, const State& s) {
    auto it = tree.find(path);
    const Node* n = it == tree.end() ? nullptr : &it->second;
    if (fits(s.committed, n)) return;
    for (const Allowed& a : s.pending)
      if (fits(a, n)) return;
    why += "  " + path + ": found " +
           (n == nullptr ? std::string("nothing")
                         : n->dir ? std::string("a directory") : "a file of " + std::to_string(n->text.size()) + " bytes");
    why += "; allowed: " + show(s.committed);
    for (const Allowed& a : s.pending) why += ", or " + show(a);
    why += "\n";
  };
  for (const auto& [path, s] : paths_) {
    seen.insert(path);
    check(path, s);
  }
  for (const auto& [path, n] : tree)
    if (!seen.count(path)) check(path, State{});
  return why;
}

namespace {

// ---------------------------------------------------------------- the card's tree

// Reads every directory and file under dir; an error text when something
// does not read.
std::string walk(const std::string& dir, Expect::Tree& tree) {
  // Names are collected and the directory closed before recursing, so nested walks do not keep
  // their parents' DIR objects open. The root is passed as "" so that children become "/name". The
  // first error ends the whole walk and leaves `tree` partly filled.
  std::vector<std::pair<std::string, bool>> names;
  DIR d;
  FRESULT r = f_opendir(&d, dir.empty() ? "/" : dir.c_str());
  if (r != FR_OK) return "f_opendir(" + dir + "/) gave " + std::to_string(r);
  static FILINFO fi;
  while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) names.emplace_back(fi.fname, (fi.fattrib & AM_DIR) != 0);
  f_closedir(&d);
  if (r != FR_OK) return "f_readdir(" + dir + "/) gave " + std::to_string(r);
  for (const auto& [name, is_dir] : names) {
    const std::string path = dir + "/" + name;
    Expect::Node& n = tree[path];
    n.dir = is_dir;
    if (is_dir) {
      std::string e = walk(path, tree);
      if (!e.empty()) return e;
    } else if ((r = read_file(path.c_str(), &n.text)) != FR_OK) {
      return "reading " + path + " gave " + std::to_string(r);
    }
  }
  return {};
}

// The card attached now, mounted afresh as after a reset.
class Mounted {
 public:
  // Option 0 defers the mount, so constructing this touches no sector; `read` forces the real
  // mount. The destructor unmounts in every case.
  Mounted() { mounted_ = f_mount(&fs_, "0:/", 0) == FR_OK; }
  ~Mounted() { f_mount(nullptr, "", 0); }
  bool ok() const { return mounted_; }
  // Mounts for real and reads the whole tree.
  std::string read(Expect::Tree& tree) {
    if (!mounted_) return "f_mount failed";
    DWORD nfree;
    FATFS* fs;
    // f_getfree needs the FAT, so a volume that cannot be mounted is reported here rather than by
    // a later open.
    FRESULT r = f_getfree("", &nfree, &fs);
    if (r != FR_OK) return "the volume does not mount: f_getfree gave " + std::to_string(r);
    return walk("", tree);
  }
  FATFS& fs() { return fs_; }

 private:
  FATFS fs_{};
  bool mounted_ = false;
};

// Keeps where each write call of the uncut run began, to name a cut point.
class TracingDisk : public card::RamDisk {
 public:
  explicit TracingDisk(const card::RamDisk& d) : RamDisk(d) {}
  bool write(uint32_t sector, const uint8_t* buf, uint32_t count) override {
    // `writes` is read before the base write runs, so `first` is the number of sector writes that
    // came before this call.
    calls.push_back({writes, sector, count});
    return RamDisk::write(sector, buf, count);
  }
  struct Call {
    uint64_t first;  // writes before it
    uint32_t sector, count;
  };
  std::vector<Call> calls;
};

// n counts sector writes. If it falls strictly inside a multi-sector call, the position inside
// that call is named: a call with first 10 and count 4 turns n = 12 into "sector 2 of the 4-sector
// write". If n equals a call's start, the cut came before that call.
std::string cut_name(uint64_t n, uint64_t total, const std::vector<TracingDisk::Call>& calls) {
  std::string s = "cut after write " + std::to_string(n) + " of " + std::to_string(total);
  for (const auto& c : calls)
    if (n > c.first && n < c.first + c.count)
      return s + " (sector " + std::to_string(n - c.first) + " of the " + std::to_string(c.count) +
             "-sector write at " + std::to_string(c.sector) + ")";
  for (const auto& c : calls)
    if (c.first == n) return s + " (before the write at sector " + std::to_string(c.sector) + ")";
  return s;
}

// ---------------------------------------------------------------- fsck.fat

// Glob-like match: '#' is a run of digits, '*' anything.
bool like(const char* s, const char* p) {
  for (; *p; p++) {
    if (*p == '*') {
      for (const char* t = s;; t++) {
        if (like(t, p + 1)) return true;
        if (!*t) return false;
      }
    }
    if (*p == '#') {
      if (!(*s >= '0' && *s <= '9')) return false;
      while (*s >= '0' && *s <= '9') s++;
      continue;
    }
    if (*s++ != *p) return false;
  }
  return *s == 0;
}

// What an interrupted FAT or FSInfo update may leave, as fsck.fat words it.
bool allowed_finding(std::string l) {
  while (!l.empty() && (l[0] == ' ' || l[0] == '\t')) l.erase(0, 1);
  // Each pattern is matched against the whole trimmed line, so a line with extra text before or
  // after is not allowed.
  static const char* const ok[] = {
      "/*",  // the path a following remark is about
      "File size is # bytes, cluster chain length is > # bytes.",
      "Truncating file to # bytes.",
      "FATs differ but appear to be intact.",
      "Using first FAT.",
      "Free cluster summary wrong (# vs. really #)",
      "Auto-correcting.",
      "Leaving it.",
      "Leaving it",
      "Reclaimed # unused cluster* (# bytes*).",
      "Leaving filesystem unchanged.",
      "Performing changes.",
      "Contains a free cluster (#). Assuming EOF.",
  };
  for (const char* p : ok)
    if (like(l.c_str(), p)) return true;
  return false;
}

// fsck.fat's report on an image, started without a shell (it runs once per
// cut image judged, so the shell's start-up would be half the cost).
std::string fsck_report(const std::string& mode, const std::string& image) {
  // The child gets the pipe as both stdout and stderr and closes its own copies of both ends. If
  // the spawn fails there is no child to wait for, and a note is appended to the output.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::string m = mode, img = image, prog = "fsck.fat";
  char* argv[] = {prog.data(), m.data(), img.data(), nullptr};
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, "fsck.fat", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must close its write end, or read would never see end of file once the child exits.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  if (e == 0) waitpid(pid, &st, 0);
  if (e != 0 || !WIFEXITED(st)) out += "\nfsck.fat did not run\n";
  return out;
}

// What fsck.fat found to report: every line beyond its banner and summary.
std::vector<std::string> findings_of(const std::string& report) {
  // Drops the banner line, blank lines and the "N files, M/T clusters" summary line; whatever
  // remains is a finding.
  std::vector<std::string> v;
  for (const auto& l : lines(report)) {
    if (l.rfind("fsck.fat ", 0) == 0 || l.empty()) continue;
    if (l.find(" files, ") != std::string::npos && l.find(" clusters") != std::string::npos) continue;
    v.push_back(l);
  }
  return v;
}

// The FAT entry of cluster c, read from the medium.
uint32_t fat_entry(const card::RamDisk& d, const FATFS& fs, uint32_t c) {
  // Two sectors are read so that an entry straddling a sector boundary comes out whole. Example
  // for FAT12 cluster 5: off = 7, the 16 bits at bytes 7 and 8 are read, and the odd cluster takes
  // the top 12 bits. FAT32 entries drop their top four bits.
  uint8_t b[1024];
  const uint32_t off = fs.fs_type == FS_FAT12 ? c + c / 2 : fs.fs_type == FS_FAT16 ? c * 2 : c * 4;
  d.peek(static_cast<uint32_t>(fs.fatbase + off / 512), b);
  d.peek(static_cast<uint32_t>(fs.fatbase + off / 512 + 1), b + 512);
  const uint8_t* p = b + off % 512;
  if (fs.fs_type == FS_FAT12) {
    const uint32_t v = p[0] | p[1] << 8;
    return (c & 1) ? v >> 4 : v & 0xFFF;
  }
  if (fs.fs_type == FS_FAT16) return p[0] | p[1] << 8;
  return (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) & 0x0FFFFFFF;
}

// What fsck.fat reads of a card: the sectors before the data area and every
// directory's clusters (file data it never looks at). Equal keys, equal
// verdicts, so each metadata state is judged once; kept as a hash, as a
// FAT32 card's FATs alone are half a megabyte.
size_t metadata_key(const card::RamDisk& d, const FATFS& fs, const std::vector<uint32_t>& dir_clusters) {
  std::string key;
  uint8_t b[512];
  // Everything before the data area is included: the boot sector, FSInfo, both FATs and, on
  // FAT12/16, the fixed root.
  for (uint32_t s = 0; s < fs.database; s++) {
    d.peek(s, b);
    key.append(reinterpret_cast<const char*>(b), 512);
  }
  std::set<uint32_t> done;
  for (uint32_t c : dir_clusters) {
    // A chain walk stops at a cluster number out of range, after n_fatent steps, or on meeting a
    // cluster already hashed, so looped or shared chains end.
    for (uint32_t steps = 0; c >= 2 && c < fs.n_fatent && steps < fs.n_fatent && done.insert(c).second; steps++) {
      for (uint32_t i = 0; i < fs.csize; i++) {
        d.peek(static_cast<uint32_t>(fs.database + (c - 2) * fs.csize + i), b);
        key.append(reinterpret_cast<const char*>(b), 512);
      }
      c = fat_entry(d, fs, c);
    }
  }
  return std::hash<std::string>{}(key);
}

// The start clusters of every directory in the tree (the FAT32 root's too).
std::vector<uint32_t> dir_clusters(const FATFS& fs, const Expect::Tree& tree) {
  std::vector<uint32_t> v;
  // Only the FAT32 root is a cluster chain; the FAT12/16 root lies before the data area and is
  // already in the key. `dirbase` holds the root's start cluster here.
  if (fs.fs_type == FS_FAT32) v.push_back(static_cast<uint32_t>(fs.dirbase));
  for (const auto& [path, n] : tree) {
    if (!n.dir) continue;
    DIR d;
    if (f_opendir(&d, path.c_str()) != FR_OK) continue;
    v.push_back(d.obj.sclust);
    f_closedir(&d);
  }
  return v;
}

// Set FATFS_POWERLOSS=long to branch at every cut, run fsck.fat on every image and sweep all three
// volumes.
bool long_run() {
  const char* e = std::getenv("FATFS_POWERLOSS");
  return e != nullptr && std::string(e) == "long";
}

// ---------------------------------------------------------------- the sweep

class Sweep {
 public:
  Sweep(const Volume& v, const Case& c, const Options& o) : v_(v), c_(c), o_(o), base_(v.sectors) {
    if (long_run()) {
      o_.branch_every = 1;
      o_.fsck_branches = true;
      o_.fsck_every_image = true;
    }
  }

  // The driver is linked only when none is attached yet, as the library holds a single driver
  // slot. Cuts run for n = 1 up to writes - 1, so a 5-write scenario gets 4 cuts. The loop stops
  // at the first failure.
  Report run() {
    card::FormatOptions fo;
    fo.type = v_.type;
    fo.sectors_per_cluster = v_.sectors_per_cluster;
    std::string err;
    if (!card::format(base_, fo, v_.files, &err)) {
      ADD_FAILURE() << v_.name << ": format: " << err;
      return r_;
    }
    if (FATFS_GetAttachedDriversNbr() == 0) {
      char path[4];
      if (FATFS_LinkDriver(card::host_driver(), path) != 0) {
        ADD_FAILURE() << "FATFS_LinkDriver";
        return r_;
      }
    }
    img_ = temp_path(std::string(v_.name) + ".img");
    uncut();
    if (!::testing::Test::HasFailure())
      for (uint64_t n = 1; n < r_.writes; n++) {
        cut(n);
        if (::testing::Test::HasFailure()) break;
      }
    std::remove(img_.c_str());
    // Detaches the card so that no later test mounts a disk of this sweep.
    card::attach(nullptr);
    std::printf("%s: %llu writes, %llu cut points, fsck.fat on %llu images (%llu with allowed findings), "
                "%llu cuts inside a recovery\n",
                v_.name, static_cast<unsigned long long>(r_.writes), static_cast<unsigned long long>(r_.cuts),
                static_cast<unsigned long long>(r_.fsck_images), static_cast<unsigned long long>(r_.with_findings),
                static_cast<unsigned long long>(r_.branches));
    return r_;
  }

 private:
  // Runs s over disk mounted afresh, from what tree holds; false when the
  // power was cut on the way.
  static bool play(card::RamDisk& disk, const Scenario& s, Expect& e) {
    // A power cut surfaces as card::PowerLost thrown from the disk's on_power_cut handler. Mounted
    // unmounts on either path.
    card::attach(&disk);
    Mounted m;
    EXPECT_TRUE(m.ok());
    try {
      s(e);
    } catch (const card::PowerLost&) {
      return false;
    }
    return true;
  }

  // Each step is declared pending before it runs and committed once it returns. A cut inside the
  // mkdir or inside the 6144-byte write, which spans several clusters on every volume here, is
  // therefore judged fairly.
  static void recovery_default(Expect& e) {
    e.making_dir("/AFTERCUT");
    ASSERT_EQ(f_mkdir("/AFTERCUT"), FR_OK);
    e.dir("/AFTERCUT");
    std::string t;
    for (int i = 0; i < 3 * 512 * 4; i++) t += static_cast<char>('A' + i % 23);
    e.writing("/AFTERCUT/NEXT.BIN", t);
    ASSERT_EQ(write_file("/AFTERCUT/NEXT.BIN", t), FR_OK);
    e.file("/AFTERCUT/NEXT.BIN", t);
  }
  const Scenario& recovery() const {
    // Static, so the returned reference outlives the call.
    static const Scenario def = recovery_default;
    return c_.recovery ? c_.recovery : def;
  }

  // Reads the card attached now; fails the test with why it is not allowed.
  bool judge(const Expect& e, const std::string& where, Expect::Tree* out = nullptr,
             std::vector<uint32_t>* dirs = nullptr, FATFS* fs_out = nullptr, bool repaired = false) {
    // Reads whatever card is attached now, through a fresh mount.
    Mounted m;
    Expect::Tree tree;
    const std::string err = m.read(tree);
    if (!err.empty()) {
      ADD_FAILURE() << v_.name << ", " << where << ": " << err;
      return false;
    }
    // fsck.fat -a keeps lost chains as files of its own in the root.
    if (repaired)
      for (auto it = tree.begin(); it != tree.end();)
        it = like(it->first.c_str(), "/FSCK#.REC") ? tree.erase(it) : std::next(it);
    const std::string why = e.judge(tree);
    if (!why.empty()) {
      ADD_FAILURE() << v_.name << ", " << where << ":\n" << why;
      return false;
    }
    // Called while `m` is still mounted, because dir_clusters opens each directory through the
    // library.
    if (dirs) *dirs = dir_clusters(m.fs(), tree);
    if (fs_out) *fs_out = m.fs();
    if (out) *out = std::move(tree);
    return true;
  }

  // The PC's view: fsck.fat -n finds only what a cut may leave, and its
  // repair keeps what e allows. Once per distinct metadata state: images
  // that differ only in file data get the same findings and the same repair.
  void fsck(const card::RamDisk& disk, const FATFS& fs, const std::vector<uint32_t>& dirs, const Expect& e,
            const std::string& where) {
    if (!o_.fsck) return;
    // Keys already seen are skipped unless every image is wanted. A seen key means the same
    // metadata bytes, so fsck.fat would give the same findings.
    if (!o_.fsck_every_image && !seen_.insert(metadata_key(disk, fs, dirs)).second) return;
    r_.fsck_images++;
    ASSERT_TRUE(disk.save(img_));
    std::string report = fsck_report("-n", img_);
    const auto findings = findings_of(report);
    for (const auto& l : findings)
      ASSERT_TRUE(allowed_finding(l)) << v_.name << ", " << where << ": fsck.fat -n:\n" << report;
    if (findings.empty()) return;
    r_.with_findings++;
    // Repairs the image, checks that a second read-only pass is clean, then loads the repaired
    // image onto a new card and judges it, ignoring the FSCK####.REC files that the repair adds.
    fsck_report("-a", img_);
    report = fsck_report("-n", img_);
    EXPECT_TRUE(findings_of(report).empty()) << v_.name << ", " << where << " after repair:\n" << report;
    card::RamDisk repaired(v_.sectors);
    ASSERT_TRUE(repaired.load(img_));
    card::attach(&repaired);
    judge(e, where + ", after fsck.fat -a", nullptr, nullptr, nullptr, true);
  }

  // The scenario uncut: its writes counted and where they went, the end
  // state judged, and not one fsck.fat finding.
  void uncut() {
    // Setup runs on base_ itself under an Expect that is thrown away, so its writes become part of
    // the starting card and are never cut.
    if (c_.setup) {
      card::attach(&base_);
      Mounted m;
      Expect ignored;
      c_.setup(ignored);
      if (::testing::Test::HasFailure()) return;
    }
    card::attach(&base_);
    {
      Mounted m;
      ASSERT_TRUE(m.read(before_).empty()) << "the card before the scenario does not read";
    }
    // The scenario runs on a copy, so base_ stays the start of every cut.
    TracingDisk disk(base_);
    Expect e = Expect::of(before_);
    // The copy keeps base_'s write count, so counts and call starts are rebased to the scenario's
    // first write; `cut` then counts n on the same scale.
    const uint64_t w0 = disk.writes;
    ASSERT_TRUE(play(disk, c_.scenario, e));
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the scenario fails uncut";
    r_.writes = disk.writes - w0;
    calls_ = disk.calls;
    for (auto& call : calls_) call.first -= w0;
    card::attach(&disk);
    ASSERT_TRUE(judge(e, "uncut"));
    ASSERT_TRUE(disk.save(img_));
    const std::string report = fsck_report("-n", img_);
    EXPECT_TRUE(findings_of(report).empty()) << v_.name << ", uncut: fsck.fat -n:\n" << report;
  }

  void cut(uint64_t n) {
    const std::string where = cut_name(n, r_.writes, calls_);
    card::RamDisk disk = base_;
    // Each cut starts from a fresh copy of base_. If the scenario completes without being
    // interrupted, n was at or past its total writes.
    disk.update_faults([n](card::RamFaults& f) { f.power_cut.after_writes = n; });
    disk.on_power_cut = [] { throw card::PowerLost{}; };
    Expect e = Expect::of(before_);
    ASSERT_FALSE(play(disk, c_.scenario, e)) << v_.name << ", " << where << ": the power was not cut";
    // Power is restored and the handler cleared before judging, or the mount and reads that follow
    // would throw as well.
    disk.restore_power();
    disk.on_power_cut = nullptr;
    r_.cuts++;
    // The card exactly as the cut left it; fsck, the recovery and every branch start from this
    // copy.
    const card::RamDisk cut_card = disk;

    card::attach(&disk);
    Expect::Tree after;
    std::vector<uint32_t> dirs;
    FATFS fs{};
    if (!judge(e, where, &after, &dirs, &fs)) return;
    fsck(cut_card, fs, dirs, e, where);
    if (::testing::Test::HasFailure()) return;

    // The board comes back and works on.
    const Expect from = Expect::of(after);
    Expect next = from;
    card::RamDisk again = cut_card;
    const uint64_t w0 = again.writes;
    ASSERT_TRUE(play(again, recovery(), next));
    ASSERT_FALSE(::testing::Test::HasFailure()) << v_.name << ", " << where << ": the recovery fails";
    card::attach(&again);
    if (!judge(next, where + ", then the recovery")) return;
    const uint64_t m_total = again.writes - w0;

    // Branching runs only on every branch_every-th cut. Branch m replays the recovery from
    // cut_card, cut after its m-th write, and judges that from the same starting tree.
    if (o_.branch_every == 0 || n % o_.branch_every != 0) return;
    for (uint64_t m = 1; m < m_total; m++) {
      const std::string w2 = where + ", then the recovery cut after its write " + std::to_string(m);
      card::RamDisk d2 = cut_card;
      d2.update_faults([m](card::RamFaults& f) { f.power_cut.after_writes = m; });
      d2.on_power_cut = [] { throw card::PowerLost{}; };
      Expect e2 = from;
      ASSERT_FALSE(play(d2, recovery(), e2)) << v_.name << ", " << w2 << ": the power was not cut";
      d2.restore_power();
      d2.on_power_cut = nullptr;
      r_.branches++;
      card::attach(&d2);
      FATFS fs2{};
      std::vector<uint32_t> dirs2;
      if (!judge(e2, w2, nullptr, &dirs2, &fs2)) return;
      if (!o_.fsck_branches) continue;
      const card::RamDisk d2_card = d2;
      fsck(d2_card, fs2, dirs2, e2, w2);
      if (::testing::Test::HasFailure()) return;
    }
  }

  Volume v_;
  Case c_;
  Options o_;
  card::RamDisk base_;
  Expect::Tree before_;
  std::vector<TracingDisk::Call> calls_;
  // Metadata hashes already passed through fsck.fat during this sweep.
  std::set<size_t> seen_;
  std::string img_;
  Report r_;
};

}  // namespace

Report sweep(const Volume& v, const Case& c, Options o) { return Sweep(v, c, o).run(); }

// In a long run the given volume is ignored and the case runs on each of the three volumes in
// turn, stopping at the first one that fails.
void sweep_each(const Volume& v, const Case& c, Options o) {
  if (!long_run()) {
    sweep(v, c, o);
    return;
  }
  for (const Volume* each : {&kFat12, &kFat16, &kFat32}) {
    sweep(*each, c, o);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace fattest::powerloss
