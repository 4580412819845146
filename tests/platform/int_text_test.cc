/*
 * Table tests for the integer text parsers: ParseInt32Text reports success and writes its output
 * only when it succeeds, while Int32TextOr and Int64TextOr return the parsed value or the
 * fallback.
 */
#include "platform/int_text.h"

#include <gtest/gtest.h>

namespace gate {
namespace {

TEST(IntTextTest, Int32Cases) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // The table fixes these rules: one optional sign, leading spaces but no tabs or trailing spaces,
  // and $, 0x, 0X or a bare x for hex. Up to eight significant hex digits wrap to two's
  // complement, so $FFFFFFFF gives -1, while nine fail; leading zeros are not counted.
  const Case cases[] = {
      {"0", true, 0},
      {"12001", true, 12001},
      {"-5", true, -5},
      {"+5", true, 5},
      {"  42", true, 42},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$10", true, 16},
      {"$ff", true, 255},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"x10", true, 16},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"$7FFFFFFF", true, 2147483647},
      {"$100000000", false, 0},
      {"$000000001", true, 1},
      {"$", false, 0},
      {"0x", false, 0},
      {"$G", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"12 ", false, 0},
      {"1 2", false, 0},
      {"\t12", false, 0},
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"--1", false, 0},
      {"1e3", false, 0},
  };
  for (const Case& c : cases) {
    // v starts at 99 so the test can see that a failed parse leaves it untouched.
    int32_t v = 99;
    EXPECT_EQ(ParseInt32Text(c.text, &v), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(v, c.ok ? c.value : 99) << "'" << c.text << "'";
    EXPECT_EQ(Int32TextOr(c.text, 99), c.ok ? c.value : 99);
  }
  int32_t v = 0;
  // A string_view with an embedded NUL fails, so the parser reads the full length and does not
  // stop at the NUL.
  EXPECT_FALSE(ParseInt32Text(std::string_view("12\0", 3), &v));
}

TEST(IntTextTest, Int64Cases) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // The same rules hold at 64 bits: sixteen hex digits wrap to -1, and seventeen fail.
  const Case cases[] = {
      {"79161234567", true, 79161234567LL},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"$10000000000000000", false, 0},
      {"abc", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Int64TextOr(c.text, 99), c.ok ? c.value : 99) << c.text;
  }
}

}  // namespace
}  // namespace gate
