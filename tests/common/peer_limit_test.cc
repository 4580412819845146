/*
 * Checks PeerGroupOf, which reduces an address to the group that limits are counted by, and
 * PeerLimit, which caps how many slots each group may hold open at once.
 */
#include "common/peer_limit.h"

#include <gtest/gtest.h>

namespace gate {
namespace {

// IPv4-mapped addresses become plain IPv4, and other IPv6 addresses become their first four groups
// padded to four digits. Text that does not parse is returned unchanged.
TEST(PeerGroupOfTest, Ipv4AsItIsIpv6ByItsSlash64) {
  const struct {
    const char* address;
    const char* group;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"2001:db8:1:2::5", "2001:0db8:0001:0002::/64"},
      {"2001:db8:1:2:ffff:1:2:3", "2001:0db8:0001:0002::/64"},
      {"::1", "0000:0000:0000:0000::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerGroupOf(c.address), c.group) << c.address;
}

TEST(PeerLimitTest, EachPeerHasItsOwnCountAndAClosedSlotIsFreeAgain) {
  PeerLimit limit(2);
  EXPECT_TRUE(limit.TryOpen("a"));
  EXPECT_TRUE(limit.TryOpen("a"));
  EXPECT_FALSE(limit.TryOpen("a"));
  EXPECT_TRUE(limit.TryOpen("b"));
  limit.Close("a");
  EXPECT_TRUE(limit.TryOpen("a"));
  EXPECT_EQ(limit.OpenOf("a"), 2u);
  limit.Close("a");
  limit.Close("a");
  limit.Close("b");
  // Groups with no open slots are dropped, so closing every slot leaves none tracked.
  EXPECT_EQ(limit.groups(), 0u);
}

TEST(PeerLimitTest, ZeroMeansNoLimit) {
  PeerLimit limit(0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limit.TryOpen("a"));
}

}  // namespace
}  // namespace gate
