// The technician endpoint's handler in process, against a station scaled to
// 20 000 objects and 100 technicians with a day journal of one million
// entries: the object list, the maintenance card, and the events of an object
// by walking the whole journal and through the journal index. The Threads
// variants show how the handlers share the table lock.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gatesvc/core/tech_endpoint.h"
#include "gatesvc/replica/day_files.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/sockets/journal_index.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// Sizes of the scaled station and its journal. The scene built from them is created once per
// process and shared by every benchmark and thread.
constexpr int32_t kObjects = 20000;
constexpr int32_t kTechnicians = 100;
constexpr size_t kJournalEntries = 1'000'000;

// Shared fixtures: the table registry, the day journal files, the index over them, two endpoints
// that differ only in whether they use the index, and request texts prepared in advance.
struct Scene {
  TableRegistry registry;
  // This path is not meant to hold files. TheScene supplies the journal contents through Replace
  // from a generated snapshot.
  DayFiles day_files{std::filesystem::path("/nonexistent-tech-bench")};
  JournalIndex index;
  std::unique_ptr<TechEndpoint> walking;
  std::unique_ptr<TechEndpoint> indexed;
  std::vector<std::string> objects_requests;
  std::vector<std::string> card_requests;
  std::vector<std::string> events_requests;
};

// Builds an XML request with CRLF line endings, declaring Windows-1251. Every caller here passes a
// Count of 0.
std::string Xml(std::string_view command, const std::string& user, const std::string& password,
                int32_t number, int count) {
  return "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<" + std::string(command) + ">\r\n <User>" +
         user + "</User>\r\n <Password>" + password + "</Password>\r\n <NumberObj>" + std::to_string(number) +
         "</NumberObj>\r\n <Count>" + std::to_string(count) + "</Count>\r\n</" + std::string(command) + ">\r\n";
}

// The function-local static is initialized once even when several benchmark threads call this
// together. It is heap-allocated and never deleted, so it lives until the process exits.
Scene& TheScene() {
  static Scene* scene = [] {
    auto* s = new Scene;
    ScaleOptions options;
    options.object_count = kObjects;
    options.technician_count = kTechnicians;
    const Station station = GenerateScaleStation(options);
    for (const StationTable& t : station.tables) {
      // Each table is created, filled and refreshed under the registry's table lock, and its
      // position is then recorded under its name.
      RecursiveMutexLock lock(s->registry.table_lock());
      const int position = s->registry.CreateTable(t.name());
      TGFBaseC* table = s->registry.at(static_cast<size_t>(position));
      LoadFullTable(*table, FullTableImage(t));
      table->Refresh();
      s->registry.NotePosition(t.name(), position);
    }

    JournalGeneratorOptions journal_options;
    journal_options.events = kJournalEntries;
    journal_options.first_object = 1;
    journal_options.objects = kObjects;
    JournalWriter writer;
    for (JournalWriterEvent& e : GenerateJournalEvents(journal_options)) {
      // The generator numbers objects from 1 to kObjects. ScaleObjectNumber maps each one to the
      // number used by the scaled station.
      e.object = ScaleObjectNumber(e.object);
      writer.Add(e);
    }
    const auto snapshot = writer.Snapshot(DayFiles::BaseNameFor(options.now));
    s->day_files.SetBaseName(snapshot->base_name);
    // All three day-file kinds are installed before the index is built. The index is built from
    // the day files' snapshot, not from the writer's.
    for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
      s->day_files.Replace(kind, snapshot->files[static_cast<size_t>(kind)]);
    }
    s->index.Rebuild(*s->day_files.Snapshot());
    const DateTime now = options.now;
    // The walking endpoint gets no index, so it scans the whole journal. Both endpoints share a
    // clock fixed at the station's `now`, which keeps the results repeatable.
    s->walking = std::make_unique<TechEndpoint>(&s->registry, &s->day_files, nullptr, [now] { return now; });
    s->indexed = std::make_unique<TechEndpoint>(&s->registry, &s->day_files, &s->index, [now] { return now; });

    // Every technician's objects request, and the card and events requests of
    // the objects each maintains.
    const StationTable* objects = station.Find("object");
    for (int32_t serial = 1; serial <= kTechnicians; ++serial) {
      const std::string login = ScaleTechnicianLogin(serial);
      // The password is "pass" followed by the login from its fifth character on.
      const std::string password = "pass" + login.substr(4);
      s->objects_requests.push_back("{\"command\":\"GetObjectsObsl\",\"user\":\"" + login + "\",\"password\":\"" +
                                    password + "\"}");
      for (int32_t i = 0; i < objects->record_count(); ++i) {
        const ByteSpan flags = objects->Blob(object_field::kStateFlags, i);
        // Card and events requests are made only for objects whose first flag byte has the
        // maintenance bit and whose maintenance text starts with this login followed by "@#".
        if ((flags[0] & object_field::kUnderMaintenanceBit) == 0) continue;
        if (!objects->Text(object_field::kMaintenance, i).starts_with(login + "@#")) continue;
        const int32_t number = static_cast<int32_t>(objects->Integer(object_field::kNumber, i));
        s->card_requests.push_back(Xml("GetC3KartObsl", login, password, number, 0));
        s->events_requests.push_back(Xml("GetEventsEObsl", login, password, number, 0));
      }
    }
    return s;
  }();
  return *scene;
}

// Each thread starts at an offset of thread_index·7919 and cycles through the requests modulo
// their count, so the list must not be empty. It reports the mean reply size per iteration and one
// item per request.
void RunRequests(benchmark::State& state, const TechEndpoint& endpoint, const std::vector<std::string>& requests) {
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string reply = endpoint.Handle(requests[i++ % requests.size()]);
    bytes += reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_GetObjectsObsl(benchmark::State& state) {
  Scene& s = TheScene();
  RunRequests(state, *s.indexed, s.objects_requests);
}
// The Threads variants measure contention on the shared table lock. UseRealTime reports wall time
// rather than CPU time.
BENCHMARK(BM_GetObjectsObsl)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

void BM_GetC3KartObsl(benchmark::State& state) {
  Scene& s = TheScene();
  RunRequests(state, *s.indexed, s.card_requests);
}
BENCHMARK(BM_GetC3KartObsl)->Threads(1)->Threads(4)->UseRealTime();

void BM_GetEventsEObslIndexed(benchmark::State& state) {
  Scene& s = TheScene();
  RunRequests(state, *s.indexed, s.events_requests);
}
BENCHMARK(BM_GetEventsEObslIndexed)->Threads(1)->Threads(4)->UseRealTime();

void BM_GetEventsEObslWalk(benchmark::State& state) {
  Scene& s = TheScene();
  RunRequests(state, *s.walking, s.events_requests);
}
// Only one thread runs here, since each full walk of a million entries takes milliseconds.
BENCHMARK(BM_GetEventsEObslWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
