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

void MaintenanceEvents(const DayFiles& day_files, const JournalIndex* index, int32_t object,
                       int after_seconds, EventsPaging paging, int32_t count,
                       std::vector<JournalEvent>* kept) {
  // By position, the events up to the asked one are left out by the query
  // itself, which still lets them suppress their repeats.
  const JournalQuery query{.object = object,
                           .after_seconds = after_seconds,
                           .flags_rule = JournalFlagsRule::kTechnician,
                           .returned_after_position = paging == EventsPaging::kByPosition ? count : -1};
  JournalDuplicateRing ring;
  kept->clear();
  if (index != nullptr) {
    index->Select(query, &ring, kept);
  } else {
    const std::shared_ptr<const DayFilesSnapshot> day = day_files.Snapshot();
    const JournalFiles files{.names = day->names(), .data = day->data(), .index = day->index()};
    SelectJournalEvents(files, query, &ring, kept);
  }

  if (paging == EventsPaging::kByCount) {
    // The k-th kept event (from 1) is written when k > count.
    const size_t skip = count <= 0 ? 0 : std::min(kept->size(), static_cast<size_t>(count));
    kept->erase(kept->begin(), kept->begin() + static_cast<ptrdiff_t>(skip));
  }
}

std::shared_ptr<const EventClassLines::Lines> EventClassLines::Find(
    const void* table, uint64_t change_count, std::span<const int32_t> codes) const {
  std::shared_ptr<const Lines> lines;
  {
    MutexLock lock(&mu_);
    if (table != table_ || change_count != change_count_ || !lines_) return nullptr;
    lines = lines_;
  }
  for (const int32_t code : codes) {
    if (!lines->contains(code)) return nullptr;
  }
  return lines;
}

std::shared_ptr<const EventClassLines::Lines> EventClassLines::Add(
    const void* table, uint64_t change_count,
    const std::unordered_map<int32_t, std::optional<EventClassLook>>& looks) {
  auto fresh = std::make_shared<Lines>();
  fresh->reserve(looks.size());
  for (const auto& [code, look] : looks) {
    fresh->emplace(code, look ? EventsReplyWriter::ClassLines(look->name, look->text_colour,
                                                              look->back_colour)
                              : EventsReplyWriter::ClassLines({}, 0, 0));
  }
  std::shared_ptr<const Lines> kept;
  {
    MutexLock lock(&mu_);
    if (table == table_ && change_count == change_count_) kept = lines_;
  }
  // Copied outside the lock; another request may have added meanwhile, and
  // then one of the two additions is lost and looked up again later.
  if (kept) fresh->insert(kept->begin(), kept->end());
  MutexLock lock(&mu_);
  table_ = table;
  change_count_ = change_count;
  lines_ = fresh;
  return fresh;
}

}  // namespace gate
