#pragma once

// The station's day journal as the simulator keeps and streams it: the three
// files of today ("dv8_yyyymmdd" .fm8, .fp8, .fz8), built with the journal
// writer, sent to gatesvc in `DayFileChunk` pieces inside the batch replies
// to its polls.
//
// Each poll names the base name and the lengths of gatesvc's copies; the
// feed answers with chunks that carry the bytes from those lengths on, a
// piece of each file per chunk, up to a budget per reply. Lengths it cannot
// vouch for — on the first polls of a day, and whenever a copy is longer than
// the feed's file (a journal left by an earlier run of the simulator) — get a
// chunk of three zero lengths first, which empties gatesvc's copies, and the
// stream starts again from 0 once a poll shows them empty. A poll for another
// date, or without day files, gets no chunk.
//
// Live events: with objects given, the feed appends one event for one of
// them every so often (a few a minute), dated now; the following polls carry
// it. At a change of date the feed starts the new day's journal.
//
// The feed has no thread of its own: it works when a poll arrives. All
// members are safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/mutex.h"
#include "platform/date_time.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {

class StationServer;
struct Station;

struct DayJournalFeedOptions {
  // Bytes of each file that one chunk carries at most.
  size_t piece_size = size_t{64} << 10;
  // Chunk bytes that one batch reply carries at most.
  size_t reply_budget = size_t{4} << 20;
  // Local date-time (the clock of the host by default).
  std::function<DateTime()> clock;
  // The events of a day's journal so far, asked for when the feed starts and
  // at every change of date with the time then.
  std::function<std::vector<JournalWriterEvent>(DateTime now)> day_events;
  // Objects that get live events; none when empty.
  std::vector<int32_t> live_objects;
  // Event classes the live events are drawn from (the station's "evclass"
  // codes); any code when empty.
  std::vector<uint16_t> class_codes;
  std::chrono::seconds live_min_gap{10};
  std::chrono::seconds live_max_gap{30};
  uint64_t seed = 1;
};

class DayJournalFeed {
 public:
  explicit DayJournalFeed(DayJournalFeedOptions options);
  DayJournalFeed(const DayJournalFeed&) = delete;
  DayJournalFeed& operator=(const DayJournalFeed&) = delete;

  // Makes the server's batch replies to polls carry the chunks. The feed
  // outlives the server's thread.
  void Attach(StationServer* server);

  // The `DayFileChunk` bodies that answer a poll with this body (live events
  // and a change of date are taken care of first).
  std::vector<Bytes> ChunksForPoll(ByteSpan poll_body) EXCLUDES(mu_);

  // Appends an event to today's journal.
  void Append(const JournalWriterEvent& event) EXCLUDES(mu_);

  // Today's base name and a copy of the three files.
  std::string base_name() const EXCLUDES(mu_);
  std::shared_ptr<const DayFilesSnapshot> Snapshot() const EXCLUDES(mu_);
  uint64_t live_events() const EXCLUDES(mu_);
  uint64_t chunks_sent() const EXCLUDES(mu_);

 private:
  DateTime Now() const;
  void StartDay(DateTime now) REQUIRES(mu_);
  void AddLiveEvents(DateTime now) REQUIRES(mu_);
  Bytes ResetChunk() const REQUIRES(mu_);

  const DayJournalFeedOptions options_;
  mutable Mutex mu_;
  std::string base_name_ GUARDED_BY(mu_);
  std::unique_ptr<JournalWriter> journal_ GUARDED_BY(mu_);
  // Whether the lengths gatesvc reports are of our files (see above).
  bool trusted_ GUARDED_BY(mu_) = false;
  JournalRandom random_ GUARDED_BY(mu_);
  DateTime next_live_ GUARDED_BY(mu_) = 0;
  uint64_t live_events_ GUARDED_BY(mu_) = 0;
  uint64_t chunks_sent_ GUARDED_BY(mu_) = 0;
};

// Numbers (field 7) of the station's objects that are not deleted, in table
// order; with `maintained_only`, only those flagged under maintenance.
std::vector<int32_t> StationObjectNumbers(const Station& station, bool maintained_only);

// Codes of the station's event classes (the keys of "evclass"), so that the
// events it journals name classes the service can look up.
std::vector<uint16_t> StationClassCodes(const Station& station);

// Generated events of the day of `now` up to its time of day, spread over
// `objects` (`count` events over the whole day, the later ones left out),
// with class codes taken from `class_codes` when it is not empty.
std::vector<JournalWriterEvent> StationDayEvents(const std::vector<int32_t>& objects,
                                                 size_t count, uint64_t seed, DateTime now,
                                                 const std::vector<uint16_t>& class_codes = {});

}  // namespace gate
