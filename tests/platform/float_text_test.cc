/*
 * Tests FormatFloatGeneral, which writes up to 15 significant digits with a decimal comma and
 * switches to E notation for large or very small magnitudes. It also tests ParseFloatText, which
 * accepts only comma text and leaves its output unchanged on failure. A round-trip test checks
 * that everything formatted parses back within 15-digit precision.
 */
#include "platform/float_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace gate {
namespace {

TEST(FloatTextTest, FormatCases) {
  struct Case {
    double value;
    const char* want;
  };
  // Fifteen significant digits: 2/3 rounds its last digit to 7. A 16-digit integer switches to E
  // notation, and so does 0.000001, while 0.00001 stays plain. Exponents have no '+' and no
  // leading zeros.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {1.5, "1,5"},
      {-0.25, "-0,25"},
      {100, "100"},
      {0.1, "0,1"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1,23456789012346E15"},
      {1e20, "1E20"},
      {0.00001, "0,00001"},
      {0.000015, "0,000015"},
      {0.000001, "1E-6"},
      {1.5e-7, "1,5E-7"},
      {39522.378, "39522,378"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {1e308, "1E308"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloatGeneral(c.value), c.want) << c.value;
}

TEST(FloatTextTest, ParseCases) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Only a comma is a decimal point, and one side of it may be empty but not both. An exponent
  // needs digits, and text outside the double range or a word like NAN is refused.
  const Case cases[] = {
      {"1,5", true, 1.5},      {"-0,25", true, -0.25},  {"+2", true, 2},
      {"  3 ", true, 3},       {",5", true, 0.5},       {"5,", true, 5},
      {"1E3", true, 1000},     {"1,5e-2", true, 0.015}, {"1E+2", true, 100},
      {"1.5", false, 0},       {"", false, 0},          {",", false, 0},
      {"-", false, 0},         {"1E", false, 0},        {"E5", false, 0},
      {"1,5,", false, 0},      {"1 5", false, 0},       {"abc", false, 0},
      {"1E999", false, 0},     {"NAN", false, 0},
  };
  for (const Case& c : cases) {
    double v = 77;
    EXPECT_EQ(ParseFloatText(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
  }
}

TEST(FloatTextTest, ParseReadsWhatFormatWrites) {
  const double kMax = std::numeric_limits<double>::max();
  const double kTiny = std::numeric_limits<double>::denorm_min();
  for (double v : {0.0, 1.5, -0.25, 1.0 / 3, 123456789012345.0, 1e20, 1.5e-7, 0.00001, 6.02e23,
                   kMax, -kMax, kTiny}) {
    double back = 0;
    ASSERT_TRUE(ParseFloatText(FormatFloatGeneral(v), &back)) << FormatFloatGeneral(v);
    // The tolerance is relative to 15 digits; for 0.0 it is zero, so zero must come back exactly.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << FormatFloatGeneral(v);
    // The 15-digit text of ±max lies just beyond the largest double, yet the parsed value must
    // still be finite.
    EXPECT_TRUE(std::isfinite(back));
  }
}

}  // namespace
}  // namespace gate
