/*
 * Builds the scaled station once per process and hands the same scene to every technician
 * benchmark. It loads each generated table image into the registry, fills the day files with a
 * generated journal and rebuilds the index from them. It then creates two endpoints over the same
 * registry and day files, one with the index and one without. Last it prepares, per technician,
 * the list requests, and for each object that technician maintains, the card, events and poll
 * requests.
 */
#include "bench/gatesvc/technician/tech_scene.h"

#include <cstdlib>

#include "common/tech_protocol.h"

#include "tables/images.h"
#include "tables/table.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

constexpr int32_t kObjects = 20000;
constexpr int32_t kTechnicians = 100;
constexpr size_t kJournalEntries = 1'000'000;

std::string Xml(std::string_view command, const std::string& user, const std::string& password,
                int32_t number, int32_t position = 0) {
  // Only GetEventsEObsl carries a position; every other command gets none.
  return TechXmlRequest(command, {user, password}, std::to_string(number),
                        command == "GetEventsEObsl" ? std::optional<int32_t>(position) : std::nullopt);
}

// The position of the last event of an events reply (0: none).
int32_t LastPosition(const std::string& reply) {
  const size_t at = reply.rfind("<Sm>");
  // rfind takes the last tag, and atoi reads the digits after its four characters:
  // "<Sm>7</Sm><Sm>812</Sm>" gives 812.
  return at == std::string::npos ? 0 : std::atoi(reply.c_str() + at + 4);
}

void Build(TechScene* s) {
  ScaleOptions options;
  options.object_count = kObjects;
  options.technician_count = kTechnicians;
  options.requests_per_technician = 100;
  options.assignments_per_technician = 100;
  const Station station = GenerateScaleStation(options);
  for (const StationTable& t : station.tables) {
    // The lock is taken and released around each table's load.
    RecursiveMutexLock lock(s->registry.table_lock());
    s->registry.LoadTableImage(t.name(), FullTableImage(t));
  }

  JournalGeneratorOptions journal_options;
  journal_options.events = kJournalEntries;
  journal_options.first_object = 1;
  journal_options.objects = kObjects;
  JournalWriter writer;
  for (JournalWriterEvent& e : GenerateJournalEvents(journal_options)) {
    // The generator numbers objects 1 to kObjects; each number goes through ScaleObjectNumber
    // before the event is added.
    e.object = ScaleObjectNumber(e.object);
    writer.Add(e);
  }
  const auto snapshot = writer.Snapshot(DayFiles::BaseNameFor(options.now));
  s->day_files.SetBaseName(snapshot->base_name);
  for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
    s->day_files.Replace(kind, snapshot->files[static_cast<size_t>(kind)]);
  }
  // The index is rebuilt only after all three files are replaced, so it matches that snapshot.
  s->index.Rebuild(*s->day_files.Snapshot());
  const DateTime now = options.now;
  // Both endpoints get the fixed time options.now, the same time the journal's base name was made
  // from.
  s->indexed = std::make_unique<TechEndpoint>(&s->registry, &s->day_files, &s->index, [now] { return now; });
  s->walking = std::make_unique<TechEndpoint>(&s->registry, &s->day_files, nullptr, [now] { return now; });

  const StationTable* objects = station.Find("object");
  for (int32_t serial = 1; serial <= kTechnicians; ++serial) {
    const std::string login = ScaleTechnicianLogin(serial);
    const std::string password = "pass" + login.substr(4);
    s->objects_requests.push_back("{\"command\":\"GetObjectsObsl\",\"user\":\"" + login + "\",\"password\":\"" +
                                  password + "\"}");
    // The fourth character tells the two apart: 'Z' in GetZayavki, 'P' in GetPoruch.
    for (const char* command : {"GetZayavki", "GetPoruch"}) {
      (command[3] == 'Z' ? s->zayavki_requests : s->poruch_requests)
          .push_back(std::string("{\"command\":\"") + command + "\",\"user\":\"" + login + "\",\"password\":\"" +
                     password + "\"}");
    }
    for (int32_t i = 0; i < objects->record_count(); ++i) {
      const ByteSpan flags = objects->Blob(object_field::kStateFlags, i);
      // An object counts only if its first flag byte has the maintenance bit and its maintenance
      // text starts with the login and "@#".
      if ((flags[0] & object_field::kUnderMaintenanceBit) == 0) continue;
      if (!objects->Text(object_field::kMaintenance, i).starts_with(login + "@#")) continue;
      const int32_t number = static_cast<int32_t>(objects->Integer(object_field::kNumber, i));
      s->card_requests.push_back(Xml("GetC3KartObsl", login, password, number));
      s->events_requests.push_back(Xml("GetEventsEObsl", login, password, number));
      // Needs the indexed endpoint built above; the poll starts after the last event of the full
      // reply.
      s->events_poll_requests.push_back(Xml("GetEventsEObsl", login, password, number,
                                            LastPosition(s->indexed->Handle(s->events_requests.back()))));
    }
  }
}

}  // namespace

TechScene& TechBenchScene() {
  // Built on first call and never freed.
  static TechScene* scene = [] {
    auto* s = new TechScene;
    Build(s);
    return s;
  }();
  return *scene;
}

}  // namespace gate
