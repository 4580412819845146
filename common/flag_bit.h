#pragma once

// The bit test used wherever a flags byte of a table field or of a device
// record is examined: 1 when bit (number - 1) of the value is set, else 0;
// bit 1 is the lowest, and any number outside 1..8 gives 0.

#include <cstdint>

namespace gate {

constexpr int FlagBit(int64_t value, int number) {
  if (number < 1 || number > 8) return 0;
  return static_cast<int>((value >> (number - 1)) & 1);
}

}  // namespace gate
