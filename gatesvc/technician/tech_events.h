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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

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

// Fills `kept` (emptied first; its room is reused) with the events of
// `object` later in the day than `after_seconds` that the reply writes: the
// kept records beyond the first `count` (kByCount) or those whose index
// position is above `count` (kByPosition). `index` may be null; then a
// snapshot of the day files is taken and walked (only then: a snapshot held
// while a chunk arrives makes the chunk copy the whole file).
void MaintenanceEvents(const DayFiles& day_files, const JournalIndex* index, int32_t object,
                       int after_seconds, EventsPaging paging, int32_t count,
                       std::vector<JournalEvent>* kept);

// The lines ClassName, ClassCF and ClassCB of event classes
// (EventsReplyWriter::ClassLines), kept across requests: every poll of every
// technician writes the same few classes. What is kept was made from one
// "evclass" table object at one ChangeCount; a request that finds the table
// at another address or count starts afresh. A class code without a record
// has the lines of an empty name and zero colours.
//
// Thread-safe. The lines handed out are never changed; a request keeps them
// while it writes its reply.
class EventClassLines {
 public:
  using Lines = std::unordered_map<int32_t, std::string>;

  // The kept lines, when they were made from `table` at `change_count` and
  // hold every code of `codes`; otherwise null.
  std::shared_ptr<const Lines> Find(const void* table, uint64_t change_count,
                                    std::span<const int32_t> codes) const EXCLUDES(mu_);

  // Keeps `looks` (the codes looked up in `table` at `change_count`, nullopt
  // for a code without a record) beside the lines kept from the same table
  // and count, and gives all of them.
  std::shared_ptr<const Lines> Add(
      const void* table, uint64_t change_count,
      const std::unordered_map<int32_t, std::optional<EventClassLook>>& looks) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  const void* table_ GUARDED_BY(mu_) = nullptr;
  uint64_t change_count_ GUARDED_BY(mu_) = 0;
  std::shared_ptr<const Lines> lines_ GUARDED_BY(mu_);
};

}  // namespace gate
