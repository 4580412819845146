/*
 * Tests RegistrationFromText and ClientRegistry. Registration text becomes a fixed-size record
 * whose strings are cut and whose numbers are narrowed. Records are kept under their tid in a
 * fixed number of places. Touch refreshes a record's last request time, and Expire drops records
 * idle longer than their timeout unless they are marked transferring. Every call takes the time
 * explicitly, so the tests step a default time point forward instead of sleeping.
 */
#include "gatesvc/commands/client_registry.h"

#include <string>

#include <gtest/gtest.h>

namespace gate {
namespace {

using namespace std::chrono_literals;
using Clock = ClientRegistry::Clock;

// Builds a record from a minimal registration text and overrides only its tid, so the registry
// tests differ by tid alone.
Stru_Clients9 Client(const std::string& tid) {
  Stru_Clients9 c = RegistrationFromText(R"({"reg":"1","id":"station"})");
  c.tid = tid;
  return c;
}

TEST(ClientRegistryTest, RegistrationTextFillsTheFieldsCutToTheirSizes) {
  // id is cut to 40 characters, comport2 to 6 and user to 20. Numbers are narrowed by plain casts:
  // 70000 wraps as an int16_t and 300 as a uint8_t. Text that is not a number, or a missing key,
  // gives 0.
  const Stru_Clients9 c = RegistrationFromText(
      R"({"reg":"1","id":")" + std::string(50, 'i') +
      R"(","v1":"70000","v2":"-3","v3":"x","firstnumber":"7","comport2":"COM12345","cpa":"300",)"
      R"("cpa2":"2","user":"operator","comport":"COM3"})");
  EXPECT_EQ(c.id, std::string(40, 'i'));
  EXPECT_EQ(c.user, "COM3");  // "comport" wins over "user"
  EXPECT_EQ(c.v1, static_cast<int16_t>(70000));
  EXPECT_EQ(c.v2, -3);
  EXPECT_EQ(c.v3, 0);  // not a number
  EXPECT_EQ(c.v4, 0);  // missing
  EXPECT_EQ(c.firstnumber, 7);
  EXPECT_EQ(c.comport2, "COM123");
  EXPECT_EQ(c.cpa, static_cast<uint8_t>(300));
  EXPECT_EQ(c.cpa2, 2);
  EXPECT_EQ(RegistrationFromText(R"({"id":"a","user":"longer than twenty chars"})").user,
            "longer than twenty c");
}

TEST(ClientRegistryTest, SequencesGrowAndTheLastPlaceIsTheCapacity) {
  // With three places the fourth Register fails, and a tid that never got a place cannot be
  // touched. Sequences start at 1 in registration order, and the default timeout is 10000 ms.
  ClientRegistry registry(3);
  const Clock::time_point t0{};
  EXPECT_TRUE(registry.Register(Client("A"), t0));
  EXPECT_TRUE(registry.Register(Client("B"), t0));
  EXPECT_TRUE(registry.Register(Client("C"), t0));
  EXPECT_FALSE(registry.Register(Client("D"), t0));
  EXPECT_FALSE(registry.Touch("D", t0));
  EXPECT_EQ(registry.FindForTest("A")->sequence, 1);
  EXPECT_EQ(registry.FindForTest("C")->sequence, 3);
  EXPECT_EQ(registry.FindForTest("B")->timeout, 10000ms);
}

TEST(ClientRegistryTest, ExpiresAfterMoreThanTenSecondsWithoutARequest) {
  ClientRegistry registry;
  const Clock::time_point t0{};
  ASSERT_TRUE(registry.Register(Client("A"), t0));
  ASSERT_TRUE(registry.Register(Client("B"), t0));
  EXPECT_TRUE(registry.Touch("B", t0 + 6s));
  EXPECT_EQ(registry.Expire(t0 + 10s), 0u);  // exactly the time-out: kept
  // A has been idle since 0 and is dropped just past 10 s. B was touched at 6 s, so it is idle
  // only 4 s and kept.
  EXPECT_EQ(registry.Expire(t0 + 10s + 1ms), 1u);
  EXPECT_FALSE(registry.Touch("A", t0 + 11s));
  EXPECT_TRUE(registry.Touch("B", t0 + 11s));
  // B was touched at 11 s, so at 22 s it has been idle 11 s, more than the 10 s timeout.
  EXPECT_EQ(registry.Expire(t0 + 22s), 1u);
  EXPECT_EQ(registry.InUse(), 0u);
  // The place is free again and the sequence keeps growing.
  ASSERT_TRUE(registry.Register(Client("C"), t0 + 30s));
  // Sequence numbers are not reused. A took 1 and B took 2, so C gets 3 even though both places
  // are free.
  EXPECT_EQ(registry.FindForTest("C")->sequence, 3);
}

TEST(ClientRegistryTest, TransferringRegistrationIsNeverExpired) {
  ClientRegistry registry;
  const Clock::time_point t0{};
  ASSERT_TRUE(registry.Register(Client("A"), t0));
  // A transferring record survives an hour idle. Clearing the flag at 1 h restarts its idle time,
  // so it goes only after 1 h plus 10 s.
  registry.SetTransferring("A", true, t0);
  EXPECT_EQ(registry.Expire(t0 + 1h), 0u);
  registry.SetTransferring("A", false, t0 + 1h);
  EXPECT_EQ(registry.Expire(t0 + 1h + 5s), 0u);
  EXPECT_EQ(registry.Expire(t0 + 1h + 11s), 1u);
}

TEST(ClientRegistryTest, EmptyTidNeverMatches) {
  ClientRegistry registry;
  // A record with an empty tid still takes a place, but Touch with an empty tid never finds it.
  ASSERT_TRUE(registry.Register(Client(""), Clock::time_point{}));
  EXPECT_FALSE(registry.Touch("", Clock::time_point{}));
}

}  // namespace
}  // namespace gate
