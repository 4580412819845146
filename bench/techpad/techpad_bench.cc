// The technician program's network path: an objects poll round trip through
// the libcurl client against a running service (the demo: start
// scripts/run-demo.sh first; TECHPAD_BENCH_ADDRESS, TECHPAD_BENCH_PORT,
// TECHPAD_BENCH_USER and TECHPAD_BENCH_PASSWORD override 127.0.0.1, 12001,
// ivanov, 1234), with the median and the 99th percentile as counters; and
// the result codec of an events list.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/tech_protocol.h"
#include "techpad/client/curl_http_client.h"
#include "techpad/client/messages.h"

namespace gate {
namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void BM_ObjectsPollRoundTrip(benchmark::State& state) {
  const std::string address = Env("TECHPAD_BENCH_ADDRESS", "127.0.0.1");
  const std::string port = Env("TECHPAD_BENCH_PORT", "12001");
  const std::string request =
      GetObjectsObslRequest({Env("TECHPAD_BENCH_USER", "ivanov"), Env("TECHPAD_BENCH_PASSWORD", "1234")});
  CurlHttpClient client;
  std::string reply;
  if (!client.Post(address, port, request, &reply) || reply.empty()) {
    state.SkipWithError("no service answers the objects poll (start scripts/run-demo.sh)");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = client.Post(address, port, request, &reply);
    const auto objects = ReadObjectsObslReply(reply);
    benchmark::DoNotOptimize(objects);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) {
      state.SkipWithError("an exchange failed");
      return;
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ObjectsPollRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_EventsResultCodec(benchmark::State& state) {
  TechEventsReply reply;
  reply.kestor = "1";
  for (int i = 0; i < state.range(0); ++i) {
    reply.events.push_back({"10:00:00", "Alarm", std::string(80, 'd'), "000000FF", "00FFFFFF", std::to_string(i)});
  }
  std::string number;
  TechEventsReply back;
  for (auto _ : state) {
    const std::string message = EventsResult("10001", reply);
    benchmark::DoNotOptimize(ReadEventsResult(message, &number, &back));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EventsResultCodec)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
