#pragma once
// The power-loss runner: any file-system scenario (a function over the
// mounted volume) is run once to count its sector writes, then again from the
// same card with the power cut after write 1, 2, 3, ... up to the last. After
// each cut the card is mounted afresh and judged:
//   - it mounts and its whole tree reads;
//   - every path holds what the scenario's Expect allows: what it had
//     committed (close or sync returned FR_OK), or what the operation under
//     way may leave; every other path is as it was before, byte for byte,
//     and nothing else appears;
//   - fsck.fat -n reports only what an interrupted FAT or FSInfo update may
//     leave, and its repair (fsck.fat -a) keeps every committed byte;
//   - the rebooted board's next work (the case's recovery) succeeds and
//     damages nothing; with branches, the power is also cut after each write
//     of that recovery and the card judged again.
// A cut stops the scenario where it stands: the medium's cut hook throws
// card::PowerLost, as the dead board would stop, so a scenario needs no check
// of its own after each call.
//
// One line gives a new scenario this coverage:
//   TEST(PowerLoss, MyScenario) { powerloss::sweep_each(powerloss::kFat12, {my_scenario}); }
// The runner counts writes as the medium does (card::PowerCut): each sector
// of a multi-sector write on its own.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fat_test_util.h"

namespace fattest::powerloss {

// What the card must show, kept by the scenario as it goes. Paths are
// absolute, with the names f_readdir gives ("/2021Mar05T142233/MXQ001.000").
class Expect {
 public:
  // Committed: the scenario's calls on path returned FR_OK and are on the card.
  void file(const std::string& path, const std::string& text);
  void dir(const std::string& path);
  void gone(const std::string& path);
  // An operation under way on path: until the next commit of that path a cut
  // may also leave it as said here.
  // Appending `more` (by writes or by an append-mode open that may create
  // the file): what was committed, followed by a part of everything appended
  // since the last commit.
  void appending(const std::string& path, const std::string& more);
  // Creating or replacing the file with `text`: any part of text from its
  // beginning (an empty file included).
  void writing(const std::string& path, const std::string& text);
  void removing(const std::string& path);
  void making_dir(const std::string& path);

  // What the runner observes of a path: a directory or a file's text.
  struct Node {
    bool dir = false;
    std::string text;
  };
  using Tree = std::map<std::string, Node>;
  // Everything in tree, committed.
  static Expect of(const Tree& tree);
  // Why tree is not allowed, one line per path; empty when it is.
  std::string judge(const Tree& tree) const;
  // The committed text of a file (empty when none).
  std::string text(const std::string& path) const;

 private:
  struct Allowed {
    enum Kind { kAbsent, kFile, kDir } kind = kAbsent;
    std::string must, may;  // kFile: the text starts with must and is a prefix of may
  };
  struct State {
    Allowed committed;
    std::vector<Allowed> pending;
  };
  static bool fits(const Allowed& a, const Node* n);
  static std::string show(const Allowed& a);
  std::map<std::string, State> paths_;
};

// A scenario: its calls go to the volume mounted at "0:/", current
// directory the root.
using Scenario = std::function<void(Expect&)>;

struct Volume {
  const char* name;
  card::FatType type;
  uint32_t sectors;
  uint8_t sectors_per_cluster;
  std::vector<card::RootFile> files;  // in the root when formatted
};
extern const Volume kFat12, kFat16, kFat32;
inline void PrintTo(const Volume& v, std::ostream* os) { *os << v.name; }

struct Case {
  Scenario scenario;
  // Builds the card as it stands before the scenario (no cut), after the
  // volume's files.
  Scenario setup = nullptr;
  // What the rebooted board does next on the cut card; by default a new
  // directory with a file of three clusters in it.
  Scenario recovery = nullptr;
};

struct Options {
  bool fsck = true;
  // Cut the recovery after each of its writes too, for every n-th cut of the
  // scenario (0: never, 1: every cut).
  uint64_t branch_every = 1;
  // fsck.fat on the images those cuts leave as well: ten times the runs of
  // fsck.fat, so only in the long run.
  bool fsck_branches = false;
  // fsck.fat on every image, not once per distinct state of the sectors it
  // reads (the FATs, the directories).
  bool fsck_every_image = false;
};

struct Report {
  uint64_t writes = 0;        // the scenario's sector writes, uncut
  uint64_t cuts = 0;          // cut points judged
  uint64_t fsck_images = 0;   // cut images fsck.fat judged
  uint64_t with_findings = 0; // of those, with (allowed) findings
  uint64_t branches = 0;      // cuts inside a recovery judged
};

// Sweeps the case over the volume; every failure is a test failure naming
// the cut. FATFS_POWERLOSS=long in the environment (tests/fatfs/powerloss-long.sh)
// cuts every recovery and has fsck.fat judge every image, each one whole.
Report sweep(const Volume& v, const Case& c, Options o = {});
// The same on v, and in the long run on all three FAT types.
void sweep_each(const Volume& v, const Case& c, Options o = {});

}  // namespace fattest::powerloss
