#pragma once

// Number texts of table values, by the rules of the station's programs on a
// host with Russian regional settings: the decimal separator is a comma, the
// general number format has up to 15 significant digits ("0,1", "1E20",
// "1,5E-7"), and integer texts follow platform/int_text.h.
// Pure functions; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace gate {

// The general format: fixed notation while the decimal exponent lies in
// -5..14, otherwise "mantissaEexponent"; trailing zeros dropped; "NAN",
// "INF", "-INF" for the special values.
std::string FormatGeneralNumber(double v);

// A decimal number with optional sign, fraction (after kDecimalSeparator) and
// exponent ("E" or "e", optional sign); spaces around it are allowed. False
// (and *out untouched) when the text is not one.
bool ParseNumberText(std::string_view text, double* out);

// At least four uppercase hexadecimal digits of the 32-bit pattern
// (10 -> "000A", -1 -> "FFFFFFFF").
std::string HexAtLeast4(int32_t v);

// The value truncated toward zero; NaN gives 0 and values beyond the 64-bit
// range the nearest end of it.
int64_t TruncToInt64(double v);

}  // namespace gate
