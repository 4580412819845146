/*
 * Builds the reference station in the test process. Each demo table built for the present moment
 * is loaded into the registry, and a journal snapshot named for today supplies the three day files
 * and the journal index.
 */
#include "tests/test_support/reference_station.h"

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "tools/journal_writer/journal_writer.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_table_images.h"

namespace gate::testing {

ReferenceStation::ReferenceStation(const JournalWriter& journal)
    : day_files_(std::filesystem::path("/nonexistent-reference-station")) {
  // The same moment dates the demo tables and names the snapshot, so both describe the same day.
  const DateTime now = NowLocal();
  for (const StationTable& t : BuildDemoStation(now).tables) {
    // The lock is taken per table, as the header requires for any registry change.
    RecursiveMutexLock lock(registry_.table_lock());
    EXPECT_TRUE(registry_.LoadTableImage(t.name(), FullTableImage(t)).status.ok()) << t.name();
  }
  const auto snapshot = journal.Snapshot(DayFiles::BaseNameFor(now));
  day_files_.SetBaseName(snapshot->base_name);
  for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
    day_files_.Replace(kind, snapshot->files[static_cast<size_t>(kind)]);
  }
  journal_index_.Rebuild(*snapshot);
}

}  // namespace gate::testing
