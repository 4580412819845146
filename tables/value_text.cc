#include "tables/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace gate {

namespace {
constexpr char kDecimalSeparator = ',';
}  // namespace

std::string FormatGeneralNumber(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (v == 0) return "0";
  // 15 significant digits: d.dddddddddddddde+XX
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", v);
  std::string_view s(buf);
  const bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  const int exponent = std::atoi(buf + (negative ? 1 : 0) + e + 1);
  std::string digits;
  digits.push_back(s[0]);
  digits.append(s.substr(2, e - 2));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (negative) out.push_back('-');
  if (exponent >= 15 || exponent < -5) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back(kDecimalSeparator);
      out.append(digits, 1);
    }
    out.push_back('E');
    out.append(std::to_string(exponent));
    return out;
  }
  if (exponent < 0) {
    out.append("0");
    out.push_back(kDecimalSeparator);
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
    return out;
  }
  const size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out.append(digits);
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out.push_back(kDecimalSeparator);
    out.append(digits, whole);
  }
  return out;
}

bool ParseNumberText(std::string_view text, double* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 400) return false;
  // Check the shape ourselves; from_chars then reads it in the C form.
  std::string c_form;
  c_form.reserve(text.size());
  size_t i = 0;
  auto digits = [&]() {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') c_form.push_back(text[i++]);
    return i - start;
  };
  if (text[i] == '+' || text[i] == '-') {
    if (text[i] == '-') c_form.push_back('-');
    ++i;
  }
  size_t mantissa = digits();
  if (i < text.size() && text[i] == kDecimalSeparator) {
    c_form.push_back('.');
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    c_form.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) c_form.push_back(text[i++]);
    if (digits() == 0) return false;
  }
  if (i != text.size()) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(c_form.data(), c_form.data() + c_form.size(), v);
  if (end != c_form.data() + c_form.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Overflow is not a number here; underflow reads as zero.
    const bool huge = c_form.find("e-") == std::string::npos;
    if (huge) return false;
    v = 0;
  } else if (ec != std::errc()) {
    return false;
  }
  *out = v;
  return true;
}

std::string HexAtLeast4(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<uint32_t>(v));
  return buf;
}

int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace gate
