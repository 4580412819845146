/*
 * Parses integer text into int32_t or int64_t through one template that reads an unsigned
 * magnitude of the same width and applies the sign last. Hexadecimal text is checked for overflow
 * by its top nibble and may set every bit; decimal text is checked against the signed range. The
 * ...TextOr wrappers turn a failed parse into the caller's default.
 */
#include "platform/int_text.h"

#include <limits>
#include <type_traits>

namespace gate {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits are read into an unsigned magnitude of the target's width.
template <class Signed>
bool ParseIntText(std::string_view text, Signed* out) {
  using Unsigned = std::make_unsigned_t<Signed>;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // A sign with nothing after it, or text of spaces only, is not an integer.
  if (i >= text.size()) return false;

  Unsigned magnitude = 0;
  const bool hex = text[i] == '$' || text[i] == 'x' || text[i] == 'X' ||
                   (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'));
  if (hex) {
    // A leading "0" can only be the "0x" form here, so two characters are skipped; "$", "x" or "X"
    // skip one.
    i += text[i] == '0' ? 2 : 1;
    if (i >= text.size()) return false;
    constexpr Unsigned kTopNibble = static_cast<Unsigned>(0xF) << (sizeof(Unsigned) * 8 - 4);
    for (; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      // A set top nibble means the next digit would shift bits out, so more than eight significant
      // hex digits fail for 32 bits; leading zeros do not count.
      if (digit < 0 || (magnitude & kTopNibble) != 0) return false;
      magnitude = static_cast<Unsigned>((magnitude << 4) | static_cast<Unsigned>(digit));
    }
    // Hexadecimal texts fill every bit: the pattern is the value.
    const Unsigned bits = negative ? static_cast<Unsigned>(Unsigned{0} - magnitude) : magnitude;
    *out = static_cast<Signed>(bits);
    return true;
  }

  // Decimal: the magnitude may reach the type's maximum, or one more when negative.
  const Unsigned limit = static_cast<Unsigned>(std::numeric_limits<Signed>::max()) + (negative ? 1 : 0);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Trailing spaces or any other character make the whole text fail.
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<Unsigned>(c - '0');
    // Example for 32 bits: after 214748364, a digit 8 passes only when negative, since (2147483648
    // - 8) / 10 is 214748364 but (2147483647 - 8) / 10 is 214748363.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = static_cast<Unsigned>(magnitude * 10 + digit);
  }
  *out = negative ? static_cast<Signed>(Unsigned{0} - magnitude) : static_cast<Signed>(magnitude);
  return true;
}

}  // namespace

bool ParseInt32Text(std::string_view text, int32_t* out) { return ParseIntText(text, out); }
bool ParseInt64Text(std::string_view text, int64_t* out) { return ParseIntText(text, out); }

int32_t Int32TextOr(std::string_view text, int32_t default_value) {
  int32_t v = 0;
  return ParseInt32Text(text, &v) ? v : default_value;
}

int64_t Int64TextOr(std::string_view text, int64_t default_value) {
  int64_t v = 0;
  return ParseInt64Text(text, &v) ? v : default_value;
}

}  // namespace gate
