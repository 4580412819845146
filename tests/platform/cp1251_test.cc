/*
 * Checks the CP1251 conversions against glibc iconv and against each other. Each defined single
 * byte is converted to UTF-8, compared with iconv's result, and converted back. All 256 bytes must
 * survive a round trip through UTF-16 and through UTF-8. Further tests cover Ansi literals, '?'
 * for anything that cannot be mapped, and Cyrillic case mapping.
 */
#include "platform/cp1251.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace gate {
namespace {

// glibc's iconv is the oracle for every defined byte.
std::string IconvToUtf8(const std::string& in) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  // Four bytes per input byte is more than any BMP character needs in UTF-8. The unused tail is
  // cut off after the call using what iconv leaves in dst_left: byte 0xC7 gives two bytes, so out
  // shrinks from 4 to 2.
  std::string out(in.size() * 4, '\0');
  // iconv's C interface takes a non-const char** even for the source it only reads.
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  // No single-byte conversion produces this text, so an iconv failure shows up as a mismatch for
  // that byte.
  if (rc == static_cast<size_t>(-1)) return "<error>";
  out.resize(out.size() - dst_left);
  return out;
}

TEST(Cp1251Test, EveryDefinedByteMatchesIconv) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // undefined in the code page
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Cp1251ToUtf8(one), IconvToUtf8(one)) << "byte " << b;
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one) << "byte " << b;
  }
}

// Unlike the test above, this includes byte 0 and 0x98, so even the undefined byte must come back
// unchanged.
TEST(Cp1251Test, EveryByteSurvivesUtf16RoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf16ToCp1251(Cp1251ToUtf16(all)), all);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Cp1251Test, SystemTextsConvert) {
  // Ansi yields one CP1251 byte per character: 17 bytes, where the UTF-8 literal is longer.
  const std::string text = Ansi("Запись не найдена");
  ASSERT_EQ(text.size(), 17u);
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 0xC7);  // З
  EXPECT_EQ(Cp1251ToUtf8(text), "Запись не найдена");
}

// Each bad or unmappable sequence becomes exactly one '?', whatever its length: three bytes, a
// stray byte, a cut sequence, four bytes, or two UTF-16 units.
TEST(Cp1251Test, UnmappableAndInvalidBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD" "b"), "a?b");      // a CJK character
  EXPECT_EQ(Utf8ToCp1251("a\xFF" "b"), "a?b");              // not UTF-8
  EXPECT_EQ(Utf8ToCp1251("a\xD0"), "a?");                   // cut sequence
  EXPECT_EQ(Utf8ToCp1251("\xF0\x9F\x98\x80"), "?");         // outside the BMP
  EXPECT_EQ(Utf16ToCp1251(u"\xD83D\xDE00"), "?");           // a surrogate pair
}

// Ё and ё sit outside CP1251's contiguous А–я range, so they need their own case rule.
TEST(Cp1251Test, CaseMappingCoversCyrillic) {
  EXPECT_EQ(Cp1251ToUtf8(Cp1251Lower(Ansi("ПРИВЕТ Ёж ABC"))), "привет ёж abc");
  EXPECT_EQ(Cp1251ToUtf8(Cp1251Upper(Ansi("привет ёж abc"))), "ПРИВЕТ ЁЖ ABC");
}

}  // namespace
}  // namespace gate
