#pragma once

// Latency histograms for the service's metrics, cheap enough for every
// request: recording is two relaxed atomic increments (the bucket and the
// sum) after a bucket search over fourteen bounds; nothing is locked and
// nothing allocated. The bounds cover what a request of the service can take,
// 50 us to 1 s; a slower one lands in the last, open bucket.
//
// `CommandLatencies` keeps one histogram for each name of a fixed set given
// at construction and one for every other name ("other"), so that names a
// peer sends can never grow the set.
//
// `LatencyTimer` reads the clock only when it is switched on: a service whose
// metrics are off pays one test of a flag.
//
// Threads: Record from any number of threads at once; Snapshot from any
// thread. A snapshot is not taken atomically across the counters: a request
// being recorded meanwhile may show in its bucket and not yet in the sum.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gate {

// Upper bounds of the buckets, in nanoseconds (a value equal to a bound
// belongs to that bucket, as Prometheus' "le" says).
inline constexpr std::array<int64_t, 14> kLatencyBoundsNs = {
    50'000,     100'000,    250'000,     500'000,     1'000'000,   2'500'000,   5'000'000,
    10'000'000, 25'000'000, 50'000'000, 100'000'000, 250'000'000, 500'000'000, 1'000'000'000};
// The bounded buckets and the open one above the last bound.
inline constexpr size_t kLatencyBuckets = kLatencyBoundsNs.size() + 1;

// The bucket of an elapsed time. Fourteen bounds: a straight scan is as
// quick as a binary search and predicts well, since most requests land in
// the first few buckets.
constexpr size_t LatencyBucketOf(int64_t ns) {
  size_t i = 0;
  while (i < kLatencyBoundsNs.size() && ns > kLatencyBoundsNs[i]) ++i;
  return i;
}

// Counts per bucket (not cumulative) and the sum of the recorded times.
struct LatencySnapshot {
  std::array<uint64_t, kLatencyBuckets> counts{};
  uint64_t sum_ns = 0;

  uint64_t count() const;
};

class LatencyHistogram {
 public:
  LatencyHistogram() = default;
  LatencyHistogram(const LatencyHistogram&) = delete;
  LatencyHistogram& operator=(const LatencyHistogram&) = delete;

  void Record(std::chrono::nanoseconds elapsed) {
    const int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
    counts_[LatencyBucketOf(ns)].fetch_add(1, std::memory_order_relaxed);
    sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
  }
  LatencySnapshot Snapshot() const;

 private:
  std::array<std::atomic<uint64_t>, kLatencyBuckets> counts_{};
  std::atomic<uint64_t> sum_ns_{0};
};

class CommandLatencies {
 public:
  static constexpr std::string_view kOther = "other";

  explicit CommandLatencies(std::vector<std::string> names);
  CommandLatencies(const CommandLatencies&) = delete;
  CommandLatencies& operator=(const CommandLatencies&) = delete;

  // The known names and "other" last.
  size_t size() const { return names_.size() + 1; }
  std::string_view name(size_t index) const {
    return index < names_.size() ? std::string_view(names_[index]) : kOther;
  }
  // The index of a known name, else that of "other".
  size_t IndexOf(std::string_view name) const;

  void Record(std::string_view name, std::chrono::nanoseconds elapsed) {
    RecordAt(IndexOf(name), elapsed);
  }
  // An index past the known names records under "other".
  void RecordAt(size_t index, std::chrono::nanoseconds elapsed) {
    histograms_[index < names_.size() ? index : names_.size()].Record(elapsed);
  }
  LatencySnapshot Snapshot(size_t index) const { return histograms_[index].Snapshot(); }

 private:
  const std::vector<std::string> names_;
  const std::unique_ptr<LatencyHistogram[]> histograms_;
};

// The time since construction; the clock is read only when `on`.
class LatencyTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LatencyTimer(bool on) : start_(on ? Clock::now() : Clock::time_point()) {}
  std::chrono::nanoseconds Elapsed() const { return Clock::now() - start_; }

 private:
  const Clock::time_point start_;
};

}  // namespace gate
