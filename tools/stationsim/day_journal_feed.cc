/*
 * Keeps today's simulated journal in a JournalWriter and answers each poll from the link with
 * DayFileChunk bodies that carry the bytes the link's copies still lack. Attach hooks
 * ChunksForPoll into the server's poll observer, which queues the chunks as batch items for the
 * reply to that poll. ChunksForPoll first starts a new day when the current time maps to another
 * base name, then adds a live event if one is due, then compares the poll's three reported lengths
 * with the feed's three files. The trusted_ flag, cleared by StartDay and by a report longer than
 * the file, decides whether those lengths are continued from or answered with a reset chunk. Every
 * member takes mu_, so polls, Append and the getters may come from different threads, and the free
 * functions read a station's tables to supply objects, class codes and the day's generated events.
 */
#include "tools/stationsim/day_journal_feed.h"

#include <algorithm>
#include <array>

#include "gatesvc/link/day_file_chunk.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/link/message_kind.h"
#include "gatesvc/journal/day_files.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table.h"
#include "tools/stationsim/station_server.h"

namespace gate {

namespace {

// A batch reply holds at most 255 messages; record updates may share it.
constexpr size_t kMaxChunksPerReply = 200;

// Keeps only the hour, minute and second of the local date-time, narrowed to bytes; this is the
// form live events are stamped with and the cut-off StationDayEvents compares against.
JournalTime TimeOfDay(DateTime now) {
  const DateTimeParts p = DecodeDateTime(now);
  return {static_cast<uint8_t>(p.hour), static_cast<uint8_t>(p.minute),
          static_cast<uint8_t>(p.second)};
}

}  // namespace

// random_ is seeded from options_.seed after options_ has been moved in, because members are
// initialised in declaration order and options_ is declared before random_.
DayJournalFeed::DayJournalFeed(DayJournalFeedOptions options)
    : options_(std::move(options)), random_(options_.seed) {
  // StartDay requires mu_, so the lock is taken even though no other thread can reach the object
  // yet.
  MutexLock lock(&mu_);
  StartDay(Now());
}

// A clock given in the options replaces the host's local clock, which lets a caller fix the date
// and time.
DateTime DayJournalFeed::Now() const { return options_.clock ? options_.clock() : NowLocal(); }

// Replaces the writer with a fresh one for the day of now, preloaded with whatever day_events
// returns for that time, and drops trust so that a poll reporting non-empty copies first gets a
// reset chunk.
void DayJournalFeed::StartDay(DateTime now) {
  base_name_ = DayFiles::BaseNameFor(now);
  journal_ = std::make_unique<JournalWriter>();
  if (options_.day_events) journal_->AddAll(options_.day_events(now));
  trusted_ = false;
  // The first live event of a new day is due at once.
  next_live_ = now;
}

void DayJournalFeed::Attach(StationServer* server) {
  // The observer runs on the server thread for each valid poll before the reply is chosen, so the
  // chunks queued here normally go out in the reply to that same poll, unless a scripted reply is
  // queued ahead of them.
  server->SetPollObserver([this, server](ByteSpan body, size_t) {
    // Chunks still waiting from the last reply would go out twice.
    if (server->batch_items_pending() > 0) return;
    for (Bytes& chunk : ChunksForPoll(body)) {
      server->QueueBatchItem(MessageKind::kDayFileChunk, std::move(chunk));
    }
  });
}

void DayJournalFeed::AddLiveEvents(DateTime now) {
  // Nothing is added before next_live_, so a poll adds at most one live event; without live
  // objects no live events are added at all.
  if (options_.live_objects.empty() || now < next_live_) return;
  // The code list is built on first use and then shared by every feed in the process.
  static const std::vector<uint16_t> codes = JournalCodes();
  const int32_t object = options_.live_objects[random_.Below(
      static_cast<uint32_t>(options_.live_objects.size()))];
  const uint16_t code = codes[random_.Below(static_cast<uint32_t>(codes.size()))];
  JournalWriterEvent event = SampleJournalEvent(code, object, TimeOfDay(now), random_);
  if (!options_.class_codes.empty()) {
    event.class_code = options_.class_codes[random_.Below(
        static_cast<uint32_t>(options_.class_codes.size()))];
  }
  // Live events are meant to be seen by the technician at the object.
  event.flags = 0x20;
  journal_->Add(event);
  ++live_events_;
  // The gap in seconds is the minimum plus a random offset; span is max minus min, clamped to 0
  // when max is below min. With 10 and 30, span is 20 and the offset is drawn with Below(21).
  const auto min_gap = options_.live_min_gap.count();
  const auto span = std::max<int64_t>(options_.live_max_gap.count() - min_gap, 0);
  const int64_t gap = min_gap + static_cast<int64_t>(random_.Below(static_cast<uint32_t>(span + 1)));
  // DateTime is advanced by the gap as a fraction of a day, hence the division by kSecondsPerDay.
  next_live_ = now + static_cast<double>(gap) / kSecondsPerDay;
}

// All three parts have offset 0, length 0 and no bytes; this is the reset form, whereas
// ChunksForPoll marks a part with nothing new by length -1.
Bytes DayJournalFeed::ResetChunk() const {
  std::array<DayFilePart, kDayFilePartCount> parts;
  for (DayFilePart& p : parts) p = DayFilePart{0, 0, {}};
  return DayFileChunkBody(base_name_, parts);
}

std::vector<Bytes> DayJournalFeed::ChunksForPoll(ByteSpan poll_body) {
  // The time is read before taking the lock, so a clock callback never runs with mu_ held.
  const DateTime now = Now();
  MutexLock lock(&mu_);
  // A different base name for now means the date has changed, and the journal starts over for the
  // new day.
  if (DayFiles::BaseNameFor(now) != base_name_) StartDay(now);
  AddLiveEvents(now);

  std::vector<PollEntry> entries;
  // A poll that fails to decode, names no day files, or names a day other than today's gets no
  // chunks and leaves trust as it was.
  if (!DecodePollBody(poll_body, &entries).ok() || entries.empty() ||
      entries.front().base_name != base_name_) {
    return {};
  }
  // Only the first entry of the poll is used.
  const PollEntry& entry = entries.front();
  // The order names, data, index pairs index k with the poll's fm8, fp8 and fz8 lengths in the
  // array below.
  const std::array<const Bytes*, kDayFilePartCount> files = {&journal_->names(), &journal_->data(),
                                                             &journal_->index()};
  std::array<size_t, kDayFilePartCount> at = {entry.fm8_length, entry.fp8_length,
                                              entry.fz8_length};
  // ahead becomes true if any reported length exceeds the feed's file, and empty stays true only
  // when all three lengths are 0.
  bool ahead = false;
  bool empty = true;
  for (size_t k = 0; k < kDayFilePartCount; ++k) {
    ahead = ahead || at[k] > files[k]->size();
    empty = empty && at[k] == 0;
  }
  // A copy longer than the feed's file cannot be a prefix of it, so trust is dropped.
  if (ahead) trusted_ = false;
  // Without trust, non-empty lengths get only the reset chunk; the first poll reporting 0, 0, 0
  // restores trust and streaming starts at offset 0. Example: files of 500 bytes against a
  // reported 800 set ahead, a reset goes out, and the next poll with all lengths 0 gets the data.
  if (!trusted_) {
    if (!empty) {
      ++chunks_sent_;
      return {ResetChunk()};
    }
    trusted_ = true;
  }

  std::vector<Bytes> chunks;
  size_t budget = options_.reply_budget;
  // A piece_size of 0 is raised to 1 so that each chunk can advance.
  const size_t piece = std::max<size_t>(options_.piece_size, 1);
  // Each pass builds one chunk carrying up to piece bytes of each file, starting at the link's
  // length; passes stop at kMaxChunksPerReply chunks, when the budget is spent, or when nothing
  // remains.
  while (chunks.size() < kMaxChunksPerReply && budget > 0) {
    std::array<DayFilePart, kDayFilePartCount> parts;
    size_t carried = 0;
    for (size_t k = 0; k < kDayFilePartCount; ++k) {
      // n is the smallest of the piece, what is left of file k past at[k], and the budget not yet
      // used by earlier parts of this chunk; at[k] cannot exceed the file size here because longer
      // reports were handled as ahead. Example: piece 64 KiB, file 100 KiB, at 80 KiB and ample
      // budget give n = 20 KiB.
      const size_t n = std::min({piece, files[k]->size() - at[k], budget - carried});
      if (n == 0) {
        // Length -1 marks a part that carries nothing in this chunk.
        parts[k] = DayFilePart{0, -1, {}};
        continue;
      }
      // Offsets and lengths are narrowed to int32 in the chunk body.
      parts[k] = DayFilePart{static_cast<int32_t>(at[k]), static_cast<int32_t>(n),
                             ByteSpan(*files[k]).subspan(at[k], n)};
      at[k] += n;
      carried += n;
    }
    // All three files are caught up, so no empty chunk is sent.
    if (carried == 0) break;
    chunks.push_back(DayFileChunkBody(base_name_, parts));
    // Each part is capped by budget minus carried, so carried never exceeds budget and the
    // subtraction cannot wrap.
    budget -= carried;
  }
  chunks_sent_ += chunks.size();
  return chunks;
}

// No date check is made here, so the event joins the journal of the day that StartDay last began.
void DayJournalFeed::Append(const JournalWriterEvent& event) {
  MutexLock lock(&mu_);
  journal_->Add(event);
}

std::string DayJournalFeed::base_name() const {
  MutexLock lock(&mu_);
  return base_name_;
}

// The snapshot is taken under the lock, so it always pairs the base name with that day's files.
std::shared_ptr<const DayFilesSnapshot> DayJournalFeed::Snapshot() const {
  MutexLock lock(&mu_);
  return journal_->Snapshot(base_name_);
}

uint64_t DayJournalFeed::live_events() const {
  MutexLock lock(&mu_);
  return live_events_;
}

uint64_t DayJournalFeed::chunks_sent() const {
  MutexLock lock(&mu_);
  return chunks_sent_;
}

// Returns an empty list when the station has no "object" table.
std::vector<int32_t> StationObjectNumbers(const Station& station, bool maintained_only) {
  namespace of = object_field;
  std::vector<int32_t> numbers;
  const StationTable* objects = station.Find("object");
  if (objects == nullptr) return numbers;
  for (int32_t i = 0; i < objects->record_count(); ++i) {
    // Records whose flags carry the deleted bit are skipped.
    if (objects->Integer(common_field::kFlags, i) & common_field::kDeletedBit) continue;
    if (maintained_only) {
      const ByteSpan flags = objects->Blob(of::kStateFlags, i);
      // An empty state-flags blob counts as not under maintenance; only the first byte of the blob
      // is tested.
      if (flags.empty() || (flags[0] & of::kUnderMaintenanceBit) == 0) continue;
    }
    numbers.push_back(static_cast<int32_t>(objects->Integer(of::kNumber, i)));
  }
  return numbers;
}

// Returns an empty list when the station has no "evclass" table; deleted records are skipped as
// with objects.
std::vector<uint16_t> StationClassCodes(const Station& station) {
  std::vector<uint16_t> codes;
  const StationTable* classes = station.Find("evclass");
  if (classes == nullptr) return codes;
  for (int32_t i = 0; i < classes->record_count(); ++i) {
    if (classes->Integer(common_field::kFlags, i) & common_field::kDeletedBit) continue;
    codes.push_back(static_cast<uint16_t>(classes->Integer(evclass_field::kCode, i)));
  }
  return codes;
}

// Generates events for object indices 0 to objects.size()-1 and then maps each index to the real
// object number.
std::vector<JournalWriterEvent> StationDayEvents(const std::vector<int32_t>& objects,
                                                 size_t count, uint64_t seed, DateTime now,
                                                 const std::vector<uint16_t>& class_codes) {
  // No objects or a count of 0 yields no events, and the generator is not called.
  if (objects.empty() || count == 0) return {};
  JournalGeneratorOptions options;
  options.seed = seed;
  options.events = count;
  options.first_object = 0;
  options.objects = static_cast<int32_t>(objects.size());
  std::vector<JournalWriterEvent> events = GenerateJournalEvents(options);
  // Events whose time of day is later than now's are dropped, so an event at 11:00 is left out
  // when now is 10:30.
  const int until = TimeOfDay(now).Seconds();
  std::vector<JournalWriterEvent> kept;
  kept.reserve(events.size());
  for (JournalWriterEvent& e : events) {
    if (e.time.Seconds() > until) continue;
    // The generated object is an index, because the generator was given first_object 0 and
    // objects.size() objects.
    e.object = objects[static_cast<size_t>(e.object)];
    // Generated class codes are folded onto the station's codes by remainder; for example, code 7
    // with three station codes picks class_codes[1].
    if (!class_codes.empty()) e.class_code = class_codes[e.class_code % class_codes.size()];
    kept.push_back(std::move(e));
  }
  return kept;
}

}  // namespace gate
