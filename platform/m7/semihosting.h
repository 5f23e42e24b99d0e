// The debug channel to the host: Arm semihosting calls, which the emulator
// (or a debug probe) serves. The board's console, its card image and the end
// of the program go through here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace semihosting {

enum Op : uint32_t {
  kOpen = 0x01,
  kClose = 0x02,
  kWrite = 0x05,
  kRead = 0x06,
  kSeek = 0x0A,
  kFlen = 0x0C,
  kGetCmdline = 0x15,
  kExitExtended = 0x20,
};

// Open modes of SYS_OPEN, as fopen's: "rb" and "r+b".
constexpr uint32_t kModeReadBinary = 1;
constexpr uint32_t kModeUpdateBinary = 3;
constexpr uint32_t kModeWrite = 4;   // on ":tt": the host's standard output
constexpr uint32_t kModeAppend = 8;  // on ":tt": the host's standard error

inline int32_t call(uint32_t op, const void* arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return static_cast<int32_t>(r0);
}

int32_t open(const char* path, uint32_t mode);
// Bytes not written or read: 0 when the whole transfer went through.
int32_t write(int32_t handle, const void* data, size_t len);
int32_t read(int32_t handle, void* data, size_t len);
int32_t seek(int32_t handle, uint32_t offset);
int32_t length(int32_t handle);
// The command line that the emulator was given for the program; false when
// there is none.
bool commandLine(char* buffer, size_t size);
[[noreturn]] void exit(int status);

// The host's standard output and standard error.
int32_t console();
int32_t errorConsole();

}  // namespace semihosting
