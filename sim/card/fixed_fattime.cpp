// The time hook for programs that use the file system without the firmware
// (host tools, file-system tests): a fixed stamp, 2000-01-01 00:00:00, so
// their images are the same on every run. Alone in its file so that a
// program that links the firmware's own hook never pulls this one in.
#include "ff.h"

extern "C" DWORD get_fattime(void) { return (DWORD{2000 - 1980} << 25) | (DWORD{1} << 21) | (DWORD{1} << 16); }
