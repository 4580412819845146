#pragma once

// A fine-grained tick count for measuring intervals (the JSON command
// server's registry expiry). The ticks come from the monotonic clock, not from
// the processor's time-stamp counter, so they never jump with the wall clock
// and have the same rate on every core; CpuTicksPerMillisecond gives that
// rate, so no calibration is needed. Callable from any thread.

#include <cstdint>

namespace gate {

uint64_t CpuTicks();
uint64_t CpuTicksPerMillisecond();

}  // namespace gate
