#pragma once

// Number texts of table values that only tables use. Texts of numbers with a
// fraction are platform/float_text.h, integer texts platform/int_text.h.
// Pure functions; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace gate {

// At least four uppercase hexadecimal digits of the 32-bit pattern
// (10 -> "000A", -1 -> "FFFFFFFF").
std::string HexAtLeast4(int32_t v);

// The value truncated toward zero; NaN gives 0 and values beyond the 64-bit
// range the nearest end of it.
int64_t TruncToInt64(double v);

}  // namespace gate
