#include "gatesvc/replica/key_map.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace gate {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The first record in view order with the key, looked for one by one.
const ViewRecord* FirstWithKey(const std::vector<std::pair<int32_t, ViewRecord>>& in_view_order, int32_t key) {
  for (const auto& [k, record] : in_view_order) {
    if (k == key) return &record;
  }
  return nullptr;
}

// However the keys are spread (a run with gaps and repeats, which sits in
// the array; keys far apart with the ends of the range among them, which do
// not; none at all), the map finds the first record of each key and nothing
// for a key no record has, next to each key and at the ends of the range.
TEST(KeyMapTest, FindsTheFirstRecordOfEachKey) {
  const std::vector<std::vector<int32_t>> key_sets = {
      {5, 6, 7, 6, 9, 5},
      {1, 1000000, -5, kMax, kMin, 1000000},
      {kMax, kMax - 1, kMax},
      {kMin, kMin + 2},
      {},
  };
  for (const std::vector<int32_t>& keys : key_sets) {
    std::vector<std::pair<int32_t, ViewRecord>> in_view_order;
    std::vector<int32_t> probes = {0, kMin, kMax, kMin + 1, kMax - 1};
    for (size_t i = 0; i < keys.size(); ++i) {
      // Physical records out of view order, as a sorted view has them.
      const int32_t position = static_cast<int32_t>(i) + 1;
      in_view_order.emplace_back(keys[i], ViewRecord{position, 100 - position});
      for (int32_t d : {-1, 0, 1}) {
        if ((d < 0 && keys[i] > kMin) || (d > 0 && keys[i] < kMax) || d == 0) probes.push_back(keys[i] + d);
      }
    }
    const KeyMap map(in_view_order);
    for (const int32_t key : probes) {
      const ViewRecord* expected = FirstWithKey(in_view_order, key);
      const ViewRecord* found = map.Find(key);
      if (expected == nullptr) {
        EXPECT_EQ(found, nullptr) << key;
      } else {
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, *expected) << key;
      }
    }
  }
}

}  // namespace
}  // namespace gate
