#include "gatesvc/journal/journal_events.h"

namespace gate {

bool TakeJournalEntry(const JournalFiles& files, const JournalEntry& entry,
                      const JournalQuery& query, JournalDuplicateRing* ring, JournalEvent* event) {
  const int seconds = entry.time.Seconds();
  if (seconds <= query.after_seconds) return false;
  const ByteSpan record = JournalRecordBytes(files.data, entry);
  // Records of other objects are by far the most; their object number is
  // enough to drop them, and a record that cannot be read is dropped anyway.
  int32_t object;
  if (!ReadJournalObject(entry.code, record, &object) || object != query.object) return false;
  // The filter reads every field but the text, which is built only for a
  // record it keeps.
  ByteSpan name;
  if (DecodeJournalRecordFields(entry.code, record, files.names, &event->record, &name) !=
      JournalDecodeStatus::kOk) {
    return false;
  }
  if (!JournalFilter(query.object, query.flags_rule, entry.code, seconds, event->record, ring)) {
    return false;
  }
  if (static_cast<int64_t>(entry.position) <= query.returned_after_position) return false;
  AppendJournalRecordText(entry.code, record, name, &event->record);
  event->position = entry.position;
  event->code = entry.code;
  event->time = entry.time;
  return true;
}

void SelectJournalEvents(const JournalFiles& files, const JournalQuery& query,
                         JournalDuplicateRing* ring, std::vector<JournalEvent>* out) {
  JournalEvent event;
  JournalWalk(files.index, files.data, [&](const JournalEntry& entry) {
    if (TakeJournalEntry(files, entry, query, ring, &event)) out->push_back(std::move(event));
  });
}

}  // namespace gate
