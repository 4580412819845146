/*
 * Formats a 32-bit value as hexadecimal text and truncates a double to a 64-bit integer, clamping
 * at the ends of the range.
 */
#include "tables/value_text.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace gate {

std::string HexAtLeast4(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<uint32_t>(v));
  return buf;
}

int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact in a double, and at or beyond it the plain cast would be undefined, hence the
  // clamps.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace gate
