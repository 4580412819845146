#pragma once

// The events part of GetEventsObsl / GetEventsEObsl: which records of the day
// journal a technician sees for an object under maintenance, and the state
// the "Main" element shows.
//
// The journal is read from a snapshot of the day files (or from the journal
// index, which gives the same events for one object without walking the whole
// day), never under the table lock. The request's own duplicate ring starts
// empty with its insert position at 1; records must be later in the day than
// the time of day at which maintenance began; the technician's flags rule
// (bit 0x20) applies. Pure functions; callable from any thread.

#include <cstdint>
#include <vector>

#include "gatesvc/technician/tech_replies.h"
#include "gatesvc/technician/tech_tables.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/journal/journal_events.h"
#include "platform/date_time.h"

namespace gate {

class JournalIndex;

// Seconds since midnight of a date-time's time of day.
int SecondsOfDay(DateTime dt);

// "Main": time under maintenance ("H:mm:ss" of now - start) and the radio
// repeaters of a device of kind 37.
EventsObjectState StateOfMaintainedObject(const MaintainedObject& object, DateTime now);

// The events of `object` later in the day than `after_seconds` that the
// reply writes: the kept records beyond the first `count` (kByCount) or those
// whose index position is above `count` (kByPosition). `index` may be null;
// then a snapshot of the day files is taken and walked (only then: a snapshot
// held while a chunk arrives makes the chunk copy the whole file).
std::vector<JournalEvent> MaintenanceEvents(const DayFiles& day_files, const JournalIndex* index,
                                            int32_t object, int after_seconds, EventsPaging paging,
                                            int32_t count);

}  // namespace gate
