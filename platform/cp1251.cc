/*
 * Converts Windows-1251 bytes to and from UTF-8 and UTF-16 text and changes its case. Bytes below
 * 0x80 map to themselves. The high half goes through kHighHalf one way and, the other way, through
 * a sorted copy of it that is built on first use and searched by binary search. Case changes read
 * two 256-entry tables computed at compile time. Every encoder ends in UnicodeToCp1251Byte, so a
 * code point without a byte always becomes '?' by the same path.
 */
#include "platform/cp1251.h"

#include <algorithm>
#include <array>
#include <utility>

namespace gate {
namespace {

// Code points of bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// Lower-case partners of the upper-case letters of the high half.
constexpr std::array<std::pair<unsigned char, unsigned char>, 15> kHighCasePairs = {{
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
}};

struct CaseTables {
  std::array<unsigned char, 256> lower;
  std::array<unsigned char, 256> upper;
};

// Starts from the identity so every byte that is not a paired letter maps to itself, then pairs
// ASCII letters and the bytes 0xC0..0xDF with the byte 32 above them: 'A' (0x41) lowers to 0x61
// and 0xE0 uppers to 0xC0.
constexpr CaseTables MakeCaseTables() {
  CaseTables t{};
  for (int b = 0; b < 256; ++b) {
    t.lower[b] = static_cast<unsigned char>(b);
    t.upper[b] = static_cast<unsigned char>(b);
  }
  // Writes both directions at once, so lower and upper stay inverse on each pair.
  auto pair = [&t](int up, int low) {
    t.lower[up] = static_cast<unsigned char>(low);
    t.upper[low] = static_cast<unsigned char>(up);
  };
  for (int b = 'A'; b <= 'Z'; ++b) pair(b, b + 32);
  for (int b = 0xC0; b <= 0xDF; ++b) pair(b, b + 32);
  for (auto [up, low] : kHighCasePairs) pair(up, low);
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

// Reverse map for the high half, built once.
struct ReverseMap {
  std::array<std::pair<char16_t, unsigned char>, 128> entries;
  ReverseMap() {
    for (int i = 0; i < 128; ++i) entries[i] = {kHighHalf[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(entries.begin(), entries.end());
  }
  int Find(char32_t cp) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), cp,
                               [](const auto& e, char32_t v) { return e.first < v; });
    if (it == entries.end() || it->first != cp) return -1;
    return it->second;
  }
};

const ReverseMap& Reverse() {
  // A function-local static is built once, on the first call, and the language makes its
  // initialisation thread-safe, which keeps UnicodeToCp1251Byte callable from any thread.
  static const ReverseMap map;
  return map;
}

// Emits one to three bytes, enough for every value below 0x10000, which is all its callers pass:
// 0x0410 gives 0xD0 0x90.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; an invalid one yields U+FFFD and consumes one byte.
char32_t NextUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) -> int {
    // Returns the six payload bits of the continuation byte k places on, or -1 when the text ends
    // or that byte is not of the form 10xxxxxx.
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte of 0xF8 and above, cannot start a sequence.
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= need; ++k) {
    const int c = cont(k);
    if (c < 0) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh as
      // the start of the next one.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | static_cast<char32_t>(c);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, below the
  // minimum 0x80, so it yields U+FFFD, and the 0x80 left behind then yields another.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += need + 1;
  return cp;
}

}  // namespace

char16_t Cp1251ByteToUnicode(unsigned char byte) {
  return byte < 0x80 ? byte : kHighHalf[byte - 0x80];
}

char UnicodeToCp1251Byte(char32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  const int b = Reverse().Find(cp);
  return b < 0 ? '?' : static_cast<char>(b);
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  out.reserve(cp1251.size() * 2);
  for (char c : cp1251) AppendUtf8(out, Cp1251ByteToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out.push_back(UnicodeToCp1251Byte(NextUtf8(utf8, i)));
  return out;
}

std::u16string Cp1251ToUtf16(std::string_view cp1251) {
  std::u16string out;
  out.reserve(cp1251.size());
  for (char c : cp1251) out.push_back(Cp1251ByteToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf16ToCp1251(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x1F600. That
    // is above every char16_t entry of the reverse map, so it becomes '?'; an unpaired surrogate
    // goes through as its own value.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(UnicodeToCp1251Byte(cp));
  }
  return out;
}

unsigned char Cp1251LowerByte(unsigned char byte) { return kCase.lower[byte]; }

std::string Cp1251Lower(std::string_view cp1251) {
  std::string out(cp1251);
  // Bytes that are not paired letters come back unchanged through the identity entries.
  for (char& c : out) c = static_cast<char>(kCase.lower[static_cast<unsigned char>(c)]);
  return out;
}

std::string Cp1251Upper(std::string_view cp1251) {
  std::string out(cp1251);
  for (char& c : out) c = static_cast<char>(kCase.upper[static_cast<unsigned char>(c)]);
  return out;
}

}  // namespace gate
