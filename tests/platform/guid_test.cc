/*
 * Checks that GuidToString writes the braced, uppercase layout with the first three groups
 * byte-reversed. Also checks that NewGuid sets the version-4 and variant bits and gives 1000
 * distinct values under both ordering and GuidHash.
 */
#include "platform/guid.h"

#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

namespace gate {
namespace {

TEST(GuidTest, TextHasTheWindowsLayout) {
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i * 17);  // 00 11 22 ... FF
  // The first three groups are little-endian numbers in memory.
  EXPECT_EQ(GuidToString(g), "{33221100-5544-7766-8899-AABBCCDDEEFF}");
  EXPECT_EQ(GuidToString(Guid{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTest, NewGuidsAreVersionFourAndDistinct) {
  std::set<Guid> seen;
  std::unordered_set<Guid, GuidHash> hashed;
  for (int i = 0; i < 1000; ++i) {
    const Guid g = NewGuid();
    const std::string text = GuidToString(g);
    ASSERT_EQ(text.size(), 38u);
    // Index 15 is the first digit of the third group, and index 20 is the first digit of the
    // fourth.
    EXPECT_EQ(text[15], '4') << text;                          // version
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;  // variant
    seen.insert(g);
    hashed.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(hashed.size(), 1000u);
}

}  // namespace
}  // namespace gate
