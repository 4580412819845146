// What the metrics add to one request, in processor time: the technician
// endpoint's path with the metrics port open (the request counter, two clock
// reads, the command's histogram found by name and recorded) against the
// same path with it closed (the counter only). Threads(2) shows two request
// threads recording into the same histogram at once. A scrape's cost is
// BM_MetricsText: the sample of every histogram turned into text.
//
// Compare the difference of the first two with the handler's own time per
// request (tech_endpoint_bench BM_GetObjectsObslMetrics, run with
// --benchmark_enable_random_interleaving so the on and off runs alternate).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "gatesvc/metrics/metrics_endpoint.h"
#include "gatesvc/metrics/service_latencies.h"

namespace gate {
namespace {

ServiceLatencies& Latencies() {
  static ServiceLatencies latencies;
  return latencies;
}
std::atomic<uint64_t> g_requests{0};

void RequestPath(benchmark::State& state, bool metrics_on) {
  CommandLatencies& times = Latencies().technician;
  // The name as the endpoint finds it, behind the optimiser's back.
  std::string_view command = "GetObjectsObsl";
  for (auto _ : state) {
    benchmark::DoNotOptimize(command);
    g_requests.fetch_add(1, std::memory_order_relaxed);
    const LatencyTimer timer(metrics_on);
    if (metrics_on) times.Record(command, timer.Elapsed());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RequestMetricsOff(benchmark::State& state) { RequestPath(state, false); }
BENCHMARK(BM_RequestMetricsOff)->Threads(1)->Threads(2);

void BM_RequestMetricsOn(benchmark::State& state) { RequestPath(state, true); }
BENCHMARK(BM_RequestMetricsOn)->Threads(1)->Threads(2);

// The last known name: the longest search for a name.
void BM_RecordLastKnownCommand(benchmark::State& state) {
  CommandLatencies& times = Latencies().technician;
  std::string_view command = "GetEventsEObsl";
  for (auto _ : state) {
    benchmark::DoNotOptimize(command);
    times.Record(command, std::chrono::nanoseconds(120'000));
  }
}
BENCHMARK(BM_RecordLastKnownCommand);

void BM_MetricsText(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    ServiceSample s;
    Latencies().AddTo(&s);
    const std::string text = MetricsText(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
