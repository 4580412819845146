/*
 * Takes the steady clock's milliseconds and keeps only their low 32 bits, so counts wrap.
 */
#include "techpad/client/tick_clock.h"

#include <chrono>

namespace gate {

uint32_t SteadyTickClock::TickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

}  // namespace gate
