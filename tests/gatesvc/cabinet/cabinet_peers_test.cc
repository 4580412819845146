/*
 * Tests CabinetPeers, which reads a comma-separated setting of IPv4 addresses and prefix ranges.
 * An empty setting, or one with no entries, leaves the port open. Entries that cannot be read are
 * ignored and listed. If some text was given but no entry can be read, every peer is refused. Also
 * checks ParseIpv4, which accepts only four dotted decimal parts.
 */
#include "gatesvc/cabinet/cabinet_peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gate {
namespace {

// Peers are matched as exact IPv4 texts: a trailing space, an empty peer or an IPv6 address is
// refused once any range is set.
TEST(CabinetPeersTest, WhoMayAsk) {
  struct Case {
    const char* setting;
    const char* peer;
    bool allowed;
  } const cases[] = {
      {"", "203.0.113.9", true},  // open, as before the setting existed
      {"", "", true},
      {" , ,", "203.0.113.9", true},  // no entry at all: still open
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "::1", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1", "127.0.0.1 ", false},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // host bits of a range are ignored
      {"192.168.1.0/24, 172.16.0.5", "172.16.0.5", true},
      {"192.168.1.0/24, 172.16.0.5", "192.168.1.200", true},
      {"192.168.1.0/24,172.16.0.5", "192.168.2.1", false},
      {"  192.168.1.9  ,", "192.168.1.9", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"8.8.8.8/32", "8.8.8.8", true},
      {"8.8.8.8/32", "8.8.8.9", false},
      // Entries that cannot be read are ignored; with none left nobody asks.
      {"10.0.0.300", "10.0.0.30", false},
      {"localhost", "127.0.0.1", false},
      {"10.0.0.1/33", "10.0.0.1", false},
      {"10.0.0.1/", "10.0.0.1", false},
      {"10.0.0", "10.0.0.0", false},
      {"bad, 10.0.0.1", "10.0.0.1", true},
      {"::1", "::1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CabinetPeers(c.setting).Allows(c.peer), c.allowed) << c.setting << " / " << c.peer;
  }
}

// "x" is not open even though it yields no range, which is why it refuses everyone.
TEST(CabinetPeersTest, OpenAndIgnoredEntries) {
  EXPECT_TRUE(CabinetPeers().open());
  EXPECT_TRUE(CabinetPeers("").open());
  EXPECT_FALSE(CabinetPeers("x").open());
  const CabinetPeers p("10.0.0.1, bad ,1.2.3.4/40,5.6.7.8/16");
  EXPECT_EQ(p.range_count(), 2u);
  EXPECT_EQ(p.ignored(), (std::vector<std::string>{"bad", "1.2.3.4/40"}));
}

// Leading zeros up to three digits are read as decimal, so "010" is 10; a fourth digit, a sign or
// a space fails.
TEST(CabinetPeersTest, Ipv4Texts) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
  } const cases[] = {
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"127.0.0.1", true, 0x7F000001},
      {"010.001.000.009", true, 0x0A010009},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..3.4", false, 0},
      {"1.2.3.4 ", false, 0},
      {"+1.2.3.4", false, 0},
      {"1.2.3.0004", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t a = 0;
    EXPECT_EQ(ParseIpv4(c.text, &a), c.ok) << c.text;
    // The address is compared only on success; after a failure its value is not relied on.
    if (c.ok) {
      EXPECT_EQ(a, c.address) << c.text;
    }
  }
}

}  // namespace
}  // namespace gate
