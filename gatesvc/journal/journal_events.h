#pragma once

// The events of one object in the day journal: what an events request of the
// technician endpoint and a journal answer to a device both ask for.
//
// For every entry of the walk, in file order: an entry whose time of day (in
// seconds) is not later than `after_seconds` is passed over before decoding;
// the record is decoded (a record cut by the end of the data file, or whose
// name lies outside the pool, is dropped); `JournalFilter` decides with the
// caller's ring. `SelectJournalEvents` walks the whole index; `JournalIndex`
// gives the same events for one object without the walk.
// Pure functions apart from the caller's ring; the files must outlive a call.

#include <cstdint>
#include <vector>

#include "gatesvc/journal/journal_filter.h"
#include "gatesvc/journal/journal_record.h"
#include "gatesvc/journal/journal_walk.h"

namespace gate {

struct JournalQuery {
  int32_t object = 0;
  // Only entries whose time of day in seconds is greater; -1 takes them all.
  int after_seconds = -1;
  JournalFlagsRule flags_rule = JournalFlagsRule::kDevice;
  // Kept entries at index positions up to this one still pass through the
  // duplicate ring, so that they suppress their repeats as before, but are
  // not returned: the technician program asks for the events after the last
  // position it has, and their texts need not be built. -1 returns them all.
  int64_t returned_after_position = -1;
};

// One kept event.
struct JournalEvent {
  size_t position = 0;  // of the entry's 0xFF marker in the index file
  uint16_t code = 0;
  JournalTime time;
  JournalRecord record;
};

// One entry of the walk through time test, decoding and filter; fills
// `event` and returns true when the entry is kept.
bool TakeJournalEntry(const JournalFiles& files, const JournalEntry& entry,
                      const JournalQuery& query, JournalDuplicateRing* ring, JournalEvent* event);

// Appends the kept events of the whole day to `out`, in walk order.
void SelectJournalEvents(const JournalFiles& files, const JournalQuery& query,
                         JournalDuplicateRing* ring, std::vector<JournalEvent>* out);

}  // namespace gate
