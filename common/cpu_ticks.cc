/*
 * Ticks are steady-clock nanoseconds since that clock's epoch, so a millisecond is always one
 * million ticks.
 */
#include "common/cpu_ticks.h"

#include <chrono>

namespace gate {

uint64_t CpuTicks() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t CpuTicksPerMillisecond() { return 1'000'000; }

}  // namespace gate
