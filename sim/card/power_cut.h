#pragma once
// A power cut, described once for every medium: the RAM disk under the
// file-system tests and the simulated SD card (and so float-sim's
// --power-cut-after-writes) count the same writes and lose the same ones.
#include <cstdint>

namespace card {

// Where the power fails, in sector writes counted from the moment the cut is
// set. Every sector of a multi-sector write counts on its own, so a cut can
// fall between two sectors of one write command, as on a card that is
// programming them one by one.
struct PowerCut {
  // Sectors 1 to after_writes reach the medium; the next one and every later
  // one never do. 0: no cut.
  std::uint64_t after_writes = 0;
};

inline bool operator==(const PowerCut& a, const PowerCut& b) { return a.after_writes == b.after_writes; }
inline bool operator!=(const PowerCut& a, const PowerCut& b) { return !(a == b); }

// What a medium keeps to carry out a PowerCut.
class PowerSwitch {
 public:
  // Arms the cut, counting from now, with the power on.
  void arm(const PowerCut& c) {
    cut_ = c;
    written_ = 0;
    lost_ = false;
  }
  // Asked once for each sector about to reach the medium: false when the
  // power is gone. The call that turns the power off sets *struck, so the
  // medium can tell the moment of the cut once.
  bool admit(bool* struck = nullptr) {
    if (struck) *struck = false;
    if (lost_) return false;
    if (cut_.after_writes != 0 && written_ >= cut_.after_writes) {
      lost_ = true;
      if (struck) *struck = true;
      return false;
    }
    ++written_;
    return true;
  }
  bool lost() const { return lost_; }
  // Sectors that reached the medium since the cut was armed.
  std::uint64_t written() const { return written_; }
  // Power back: later writes reach the medium; the cut is spent.
  void restore() { arm(PowerCut{}); }
  // Its fields for a board that saves or compares its state; a template, so
  // that a medium outside the simulator needs no more than this header.
  template <class Fields>
  void describe(Fields& f) {
    f("cut_after_writes", cut_.after_writes);
    f("written", written_);
    f("lost", lost_);
  }

 private:
  PowerCut cut_;
  std::uint64_t written_ = 0;
  bool lost_ = false;
};

// What a medium's cut hook throws to stop, at the moment of the cut, the
// program that was writing (a test's scenario, as the dead board would stop).
struct PowerLost {};

}  // namespace card
