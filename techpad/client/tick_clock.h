#pragma once

// The network thread's millisecond tick count: 32 bits, so it wraps after
// about 49.7 days, which the thread handles. The program uses the monotonic
// clock; tests inject one they move by hand (and then wake the thread).
// Callable from any thread.

#include <cstdint>

namespace gate {

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual uint32_t TickCount() = 0;
};

// Milliseconds of the monotonic clock (time since boot on Linux).
class SteadyTickClock : public TickClock {
 public:
  uint32_t TickCount() override;
};

}  // namespace gate
