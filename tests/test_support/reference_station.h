#pragma once

// The demo station as the service holds it, built in the test process: its
// tables loaded into a table registry, and a day journal as the day files of
// today and the journal index over them. The process tests ask the real
// `gatesvc` (replicating the same demo station from `stationsim`, with the
// same journal in its "temp" folder) and compare its answers with those the
// service's own components give over this station.
//
// The demo station's times follow the moment of construction. The station
// owns what it holds; whatever is built over it (an endpoint, a device step)
// must not outlive it. The registry is guarded by its table lock as in the
// service.

#include "gatesvc/journal/day_files.h"
#include "gatesvc/journal/journal_index.h"
#include "gatesvc/replica/table_registry.h"

namespace gate {

class JournalWriter;

namespace testing {

class ReferenceStation {
 public:
  explicit ReferenceStation(const JournalWriter& journal);
  ReferenceStation(const ReferenceStation&) = delete;
  ReferenceStation& operator=(const ReferenceStation&) = delete;

  TableRegistry* registry() { return &registry_; }
  const DayFiles* day_files() const { return &day_files_; }
  const JournalIndex* journal_index() const { return &journal_index_; }

 private:
  TableRegistry registry_;
  DayFiles day_files_;
  JournalIndex journal_index_;
};

}  // namespace testing
}  // namespace gate
