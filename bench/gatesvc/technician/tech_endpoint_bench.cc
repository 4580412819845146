// The technician endpoint's handler in process, against a station scaled to
// 20 000 objects and 100 technicians with a day journal of one million
// entries: the object list, the maintenance card, and the events of an object
// by walking the whole journal and through the journal index; the request and
// assignment lists (100 entries each per technician). The Threads
// variants show how the handlers share the table lock.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/gatesvc/technician/tech_scene.h"
#include "common/latency_histogram.h"

namespace gate {
namespace {

void RunRequests(benchmark::State& state, const TechEndpoint& endpoint, const std::vector<std::string>& requests) {
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = endpoint.Handle(requests[i++ % requests.size()]);
    bytes += reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  // Per request, the same whatever the number of threads.
  state.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}

void BM_GetObjectsObsl(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  RunRequests(state, *s.indexed, s.objects_requests);
}
BENCHMARK(BM_GetObjectsObsl)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// The object list with the metrics off (0) and on (1): the endpoint records
// each request's time into its command's histogram only when on. Run with
// --benchmark_enable_random_interleaving --benchmark_repetitions=N so the two
// alternate.
void BM_GetObjectsObslMetrics(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  static CommandLatencies latencies({"GetObjectsObsl"});
  s.indexed->SetLatencies(state.range(0) != 0 ? &latencies : nullptr);
  RunRequests(state, *s.indexed, s.objects_requests);
  s.indexed->SetLatencies(nullptr);
}
BENCHMARK(BM_GetObjectsObslMetrics)->Arg(0)->Arg(1)->UseRealTime();

void BM_GetC3KartObsl(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  RunRequests(state, *s.indexed, s.card_requests);
}
BENCHMARK(BM_GetC3KartObsl)->Threads(1)->Threads(4)->UseRealTime();

void BM_GetEventsEObslIndexed(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  RunRequests(state, *s.indexed, s.events_requests);
}
BENCHMARK(BM_GetEventsEObslIndexed)->Threads(1)->Threads(4)->UseRealTime();

// The program's next poll of the same objects: the events after the last
// position it was given, of which there are few or none.
void BM_GetEventsEObslIndexedPoll(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  RunRequests(state, *s.indexed, s.events_poll_requests);
}
BENCHMARK(BM_GetEventsEObslIndexedPoll)->Threads(1)->UseRealTime();

void BM_GetEventsEObslWalk(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  RunRequests(state, *s.walking, s.events_requests);
}
BENCHMARK(BM_GetEventsEObslWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetZayavki(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  RunRequests(state, *s.indexed, s.zayavki_requests);
}
BENCHMARK(BM_GetZayavki)->Threads(1)->Threads(2)->UseRealTime();

void BM_GetPoruch(benchmark::State& state) {
  TechScene& s = TechBenchScene();
  RunRequests(state, *s.indexed, s.poruch_requests);
}
BENCHMARK(BM_GetPoruch)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
