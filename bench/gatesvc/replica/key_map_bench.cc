// The indexes' key -> first record map (KeyMap) against a std::unordered_map
// holding the same records, the anchor measured in the same run, over 20 000
// records:
//  - Dense: keys 1..20 000 with a gap every 50 (as the station numbers
//    records, some deleted), looked up in a shuffled order;
//  - Sparse: keys spread over the whole int32 range, where KeyMap is itself
//    a hash map.
// Prints the time per look-up; BM_*Build the time to build each map.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gatesvc/replica/key_map.h"

namespace gate {
namespace {

constexpr int32_t kRecords = 20000;

std::vector<std::pair<int32_t, ViewRecord>> Records(bool dense) {
  std::mt19937 random(7);
  std::vector<std::pair<int32_t, ViewRecord>> out;
  for (int32_t i = 1; i <= kRecords; ++i) {
    if (dense && i % 50 == 0) continue;
    const int32_t key = dense ? i : static_cast<int32_t>(random());
    out.emplace_back(key, ViewRecord{static_cast<int32_t>(out.size()) + 1, i});
  }
  return out;
}

std::vector<int32_t> Probes(const std::vector<std::pair<int32_t, ViewRecord>>& records) {
  std::vector<int32_t> probes;
  for (const auto& [key, record] : records) probes.push_back(key);
  // Keys no record has: the gaps of the dense set, unlikely ones elsewhere.
  for (int32_t i = 50; i <= kRecords; i += 50) probes.push_back(i);
  std::shuffle(probes.begin(), probes.end(), std::mt19937(11));
  return probes;
}

std::unordered_map<int32_t, ViewRecord> HashMapOf(const std::vector<std::pair<int32_t, ViewRecord>>& records) {
  std::unordered_map<int32_t, ViewRecord> map;
  for (const auto& [key, record] : records) map.try_emplace(key, record);
  return map;
}

void BM_KeyMapFind(benchmark::State& state) {
  const auto records = Records(state.range(0) != 0);
  const KeyMap map(records);
  const std::vector<int32_t> probes = Probes(records);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.Find(probes[i]));
    if (++i == probes.size()) i = 0;
  }
}
BENCHMARK(BM_KeyMapFind)->ArgName("dense")->Arg(1)->Arg(0);

void BM_HashMapFind(benchmark::State& state) {
  const auto records = Records(state.range(0) != 0);
  const std::unordered_map<int32_t, ViewRecord> map = HashMapOf(records);
  const std::vector<int32_t> probes = Probes(records);
  size_t i = 0;
  for (auto _ : state) {
    const auto it = map.find(probes[i]);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : &it->second);
    if (++i == probes.size()) i = 0;
  }
}
BENCHMARK(BM_HashMapFind)->ArgName("dense")->Arg(1)->Arg(0);

void BM_KeyMapBuild(benchmark::State& state) {
  const auto records = Records(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(KeyMap(records));
}
BENCHMARK(BM_KeyMapBuild)->ArgName("dense")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_HashMapBuild(benchmark::State& state) {
  const auto records = Records(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(HashMapOf(records));
}
BENCHMARK(BM_HashMapBuild)->ArgName("dense")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
