#include "common/latency_histogram.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

using std::chrono::nanoseconds;

TEST(LatencyHistogramTest, BucketOfATimeFollowsTheUpperBounds) {
  struct Case {
    int64_t ns;
    size_t bucket;
  } cases[] = {
      {-5, 0},                    // a clock that went back counts as no time
      {0, 0},
      {50'000, 0},                // a bound belongs to its own bucket
      {50'001, 1},
      {999'999, 4},
      {1'000'000, 4},
      {1'000'001, 5},
      {999'999'999, 13},
      {1'000'000'000, 13},
      {1'000'000'001, 14},        // over a second: the open bucket
      {INT64_MAX, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(LatencyBucketOf(c.ns), c.bucket);
  }
}

TEST(LatencyHistogramTest, SnapshotHoldsCountsPerBucketAndTheSum) {
  LatencyHistogram h;
  h.Record(nanoseconds(20'000));
  h.Record(nanoseconds(30'000));
  h.Record(nanoseconds(2'000'000));
  h.Record(nanoseconds(-1));
  const LatencySnapshot s = h.Snapshot();
  EXPECT_EQ(s.counts[0], 3u);
  EXPECT_EQ(s.counts[5], 1u);
  EXPECT_EQ(s.count(), 4u);
  EXPECT_EQ(s.sum_ns, 2'050'000u);
}

TEST(LatencyHistogramTest, RecordsFromManyThreadsAreAllCounted) {
  LatencyHistogram h;
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&h, t] {
      for (int i = 0; i < kEach; ++i) h.Record(nanoseconds(t == 0 ? 10 : 2'000'000'000));
    });
  }
  for (std::thread& t : threads) t.join();
  const LatencySnapshot s = h.Snapshot();
  EXPECT_EQ(s.count(), uint64_t{kThreads} * kEach);
  EXPECT_EQ(s.counts[0], uint64_t{kEach});
  EXPECT_EQ(s.counts[kLatencyBuckets - 1], uint64_t{kThreads - 1} * kEach);
  EXPECT_EQ(s.sum_ns, uint64_t{kEach} * 10 + uint64_t{kThreads - 1} * kEach * 2'000'000'000);
}

TEST(CommandLatenciesTest, UnknownNamesShareOneHistogram) {
  CommandLatencies c({"GetObjectsObsl", "GetZayavki"});
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.name(2), "other");
  c.Record("GetZayavki", nanoseconds(1));
  c.Record("getzayavki", nanoseconds(1));  // names are compared exactly
  c.Record("", nanoseconds(1));
  c.Record(std::string(1000, 'x'), nanoseconds(1));
  c.RecordAt(7, nanoseconds(1));  // past the known names
  c.RecordAt(0, nanoseconds(1));
  EXPECT_EQ(c.Snapshot(0).count(), 1u);
  EXPECT_EQ(c.Snapshot(1).count(), 1u);
  EXPECT_EQ(c.Snapshot(2).count(), 4u);
}

TEST(LatencyTimerTest, AnOffTimerDoesNotReadTheClock) {
  // Off, the start is the clock's epoch: the elapsed time is the clock's
  // whole reading, which a running timer never comes near.
  const LatencyTimer off(false), on(true);
  EXPECT_GT(off.Elapsed(), on.Elapsed());
  EXPECT_GE(on.Elapsed().count(), 0);
}

}  // namespace
}  // namespace gate
