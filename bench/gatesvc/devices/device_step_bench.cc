// The device step on the scaled station of the technician benchmarks (20 000
// objects, 100 technicians, a day journal of one million entries, the journal
// index), in this process:
//   - type 4 for each object in maintenance: the answer's build time per
//     request, p50 / p99 / max (goal: p99 below 1 ms), against the anchor of
//     the same selection by a walk of the whole journal (the station's way);
//   - type 1 with the changes-only flag for each cabinet user, second poll
//     (kind 5): time per packet.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/gatesvc/technician/tech_scene.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/devices/device_step.h"
#include "gatesvc/journal/journal_events.h"
#include "gatesvc/sockets/device_packet.h"
#include "gatesvc/technician/tech_events.h"
#include "gatesvc/replica/field_reader.h"
#include "tables/field.h"
#include "tables/station_fields.h"
#include "tables/table.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;

struct Journal4 {
  uint64_t phone;
  int32_t object;
  int start_seconds;
};

struct DeviceScene {
  TechScene& tech = TechBenchScene();
  std::vector<Journal4> journals;   // technician phone, maintained object
  std::vector<uint64_t> customers;  // phones of cabinet users
  uint64_t answers = 0;
  size_t answer_bytes = 0;
  DeviceStep step{&tech.registry, &tech.index, "Factory",
                  DeviceStep::Hooks{.send_packet =
                                        [this](ByteSpan e) {
                                          ++answers;
                                          answer_bytes += e.size();
                                          return true;
                                        },
                                    .relay = {},
                                    .log = {},
                                    .clock = [] { return 46096.5; }}};

  DeviceScene() {
    RecursiveMutexLock lock(tech.registry.table_lock());
    TGFBaseC* objects = tech.registry.known(KnownTable::kObject);
    FieldReader flags(objects, object_field::kStateFlags);
    FieldReader login(objects, object_field::kMaintenance);
    FieldReader number(objects, object_field::kNumber);
    for (const int32_t r : ViewOf(objects)) {
      if (!ObjectStateAt(flags, r).maintenance) continue;
      const std::string_view who = MaintenanceLogin(login.Text(r));
      if (!who.starts_with("tech")) continue;
      const DateTime start = objects->FieldAtRecord(objects->FieldNumber(object_field::kMaintenanceStartTimeName), r)->AsDateTime();
      journals.push_back({79160000000ULL + std::stoul(std::string(who.substr(4))), number.Integer(r),
                          SecondsOfDay(start)});
    }
    TGFBaseC* lkuser = tech.registry.known(KnownTable::kLkuser);
    FieldReader kind(lkuser, lkuser_field::kKind);
    for (const int32_t r : ViewOf(lkuser)) {
      if (kind.Integer(r) == 0) customers.push_back(static_cast<uint64_t>(lkuser->FieldAtRecord(10, r)->AsInt64()));
    }
  }
};

DeviceScene& Scene() {
  static DeviceScene* scene = new DeviceScene;
  return *scene;
}

void Percentiles(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us.empty() ? 0.0 : us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.empty() ? 0.0 : us.back();
}

// Type 4 answered through the journal index: the whole answer, from the
// packet to the queued frame.
void BM_Type4Answer(benchmark::State& state) {
  DeviceScene& s = Scene();
  std::vector<Bytes> packets;
  for (const Journal4& j : s.journals) {
    packets.push_back(WriteCorePacket(Guid{}, {4, j.phone, DeviceBodyJournal(j.object, 0)}));
  }
  std::vector<double> us;
  size_t i = 0;
  const uint64_t answers = s.answers;
  const size_t bytes = s.answer_bytes;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.step.Serve(packets[i++ % packets.size()]);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  Percentiles(state, us);
  state.counters["objects"] = static_cast<double>(packets.size());
  state.counters["frame_bytes"] = static_cast<double>(s.answer_bytes - bytes) / static_cast<double>(s.answers - answers);
}
BENCHMARK(BM_Type4Answer)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The anchor: the same events selected by a walk of the whole day, as the
// station's program does it for every request.
void BM_Type4SelectionByFullWalk(benchmark::State& state) {
  DeviceScene& s = Scene();
  const auto day = s.tech.day_files.Snapshot();
  const JournalFiles files{day->names(), day->data(), day->index()};
  std::vector<double> us;
  size_t i = 0;
  for (auto _ : state) {
    const Journal4& j = s.journals[i++ % s.journals.size()];
    JournalDuplicateRing ring;
    std::vector<JournalEvent> kept;
    const auto t0 = Clock::now();
    SelectJournalEvents(files, {j.object, j.start_seconds, JournalFlagsRule::kDevice}, &ring, &kept);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(kept.data());
  }
  Percentiles(state, us);
}
BENCHMARK(BM_Type4SelectionByFullWalk)->Iterations(50)->Unit(benchmark::kMillisecond);

// Type 1, changes only, list unchanged: the kind-5 answer.
void BM_Type1Unchanged(benchmark::State& state) {
  DeviceScene& s = Scene();
  std::vector<Bytes> packets;
  for (const uint64_t phone : s.customers) packets.push_back(WriteCorePacket(Guid{}, {1, phone, DeviceBodyObjects(true)}));
  for (const Bytes& p : packets) s.step.Serve(p);  // fills the per-phone cache
  std::vector<double> us;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.step.Serve(packets[i++ % packets.size()]);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  Percentiles(state, us);
  state.counters["customers"] = static_cast<double>(packets.size());
}
BENCHMARK(BM_Type1Unchanged)->Iterations(200000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
