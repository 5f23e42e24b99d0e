// Runs on the emulated board from reset: prints what the start-up code must
// have done and returns 3, which must come back as the emulator's status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"

namespace {
int order[3];
int constructed = 0;
struct Recorder {
  explicit Recorder(int id) { order[constructed++] = id; }
};
Recorder first(1);
Recorder second(2);
int initialised = 0x1234;  // .data
int zeroed;                // .bss
volatile float scale = 2.5f;
}  // namespace

int main() {
  std::printf("constructors %d %d of %d\n", order[0], order[1], constructed);
  std::printf("data %x bss %d\n", initialised, zeroed);
  char text[32];
  std::snprintf(text, sizeof text, "%6.2f", static_cast<double>(scale * 4.1f));
  std::printf("float [%s]\n", text);
  // The heap grows to the stack reservation and then refuses.
  size_t total = 0;
  while (void* p = std::malloc(1024)) {
    std::memset(p, 0xEE, 1024);
    total += 1024;
  }
  std::printf("heap refused after %u KB\n", static_cast<unsigned>(total / 1024));
  std::printf("stack used %u\n", static_cast<unsigned>(board::stackHighWater() > 0));
  return 3;
}
