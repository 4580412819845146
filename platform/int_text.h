#pragma once

// Integers written as text, read by the rules the system's programs use for
// every "text as an integer" (profile values, table fields set from texts):
// leading spaces, an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x" or "0x" (either case). Nothing may follow the digits. A
// decimal value outside the type's range is not an integer; a hexadecimal one
// may use every bit ("$FFFFFFFF" is -1 as a 32-bit integer).
// Pure functions; callable from any thread.

#include <cstdint>
#include <string_view>

namespace gate {

bool ParseInt32Text(std::string_view text, int32_t* out);
bool ParseInt64Text(std::string_view text, int64_t* out);

// The value, or `default_value` when the text is not an integer.
int32_t Int32TextOr(std::string_view text, int32_t default_value);
int64_t Int64TextOr(std::string_view text, int64_t default_value);

}  // namespace gate
