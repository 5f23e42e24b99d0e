// The C library's system layer on this board: standard output and error go
// to the host's console, the heap grows from the end of .bss up to the stack
// reservation and fails cleanly there, and _exit ends the emulator with the
// program's status.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "board.h"
#include "semihosting.h"

extern "C" {
extern char __heap_start[], __stack_limit[];

namespace {
char* heapBreak = __heap_start;
char* heapPeak = __heap_start;
}  // namespace

void* _sbrk(ptrdiff_t increment) {
  char* const old = heapBreak;
  if (increment > __stack_limit - old || increment < __heap_start - old) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  heapBreak = old + increment;
  if (heapBreak > heapPeak) heapPeak = heapBreak;
  return old;
}

int _write(int fd, const char* data, int len) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  const int32_t h = fd == 1 ? semihosting::console() : semihosting::errorConsole();
  const int32_t left = semihosting::write(h, data, static_cast<size_t>(len));
  return len - left;
}

int _read(int, char*, int) { return 0; }
int _close(int) { return -1; }
int _lseek(int, int, int) { return 0; }
int _isatty(int fd) { return fd <= 2 ? 1 : 0; }
int _fstat(int, struct stat* st) {
  st->st_mode = S_IFCHR;
  return 0;
}
int _getpid(void) { return 1; }
int _kill(int, int) {
  errno = EINVAL;
  return -1;
}
void _exit(int status) { semihosting::exit(status); }
}  // extern "C"

namespace board {
uint32_t heapHighWater() { return static_cast<uint32_t>(heapPeak - __heap_start); }
}  // namespace board
