/*
 * Snapshots copy each atomic counter with relaxed loads. CommandLatencies keeps one histogram per
 * known name plus a final one for any other name.
 */
#include "common/latency_histogram.h"

#include <utility>

namespace gate {

uint64_t LatencySnapshot::count() const {
  uint64_t n = 0;
  for (const uint64_t c : counts) n += c;
  return n;
}

LatencySnapshot LatencyHistogram::Snapshot() const {
  LatencySnapshot s;
  for (size_t i = 0; i < kLatencyBuckets; ++i) {
    s.counts[i] = counts_[i].load(std::memory_order_relaxed);
  }
  s.sum_ns = sum_ns_.load(std::memory_order_relaxed);
  return s;
}

CommandLatencies::CommandLatencies(std::vector<std::string> names)
    : names_(std::move(names)),
      histograms_(std::make_unique<LatencyHistogram[]>(names_.size() + 1)) {}

// A linear scan; an unknown name gives names_.size(), which is the index of the "other" slot.
size_t CommandLatencies::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return names_.size();
}

}  // namespace gate
