/*
 * Writes doubles as decimal text with a comma and reads such text back. Formatting prints 15
 * significant digits in scientific form, strips trailing zeros and places the comma from the
 * exponent. Parsing checks the text by hand, rewrites it with a point and reads it with
 * from_chars.
 */
#include "platform/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace gate {

std::string FormatFloatGeneral(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  constexpr int kPrecision = 15;
  // d.dddddddddddddde[+-]x: the significant digits and the decimal exponent.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", kPrecision - 1, value);
  std::string_view sci(buf);
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const size_t e_at = sci.find('e');
  // The exponent is read after rounding to 15 digits, so 9.999999999999999e14 prints as
  // 1.00000000000000e+15 and is written as 1E15.
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text = negative ? "-" : "";
  // 1234.5 has digits 12345 and exponent 3, so four integer digits give "1234,5"; 0.00012 has
  // exponent -4, so three zeros follow the comma before 12.
  if (exponent < kPrecision && exponent >= -5) {
    if (exponent >= 0) {
      const size_t int_digits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_digits) {
        text += digits;
        text.append(int_digits - digits.size(), '0');
      } else {
        text += digits.substr(0, int_digits);
        text += kDecimalSeparator;
        text += digits.substr(int_digits);
      }
    } else {
      text += '0';
      text += kDecimalSeparator;
      text.append(static_cast<size_t>(-exponent - 1), '0');
      text += digits;
    }
    return text;
  }
  text += digits[0];
  if (digits.size() > 1) {
    text += kDecimalSeparator;
    text += digits.substr(1);
  }
  text += 'E';
  text += std::to_string(exponent);
  return text;
}

bool ParseFloatText(std::string_view text, double* out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t end = text.size();
  while (end > i && text[end - 1] == ' ') --end;

  // Checked by hand, then handed to from_chars with a point for the comma.
  std::string plain;
  size_t j = i;
  auto digit = [&](size_t k) { return k < end && text[k] >= '0' && text[k] <= '9'; };
  if (j < end && (text[j] == '+' || text[j] == '-')) {
    if (text[j] == '-') plain += '-';
    ++j;
  }
  int mantissa_digits = 0;
  while (digit(j)) {
    plain += text[j++];
    ++mantissa_digits;
  }
  if (j < end && text[j] == kDecimalSeparator) {
    plain += '.';
    ++j;
    while (digit(j)) {
      plain += text[j++];
      ++mantissa_digits;
    }
  }
  // At least one digit is needed on either side of the comma: ",5" and "5," pass this check, while
  // "," and "-" fail; a '+' sign is dropped from the rewritten text.
  if (mantissa_digits == 0) return false;
  if (j < end && (text[j] == 'E' || text[j] == 'e')) {
    plain += 'e';
    ++j;
    if (j < end && (text[j] == '+' || text[j] == '-')) plain += text[j++];
    if (!digit(j)) return false;
    while (digit(j)) plain += text[j++];
  }
  if (j != end) return false;

  // Read with the wider type and rounded to double, so that the largest
  // double, written with 15 digits and so rounded up, reads back.
  long double wide = 0;
  const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), wide);
  // Text that from_chars cannot read whole, or whose value is out of range, fails.
  if (ec != std::errc() || ptr != plain.data() + plain.size()) return false;
  constexpr long double kMax = std::numeric_limits<double>::max();
  if (std::fabs(wide) > kMax) {
    // Values slightly over the largest double, as its own 15-digit text is, are clamped to it;
    // anything further over fails.
    if (std::fabs(wide) > kMax * (1 + 1e-14L)) return false;
    wide = wide < 0 ? -kMax : kMax;
  }
  *out = static_cast<double>(wide);
  return true;
}

}  // namespace gate
