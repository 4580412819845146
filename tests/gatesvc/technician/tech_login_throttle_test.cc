// The technician endpoint's logins through the login throttle: a guesser's
// peer is refused with the empty reply, the right password included; the
// technician at his own address is never refused; refusals before the
// accounts arrive count for nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/login_throttle.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/technician/tech_endpoint.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

std::string ObjectsRequest(std::string_view user, std::string_view password) {
  return "{\"command\":\"GetObjectsObsl\",\"user\":\"" + std::string(user) + "\",\"password\":\"" +
         std::string(password) + "\"}";
}

class TechLoginThrottleTest : public ::testing::Test {
 protected:
  TechLoginThrottleTest() { endpoint_.SetLoginThrottle(&throttle_); }

  void LoadDemoStation() {
    for (const StationTable& t : BuildDemoStation(now_).tables) {
      RecursiveMutexLock lock(registry_.table_lock());
      const int position = registry_.CreateTable(t.name());
      TGFBaseC* table = registry_.at(static_cast<size_t>(position));
      ASSERT_TRUE(LoadFullTable(*table, FullTableImage(t)).ok());
      table->Refresh();
      registry_.NotePosition(t.name(), position);
    }
  }

  // The request as the HTTP server hands it over from `peer`.
  std::string From(std::string_view peer, std::string_view user, std::string_view password) {
    LoginPeerScope scope(peer);
    return endpoint_.Handle(ObjectsRequest(user, password));
  }

  DateTime now_ = EncodeDateTime({2026, 3, 15, 12, 0, 0, 0});
  std::vector<std::string> reports_;
  LoginThrottle throttle_{LoginThrottleOptions{},
                          [this](const std::string& line) { reports_.push_back(line); }};
  TableRegistry registry_;
  DayFiles day_files_{std::filesystem::path("/nonexistent-tech-login-throttle-test")};
  TechEndpoint endpoint_{&registry_, &day_files_, nullptr, [this] { return now_; }};
};

TEST_F(TechLoginThrottleTest, AGuessersPeerIsRefusedAndTheTechniciansOwnIsNot) {
  LoadDemoStation();
  ASSERT_FALSE(From("10.0.0.1", "ivanov", "1234").empty());
  for (int guess = 0; guess < 5; ++guess) {
    EXPECT_TRUE(From("10.6.6.6", "ivanov", std::to_string(guess)).empty());
  }
  // The guesser's peer: refused, the right password included.
  EXPECT_TRUE(From("10.6.6.6", "ivanov", "1234").empty());
  ASSERT_EQ(reports_.size(), 1u);
  // The technician at his own address: answered at once, every time.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(From("10.0.0.1", "ivanov", "1234").empty());
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(TechLoginThrottleTest, RefusalsBeforeTheAccountsArriveAreNoFailures) {
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(From("10.0.0.1", "ivanov", "1234").empty());
  LoadDemoStation();
  EXPECT_FALSE(From("10.0.0.1", "ivanov", "1234").empty());
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace gate
