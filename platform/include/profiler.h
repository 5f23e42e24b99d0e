#pragma once
// The development environment's instrumenting profiler. Nothing depends on
// it; on the host it does nothing.
extern "C" void InitializeInstrumentingProfiler(void);
