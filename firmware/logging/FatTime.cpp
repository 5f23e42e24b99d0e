// The file system's time hook: files and directories on the card carry the
// RTC's time, so a PC shows when the float wrote them.
#include "MCURealTimeClock.h"
#include "ff.h"

extern "C" DWORD get_fattime(void) { return mcuRealTimeClock::getInstance().fatTime(); }
