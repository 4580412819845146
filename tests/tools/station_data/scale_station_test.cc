/*
 * Checks the generated scale station: the same seed rebuilds it value for value and another seed
 * changes it, table and record counts follow ScaleOptions, technician logins and passwords follow
 * one pattern, and object numbers stay distinct and no higher than 999999. Small keeps the station
 * to 600 objects and 7 technicians so each test runs quickly; the other counts come from the
 * options' defaults.
 */
#include "tools/station_data/scale_station.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/tools/station_data/station_compare.h"
#include "tools/station_data/station_schema.h"

namespace gate {
namespace {

ScaleOptions Small(uint64_t seed) {
  ScaleOptions o;
  o.seed = seed;
  o.object_count = 600;
  o.technician_count = 7;
  return o;
}

TEST(ScaleStationTest, SameOptionsGiveTheSameStation) {
  const Station a = GenerateScaleStation(Small(42));
  const Station b = GenerateScaleStation(Small(42));
  EXPECT_TRUE(SameStation(a, b));
  const Station c = GenerateScaleStation(Small(43));
  EXPECT_FALSE(SameStation(a, c));
}

TEST(ScaleStationTest, CountsFollowTheOptions) {
  const ScaleOptions options = Small(7);
  const Station s = GenerateScaleStation(options);
  // The results of Find below are dereferenced directly, so each table named must be among these
  // nine.
  ASSERT_EQ(s.tables.size(), 9u);
  const StationTable& objects = *s.Find("object");
  EXPECT_EQ(objects.record_count(), options.object_count);
  EXPECT_EQ(objects.field_count(), 160);
  EXPECT_EQ(s.Find("zayavki")->record_count(),
            options.technician_count * options.requests_per_technician);
  EXPECT_EQ(s.Find("zadachp")->record_count(),
            options.technician_count * options.assignments_per_technician);
  // Service cards have only a lower bound: more than four per object.
  EXPECT_GT(s.Find("obslrt")->record_count(), 4 * options.object_count);

  // Each technician logs in as documented and has his objects.
  const StationTable& users = *s.Find("lkuser");
  std::set<std::string> logins;
  for (int32_t i = 0; i < users.record_count(); ++i) {
    if (users.Integer(lkuser_field::kKind, i) != lkuser_field::kTechnician) continue;
    const std::string login = users.Text(lkuser_field::kLogin, i);
    logins.insert(login);
    // The password is "pass" plus the login without its first four letters, so "tech0001" must
    // have "pass0001".
    EXPECT_EQ(users.Text(lkuser_field::kPassword, i), "pass" + login.substr(4));
  }
  EXPECT_EQ(logins.size(), static_cast<size_t>(options.technician_count));
  EXPECT_TRUE(logins.count(ScaleTechnicianLogin(1)));
  EXPECT_EQ(ScaleTechnicianLogin(1), "tech0001");

  int maintained = 0;
  for (int32_t i = 0; i < objects.record_count(); ++i) {
    // Bit 0x20 of the first state byte marks an object under maintenance, and each such object
    // must have maintenance text starting with "tech".
    if ((objects.Blob(object_field::kStateFlags, i)[0] & 0x20) != 0) {
      ++maintained;
      EXPECT_EQ(objects.Text(object_field::kMaintenance, i).substr(0, 4), "tech");
    }
  }
  EXPECT_EQ(maintained, options.technician_count * options.maintenance_per_technician);
}

TEST(ScaleStationTest, ObjectNumbersStayDistinctAndBelowAMillion) {
  std::set<int32_t> numbers;
  for (int32_t key : {1, 1500, 1501, 3000, 148500}) numbers.insert(ScaleObjectNumber(key));
  // The expected set shows keys grouped in blocks of 1500: keys 1 to 1500 give 10001 to 11500, key
  // 1501 starts the next block at 20001, and key 148500 ends the 99th block at 991500.
  EXPECT_EQ(numbers, (std::set<int32_t>{10001, 11500, 20001, 21500, 991500}));
  std::set<int32_t> all;
  // Walks every key up to 148500 and stops at the first number that repeats or passes 999999.
  for (int32_t key = 1; key <= 148500; ++key) {
    const int32_t n = ScaleObjectNumber(key);
    ASSERT_LE(n, 999999);
    ASSERT_TRUE(all.insert(n).second) << key;
  }
}

}  // namespace
}  // namespace gate
