/*
 * Keeps each connection's stage stamps in a table keyed by its Guid until Finish turns them into
 * per-stage microsecond samples, then writes percentile reports to standard error. Stamp fills one
 * slot of a connection's entry and creates the entry on its first stamp. Finish stamps the written
 * stage itself, removes the entry and adds the spans between neighbouring stages plus the total.
 * One mutex guards all state; reports are built and written after the lock is dropped, from
 * figures swapped out under it, either once kFlushEvery has passed since the last report or when
 * Flush is called.
 */
#include "gatesvc/sockets/packet_trace.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"

namespace gate::packet_trace {
namespace {

constexpr auto kFlushEvery = std::chrono::seconds(5);
// A packet slower than this through the server counts as slow.
constexpr auto kSlow = std::chrono::milliseconds(2);
// Six stages give five spans between neighbours, one for each name below, in stage order.
constexpr int kSpans = kPacketStageCount - 1;
constexpr const char* kSpanNames[kSpans] = {"received->queued", "queued->taken", "taken->answered",
                                            "answered->routed", "routed->written"};

struct Stamps {
  // A default time_point marks a stage never stamped.
  std::array<Clock::time_point, kPacketStageCount> at{};
};

struct Figures {
  std::array<std::vector<uint32_t>, kSpans> span_us;
  std::vector<uint32_t> total_us;
  // For each slow packet, the stage that took the longest.
  std::array<uint64_t, kSpans> slow_by_span{};
  // Packets that reached Finish missing some stamp; they add no samples.
  uint64_t incomplete = 0;
};

Mutex mu;
std::unordered_map<Guid, Stamps, GuidHash>& InFlight() REQUIRES(mu) {
  // Never destroyed, so it stays usable however late a call comes during exit.
  static auto* in_flight = new std::unordered_map<Guid, Stamps, GuidHash>();
  return *in_flight;
}
Figures& Gathered() REQUIRES(mu) {
  static auto* figures = new Figures();
  return *figures;
}
Clock::time_point& LastFlush() REQUIRES(mu) {
  // Starts at the first call, so the first report comes at least five seconds after it.
  static Clock::time_point last = Clock::now();
  return last;
}

uint32_t Micros(Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  // Negative durations become 0, and anything over about 71 minutes saturates at UINT32_MAX.
  return static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX));
}

std::string Line(const char* name, std::vector<uint32_t>& us) {
  if (us.empty()) return std::string(name) + ": none\n";
  auto at = [&](double p) {
    // For 1000 samples, p99 gives k = 990 and p99.9 gives k = 999; the min caps k at the last
    // sample.
    const size_t k = std::min(us.size() - 1, static_cast<size_t>(p * static_cast<double>(us.size())));
    // nth_element reorders the samples in place, which is why the vector is not const.
    std::nth_element(us.begin(), us.begin() + static_cast<ptrdiff_t>(k), us.end());
    return us[k];
  };
  char text[200];
  std::snprintf(text, sizeof text, "  %-18s p50 %6u us  p99 %6u us  p99.9 %6u us  max %6u us\n", name,
                at(0.5), at(0.99), at(0.999), *std::max_element(us.begin(), us.end()));
  return text;
}

// Builds the report of `f`; no lock held.
std::string Report(Figures& f) {
  std::string text = "packet trace: " + std::to_string(f.total_us.size()) + " answers (" +
                     std::to_string(f.incomplete) + " without every stamp)\n";
  for (int i = 0; i < kSpans; ++i) text += Line(kSpanNames[i], f.span_us[static_cast<size_t>(i)]);
  text += Line("received->written", f.total_us);
  text += "  slow (over 2 ms) by longest stage:";
  for (int i = 0; i < kSpans; ++i) {
    text += std::string(" ") + kSpanNames[i] + " " + std::to_string(f.slow_by_span[static_cast<size_t>(i)]);
  }
  text += "\n";
  return text;
}

void Write(Figures figures) {
  // An interval with no complete answer writes nothing, even if some packets were incomplete.
  if (figures.total_us.empty()) return;
  const std::string text = Report(figures);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Stamp(const Guid& guid, PacketStage stage, Clock::time_point at) {
  MutexLock lock(&mu);
  // A later stamp of the same stage on the same connection overwrites the earlier one.
  InFlight()[guid].at[static_cast<size_t>(stage)] = at;
}

void Finish(const Guid& guid) {
  const Clock::time_point now = Clock::now();
  Figures due;
  bool flush = false;
  {
    MutexLock lock(&mu);
    auto it = InFlight().find(guid);
    // No stamp was taken for this connection, or it was already finished: nothing is recorded and
    // no flush check happens.
    if (it == InFlight().end()) return;
    Stamps s = it->second;
    InFlight().erase(it);
    // The written stage is always set here, replacing any kWritten passed to Stamp.
    s.at[static_cast<size_t>(PacketStage::kWritten)] = now;
    Figures& f = Gathered();
    if (std::any_of(s.at.begin(), s.at.end(), [](Clock::time_point t) { return t == Clock::time_point{}; })) {
      ++f.incomplete;
    } else {
      size_t longest = 0;
      Clock::duration longest_span{};
      for (size_t i = 0; i < kSpans; ++i) {
        // Stamps taken out of order give a negative span, which Micros clamps to zero.
        const Clock::duration span = s.at[i + 1] - s.at[i];
        f.span_us[i].push_back(Micros(span));
        // Ties keep the earlier span, since only a strictly longer one replaces it.
        if (span > longest_span) {
          longest_span = span;
          longest = i;
        }
      }
      const Clock::duration total = s.at.back() - s.at.front();
      f.total_us.push_back(Micros(total));
      // Only packets over 2 ms are counted, each under its single longest span.
      if (total > kSlow) ++f.slow_by_span[longest];
    }
    if (now - LastFlush() >= kFlushEvery) {
      LastFlush() = now;
      // The swap leaves an empty Figures behind, so sorting and writing in Write run without the
      // lock.
      std::swap(due, f);
      flush = true;
    }
  }
  if (flush) Write(std::move(due));
}

void Flush() {
  Figures due;
  {
    MutexLock lock(&mu);
    LastFlush() = Clock::now();
    // Unlike Finish, hands out whatever was gathered regardless of elapsed time, and restarts the
    // five-second interval.
    std::swap(due, Gathered());
  }
  Write(std::move(due));
}

}  // namespace gate::packet_trace
