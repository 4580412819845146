#pragma once

// Numbers with a fraction as the system's texts, in the host's regional form.
// Linux has no such setting, so both programs use the usual Russian form,
// defined here once: a comma before the fraction ("1,5"), as the station's
// own texts have it.
//  - FormatFloatGeneral: the shortest text with up to 15 significant digits;
//    fixed notation while the integer part has at most 15 digits and the value
//    is at least 0,00001, otherwise "1,5E20" / "1E-7"; no trailing zeros;
//    "NAN", "INF", "-INF" for the values that are no number.
//  - ParseFloatText: spaces around, an optional sign, digits with an optional
//    comma and fraction, an optional exponent ("E" or "e", sign, digits).
// Pure functions; callable from any thread.

#include <string>
#include <string_view>

namespace gate {

inline constexpr char kDecimalSeparator = ',';

std::string FormatFloatGeneral(double value);
bool ParseFloatText(std::string_view text, double* out);

}  // namespace gate
