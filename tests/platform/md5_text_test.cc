#include "platform/md5_text.h"

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

TEST(Md5UpperHexTest, DigestsOfRfc1321AndOfWindows1251Bytes) {
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      // The password's Windows-1251 bytes, not its UTF-8 form: "пароль" is
      // EF E0 F0 EE EB FC.
      {std::string("\xEF\xE0\xF0\xEE\xEB\xFC"), "749789E4982B0C563F6729AAC100A614"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5UpperHex(c.bytes), c.hex) << c.bytes;
  EXPECT_EQ(Ansi("пароль"), std::string("\xEF\xE0\xF0\xEE\xEB\xFC"));
}

}  // namespace
}  // namespace gate
