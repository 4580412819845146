// The technician endpoint's logins through the login throttle: a guesser's
// peer is refused with the empty reply, the right password included; the
// technician at his own address is never refused; refusals before the
// accounts arrive count for nothing; a correct login counts as one even when
// the request's reads fail after it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/login_throttle.h"
#include "common/tech_protocol.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/technician/tech_endpoint.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tests/gatesvc/technician/tech_test_tables.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_schema.h"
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

// The login is checked under the same hold of the table lock as the reads
// that follow it; when those reads fail (here an object under maintenance
// whose number is no number), the correct login must still clear the
// name's failures at that peer, or guesses before and after it would lock
// the technician out.
TEST(TechLoginThrottleReadsTest, ACorrectLoginWhoseReadsFailStillClearsTheNamesFailures) {
  std::vector<StationField> fields = StationFieldsOf("object");
  // A heap text, the one text type the engine refuses to read as a number.
  fields[object_field::kNumber - 1].type = field_type::kHeapText;
  fields[object_field::kNumber - 1].size = 4;
  StationTable objects("object", fields);
  const int32_t i = objects.AppendRecord();
  objects.SetText(object_field::kNumber, i, "abc");
  const uint8_t maintenance_flag[4] = {0x20, 0, 0, 0};
  objects.SetBlob(object_field::kStateFlags, i, maintenance_flag);
  objects.SetText(object_field::kMaintenance, i, "t@#");
  const StationTable lkuser = OneTechnicianAccount("t", "p");
  TableRegistry registry;
  ASSERT_TRUE(LoadTables(registry, {&objects, &lkuser}));
  DayFiles day_files(std::filesystem::path("/nonexistent-tech-login-throttle-test"));
  TechEndpoint endpoint(&registry, &day_files, nullptr, [] { return EncodeDateTime({2026, 3, 15, 12, 0, 0, 0}); });
  LoginThrottle throttle(LoginThrottleOptions{}, nullptr);
  endpoint.SetLoginThrottle(&throttle);

  const LoginPeerScope scope("10.0.0.9");
  const std::string card = TechXmlRequest("GetC3KartObsl", {"t", "p"}, "1", std::nullopt);
  const std::string events = TechXmlRequest("GetEventsEObsl", {"t", "p"}, "1", 0);
  for (const std::string* failing : {&card, &events}) {
    for (int guess = 0; guess < 4; ++guess) EXPECT_EQ(endpoint.Handle(ObjectsRequest("t", "wrong")), "");
    EXPECT_EQ(endpoint.Handle(*failing), "");  // the number cannot be read
  }
  for (int guess = 0; guess < 4; ++guess) EXPECT_EQ(endpoint.Handle(ObjectsRequest("t", "wrong")), "");
  // Twelve failures in all, never five since the last correct login.
  EXPECT_NE(endpoint.Handle(ObjectsRequest("t", "p")), "");
}

}  // namespace
}  // namespace gate
