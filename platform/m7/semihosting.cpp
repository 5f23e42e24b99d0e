/*
 * Each call packs its arguments into an array of 32-bit words and passes that array's address to
 * the inline breakpoint call. The host's reply comes back as the return value. The two console
 * handles are opened on first use and then kept.
 */
#include "semihosting.h"

#include <cstring>

namespace semihosting {

int32_t open(const char* path, uint32_t mode) {
  // The host gets the name's length here, so the path is passed with its length rather than read
  // up to a terminator.
  const uint32_t args[3] = {reinterpret_cast<uint32_t>(path), mode, static_cast<uint32_t>(std::strlen(path))};
  return call(kOpen, args);
}

int32_t write(int32_t handle, const void* data, size_t len) {
  const uint32_t args[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(data), len};
  return call(kWrite, args);
}

int32_t read(int32_t handle, void* data, size_t len) {
  const uint32_t args[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(data), len};
  return call(kRead, args);
}

int32_t seek(int32_t handle, uint32_t offset) {
  const uint32_t args[2] = {static_cast<uint32_t>(handle), offset};
  return call(kSeek, args);
}

int32_t length(int32_t handle) {
  const uint32_t args[1] = {static_cast<uint32_t>(handle)};
  return call(kFlen, args);
}

bool commandLine(char* buffer, size_t size) {
  uint32_t args[2] = {reinterpret_cast<uint32_t>(buffer), size};
  return call(kGetCmdline, args) == 0;
}

void exit(int status) {
  // ADP_Stopped_ApplicationExit with the status: the emulator ends with it.
  const uint32_t args[2] = {0x20026U, static_cast<uint32_t>(status)};
  // The call is repeated so that exit never returns, even if the host resumes the program.
  for (;;) call(kExitExtended, args);
}

int32_t console() {
  static int32_t handle = -1;
  // A failed open leaves the handle at -1, so the next call tries again.
  if (handle < 0) handle = open(":tt", kModeWrite);
  return handle;
}

int32_t errorConsole() {
  static int32_t handle = -1;
  if (handle < 0) handle = open(":tt", kModeAppend);
  return handle;
}

}  // namespace semihosting
