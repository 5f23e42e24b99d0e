// What the card holds, read through the project's own FAT file system from
// the image (never from the console): the log directories before the run,
// and after it the log the run wrote and its records.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "event_log.h"
#include "options.h"
#include "sim/core/mcu.h"

namespace floatsim {

struct CardListing {
  bool mounted = false;
  int mount_result = 0;            // FRESULT of the mount
  std::set<std::string> root_dirs;  // directories in the root, by name
  std::string last_dir;             // the newest: the last one in the root's entry order
};

struct RunLog {
  bool mounted = false;
  int mount_result = 0;
  std::string dir;   // "/2021Mar05T142230", empty when the run made none
  std::string file;  // "MXQ001.000", empty when the directory holds none
  std::uint64_t records = 0;  // whole lines after the header
  // A FAT12/16 root has a fixed number of entries: how many, how many are
  // taken, and the longest free run within one sector (an entry set never
  // crosses a sector). root_entries is 0 on FAT32, whose root grows.
  unsigned root_entries = 0, root_taken = 0, root_room = 0;
};

// Reads the image behind fd (read-only). Call only while the firmware does
// not run: before its first instruction or after its last; the file
// system's drive is borrowed and given back as it was found.
CardListing list_card(int fd);
// The log this run wrote: the newest root directory that was not there
// before the run, and the log file in it.
RunLog find_run_log(int fd, const CardListing& before);

// How the run ended, as far as the words on the log care.
struct RunEnd {
  sim::Nanos at = 0;        // virtual time
  bool card_power_lost = false;  // --power-cut-after-writes struck
};

// The end-of-run words on the log: where it went and how many records it
// holds, or why there is none and what to do about it. Each hint fits the
// run it ends: a power cut or a card fault that the run asked for is named
// as the cause, and --snapshot is not offered to a run that has it.
std::string log_report(const Options& o, const RunWatch& watch, const RunLog& log, const RunEnd& end);
// The same, for the run ending now on the simulated board.
std::string log_report(const Options& o, const RunWatch& watch, const RunLog& log);

}  // namespace floatsim
