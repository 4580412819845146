#include "gatesvc/technician/tech_events.h"

#include <algorithm>

#include "gatesvc/journal/journal_index.h"

namespace gate {

int SecondsOfDay(DateTime dt) {
  const DateTimeParts p = DecodeDateTime(dt);
  return p.hour * 3600 + p.minute * 60 + p.second;
}

EventsObjectState StateOfMaintainedObject(const MaintainedObject& object, DateTime now) {
  EventsObjectState state;
  state.elapsed = FormatLongTime(now - object.start);
  state.repeaters = RepeatersOf(object.device_kind, object.number, object.settings);
  return state;
}

std::vector<JournalEvent> MaintenanceEvents(const DayFiles& day_files, const JournalIndex* index,
                                            int32_t object, int after_seconds, EventsPaging paging,
                                            int32_t count) {
  const JournalQuery query{.object = object,
                           .after_seconds = after_seconds,
                           .flags_rule = JournalFlagsRule::kTechnician};
  JournalDuplicateRing ring;
  std::vector<JournalEvent> kept;
  if (index != nullptr) {
    index->Select(query, &ring, &kept);
  } else {
    const std::shared_ptr<const DayFilesSnapshot> day = day_files.Snapshot();
    const JournalFiles files{.names = day->names(), .data = day->data(), .index = day->index()};
    SelectJournalEvents(files, query, &ring, &kept);
  }

  if (paging == EventsPaging::kByCount) {
    // The k-th kept event (from 1) is written when k > count.
    const size_t skip = count <= 0 ? 0 : std::min(kept.size(), static_cast<size_t>(count));
    kept.erase(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(skip));
  } else {
    std::erase_if(kept, [count](const JournalEvent& e) {
      return static_cast<int64_t>(e.position) <= static_cast<int64_t>(count);
    });
  }
  return kept;
}

}  // namespace gate
