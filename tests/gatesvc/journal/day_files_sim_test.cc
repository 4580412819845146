// The day files end to end: the station simulator streams a generated day
// journal to the link in `DayFileChunk` pieces; the in-memory copies, the
// files under "temp/" and the journal index end equal to the simulator's
// journal, also when live events are appended, when old longer files lie in
// the folder, and across a change of date. Device answers and the kinds
// without effect ride in the same batch replies.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <sstream>

#include "gatesvc/link/day_file_chunk.h"
#include "gatesvc/journal/day_files_writer.h"
#include "gatesvc/link/device_answer.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/other_traffic.h"
#include "gatesvc/journal/journal_events.h"
#include "gatesvc/journal/journal_index.h"
#include "tests/gatesvc/link/link_test_support.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/stationsim/day_journal_feed.h"

namespace gate {
namespace {

const DateTime kNoon = EncodeDateTime({2026, 3, 15, 12, 0, 0, 0});
constexpr int32_t kFirstObject = 10001;
constexpr int32_t kObjects = 40;

uint32_t Length32(ByteSpan b) {
  return static_cast<uint32_t>(std::min<size_t>(b.size(), std::numeric_limits<uint32_t>::max()));
}

std::vector<int32_t> Objects() {
  std::vector<int32_t> v;
  for (int32_t k = 0; k < kObjects; ++k) v.push_back(kFirstObject + k);
  return v;
}

std::string Describe(const std::vector<JournalEvent>& events) {
  std::ostringstream out;
  for (const JournalEvent& e : events) {
    out << e.position << ' ' << e.code << ' ' << e.time.Seconds() << ' ' << e.record.object << ' '
        << " [" << e.record.source << "] " << e.record.user << ' ' << int{e.record.flags} << " ["
        << e.record.text << "]\n";
  }
  return out.str();
}

class DayFilesSimTest : public ::testing::Test {
 protected:
  void Start(size_t day_events = 20000, DateTime start = kNoon) {
    now_.store(start);
    std::filesystem::create_directories(folder_.path() / "temp");
    DayJournalFeedOptions feed;
    feed.piece_size = 4096;
    feed.reply_budget = 64 << 10;
    feed.clock = [this] { return now_.load(); };
    feed.day_events = [day_events](DateTime now) {
      return StationDayEvents(Objects(), day_events, 7, now);
    };
    feed.live_objects = {10003, 10004};
    feed_ = std::make_unique<DayJournalFeed>(std::move(feed));

    StationServerOptions server_options;
    server_options.serve_tables_on_login = false;
    server_ = std::make_unique<StationServer>(server_options);
    feed_->Attach(server_.get());
    ASSERT_TRUE(server_->Start());

    LinkHooks hooks;
    hooks.read_settings = [port = server_->port()] {
      LinkSettings s;
      s.port = port;
      return s;
    };
    hooks.reload_day_files = [this] { writer_.Reload(now_.load()); };
    hooks.poll_entry = [this]() -> std::optional<PollEntry> {
      if (!day_files_.ready()) return std::nullopt;
      const auto snap = day_files_.Snapshot();
      return PollEntry{snap->base_name, Length32(snap->names()), Length32(snap->data()),
                       Length32(snap->index())};
    };
    LinkOptions options;
    options.timings = FastTimings();
    options.timings.poll_interval = milliseconds(5);
    options.log_path = folder_.path() / "data.log";
    link_ = std::make_unique<cl>(std::move(hooks), options);
    InstallOtherTraffic(link_.get(), &writer_, &answers_);
    link_->Start();
  }

  void TearDown() override {
    if (link_) link_->Terminate();
    if (server_) server_->Stop();
  }

  // The copies hold exactly the simulator's journal of today.
  bool InStep() {
    const auto source = feed_->Snapshot();
    const auto copies = day_files_.Snapshot();
    return copies->base_name == source->base_name && copies->names() == source->names() &&
           copies->data() == source->data() && copies->index() == source->index();
  }

  bool FilesEqualTheSource() {
    const auto source = feed_->Snapshot();
    for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
      const DayFileBytes& want = source->file(kind);
      if (ReadFile(day_files_.PathOf(source->base_name, kind)) != std::string(want.begin(), want.end())) {
        return false;
      }
    }
    return true;
  }

  void ExpectFilesEqualTheSource() {
    // A chunk reaches the disk just after the copies in memory (and the
    // index) have taken it: the files may still be a chunk behind here.
    WaitFor([&] { return FilesEqualTheSource(); });
    const auto source = feed_->Snapshot();
    for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
      const DayFileBytes& want = source->file(kind);
      EXPECT_EQ(ReadFile(day_files_.PathOf(source->base_name, kind)),
                std::string(want.begin(), want.end()))
          << DayFiles::ExtensionOf(kind);
    }
  }

  void ExpectIndexAgreesWithTheWalk() {
    const auto copies = day_files_.Snapshot();
    ASSERT_TRUE(index_.MatchesRebuildForTest());
    for (int32_t object : Objects()) {
      const JournalQuery query{object, -1, JournalFlagsRule::kTechnician};
      JournalDuplicateRing walk_ring, index_ring;
      std::vector<JournalEvent> walked, selected;
      SelectJournalEvents(JournalFilesOf(*copies), query, &walk_ring, &walked);
      index_.Select(query, &index_ring, &selected);
      ASSERT_EQ(Describe(selected), Describe(walked)) << object;
    }
  }

  std::vector<Bytes> Answers() {
    MutexLock lock(&answers_mu_);
    return answers_sent_;
  }

  TempFolder folder_;
  std::atomic<DateTime> now_{kNoon};
  DayFiles day_files_{folder_.path() / "temp"};
  JournalIndex index_;
  DayFilesWriter writer_{
      &day_files_, DayFilesWriter::Observer{
                       .reloaded = [this](const DayFilesSnapshot& f) { index_.Rebuild(f); },
                       .changed = [this](const DayFilesSnapshot& f, DayFileKind kind,
                                         uint64_t offset, uint64_t length) {
                         index_.OnChunk(f, kind, offset, length);
                       }}};
  Mutex answers_mu_;
  std::vector<Bytes> answers_sent_;
  DeviceAnswerHandler answers_{[this](ByteSpan entry) {
    MutexLock lock(&answers_mu_);
    answers_sent_.emplace_back(entry.begin(), entry.end());
    return true;
  }};
  std::unique_ptr<DayJournalFeed> feed_;
  std::unique_ptr<StationServer> server_;
  std::unique_ptr<cl> link_;  // ends first
};

TEST_F(DayFilesSimTest, GeneratedJournalArrivesInChunksByteForByte) {
  Start();
  const auto source = feed_->Snapshot();
  ASSERT_EQ(source->base_name, "dv8_20260315");
  // Half a day of 20000 events: many chunks of 4 KiB pieces.
  ASSERT_GT(source->index().size(), 60000u);
  ASSERT_TRUE(WaitFor([&] { return InStep(); }, milliseconds(30000)));
  EXPECT_GT(feed_->chunks_sent(), source->data().size() / 4096);
  ExpectFilesEqualTheSource();
  ExpectIndexAgreesWithTheWalk();
  EXPECT_EQ(writer_.chunks_refused(), 0u);
  EXPECT_EQ(writer_.file_errors(), 0u);

  // Live events: one on the first poll, the next after the gap has passed.
  const uint64_t live = feed_->live_events();
  EXPECT_GE(live, 1u);
  now_.store(now_.load() + 40.0 / 86400.0);
  ASSERT_TRUE(WaitFor([&] { return feed_->live_events() > live && InStep(); }));
  ExpectFilesEqualTheSource();
  ExpectIndexAgreesWithTheWalk();
  // The live events are the technician's to see: after 12:00:00 only they
  // remain for their objects.
  size_t seen = 0;
  for (int32_t object : {10003, 10004}) {
    JournalDuplicateRing ring;
    std::vector<JournalEvent> events;
    index_.Select(JournalQuery{object, 12 * 3600 - 1, JournalFlagsRule::kTechnician}, &ring,
                  &events);
    seen += events.size();
  }
  EXPECT_EQ(seen, feed_->live_events());
}

TEST_F(DayFilesSimTest, DeviceAnswersAndKindsWithoutEffectRideInTheBatches) {
  Start(200);
  ASSERT_TRUE(WaitFor([&] { return InStep(); }));
  Guid guid;
  guid.bytes.fill(0x5A);
  BatchWriter batch(kNoon);
  batch.Add(MessageKind::kResourceTexts, AsByteSpan("res1=text\r\nres2=more\r\n"));
  batch.Add(MessageKind::kDeviceAnswer, DeviceAnswerBody(guid, 1, {}));
  batch.Add(MessageKind::kTableBlob, Bytes(40, 0x11));
  batch.Add(MessageKind::kGfData, Bytes(13, 0x22));
  batch.Add(0x02FFFF00, Bytes(5, 0x33));  // a kind nobody knows
  batch.Add(MessageKind::kDeviceAnswer, DeviceAnswerBody(guid, 2, Bytes{7, 7}));
  // A malformed answer ends the handling of its reply: the third is lost.
  batch.Add(MessageKind::kDeviceAnswer, Bytes(10, 0));
  batch.Add(MessageKind::kDeviceAnswer, DeviceAnswerBody(guid, 3, {}));
  server_->QueueRawBatch(batch.Take());
  ASSERT_TRUE(WaitFor([&] { return answers_.refused() == 1; }));
  const std::vector<Bytes> sent = Answers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 16u + 29u);
  EXPECT_EQ(sent[0][16 + 9], 1);   // the number's low byte (big-endian)
  EXPECT_EQ(sent[1].size(), 16u + 31u);
  EXPECT_EQ(sent[1][16 + 4], 25);  // length field: L + 3
  EXPECT_TRUE(link_->connected());
}

TEST_F(DayFilesSimTest, LongerFilesLeftInTheFolderAreEmptiedAndStreamedAgain) {
  // Files of an earlier run of the simulator, longer than today's journal.
  const std::string stale(300000, '\x7F');
  for (const char* ext : {".fm8", ".fp8", ".fz8"}) {
    std::filesystem::create_directories(folder_.path() / "temp");
    std::ofstream(folder_.path() / "temp" / (std::string("dv8_20260315") + ext), std::ios::binary)
        << stale;
  }
  Start(2000);
  ASSERT_TRUE(WaitFor([&] { return InStep(); }, milliseconds(20000)));
  ExpectIndexAgreesWithTheWalk();
  // The files start with the journal; the protocol cannot shorten them, so
  // the older tail stays on disk until the day ends.
  const auto source = feed_->Snapshot();
  const std::string data = ReadFile(day_files_.PathOf(source->base_name, DayFileKind::kFp8));
  ASSERT_EQ(data.size(), stale.size());
  EXPECT_EQ(data.substr(0, source->data().size()),
            std::string(source->data().begin(), source->data().end()));
}

TEST_F(DayFilesSimTest, AtMidnightTheNewDaysJournalTakesOver) {
  const DateTime late = EncodeDateTime({2026, 3, 15, 23, 59, 50, 0});
  Start(3000, late);
  ASSERT_TRUE(WaitFor([&] { return InStep(); }, milliseconds(20000)));
  const auto yesterday = feed_->Snapshot();
  // The date changes: the service reloads (its day-change timer), the
  // simulator starts the journal of the new day.
  now_.store(EncodeDateTime({2026, 3, 16, 0, 0, 30, 0}));
  writer_.Reload(now_.load());
  ASSERT_TRUE(WaitFor([&] {
    return feed_->base_name() == "dv8_20260316" && InStep() && !day_files_.Snapshot()->index().empty();
  }));
  ExpectFilesEqualTheSource();
  ExpectIndexAgreesWithTheWalk();
  // Yesterday's files are as they were.
  EXPECT_EQ(ReadFile(day_files_.PathOf("dv8_20260315", DayFileKind::kFz8)),
            std::string(yesterday->index().begin(), yesterday->index().end()));
}

}  // namespace
}  // namespace gate
