// The one writer of the day files: chunks into the in-memory copies and the
// files under "temp/", reloads, the chunks it skips or refuses, readers that
// walk the journal while chunks arrive, and the journal index kept in step.

#include "gatesvc/journal/day_files_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <sstream>
#include <thread>
#include <vector>

#include "gatesvc/link/day_file_chunk.h"
#include "gatesvc/journal/journal_events.h"
#include "gatesvc/journal/journal_index.h"
#include "tests/gatesvc/link/link_test_support.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

using Parts = std::array<DayFilePart, kDayFilePartCount>;

// Day 15 starts at 09:00, and day 16 one second after midnight, so a reload at `kDay16` switches
// the base name from `kBase15` to `kBase16`.
const DateTime kDay15 = EncodeDateTime({2008, 3, 15, 9, 0, 0, 0});
const DateTime kDay16 = EncodeDateTime({2008, 3, 16, 0, 0, 1, 0});
constexpr char kBase15[] = "dv8_20080315";
constexpr char kBase16[] = "dv8_20080316";
// Same order as the three slots of `Parts` and as names, data and index in `CutIntoPieces`: slot k
// of a chunk body carries `kKinds[k]`.
constexpr DayFileKind kKinds[] = {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8};

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string Str(ByteSpan b) { return std::string(b.begin(), b.end()); }

// The length comes from the bytes, so a test part is always consistent with its payload; offsets
// are signed 32-bit, as on the wire.
DayFilePart Part(int32_t offset, const Bytes& bytes) {
  return DayFilePart{offset, static_cast<int32_t>(bytes.size()), bytes};
}
// A negative length leaves that file's copy and file untouched. `Empty()`, with length zero,
// empties the copy but leaves the file on disk.
DayFilePart Skip() { return DayFilePart{0, -1, {}}; }
DayFilePart Empty() { return DayFilePart{0, 0, {}}; }

// One change the observer heard of.
struct Heard {
  // True only for a `reloaded` callback; the remaining fields then keep their defaults.
  bool reload = false;
  DayFileKind kind = DayFileKind::kFm8;
  uint64_t offset = 0, length = 0;
  // Shows that the snapshot handed to `changed` already holds the chunk. For example, "\x03two"
  // written at 5 after "\x04name" reports 9.
  size_t size_then = 0;  // size of that file in the snapshot handed over
  friend bool operator==(const Heard&, const Heard&) = default;
};

class DayFilesWriterTest : public ::testing::Test {
 protected:
  // `day_files_` points at "temp/" under the folder, and the writer creates files there, so the
  // folder must exist before the first chunk.
  DayFilesWriterTest() {
    std::filesystem::create_directories(folder_.path() / "temp");
  }

  DayFilesWriter::Observer Recorder() {
    DayFilesWriter::Observer o;
    o.reloaded = [this](const DayFilesSnapshot&) { heard_.push_back(Heard{true}); };
    o.changed = [this](const DayFilesSnapshot& f, DayFileKind kind, uint64_t offset,
                       uint64_t length) {
      // Records the file's size in the snapshot the writer hands over, not in a later snapshot of
      // `day_files_`.
      heard_.push_back(Heard{false, kind, offset, length, f.file(kind).size()});
    };
    return o;
  }

  std::filesystem::path PathOf(const char* base, DayFileKind kind) const {
    return day_files_.PathOf(base, kind);
  }
  std::string FileText(const char* base, DayFileKind kind) const {
    return ReadFile(PathOf(base, kind));
  }
  std::string CopyText(DayFileKind kind) const { return Str(day_files_.Snapshot()->file(kind)); }

  // Declaration order matters: `day_files_` uses `folder_`, and `heard_` and `logged_` must exist
  // before `writer_`, whose observer and log callbacks write into them.
  TempFolder folder_;
  DayFiles day_files_{folder_.path() / "temp"};
  std::vector<Heard> heard_;
  std::vector<std::string> logged_;
  // The third argument receives each log line; tests search `logged_` for the file names and
  // reasons the writer reports.
  DayFilesWriter writer_{&day_files_, Recorder(),
                         [this](std::string_view text) { logged_.emplace_back(text); }};
};

// A reload makes the copies ready without creating any file; a file appears only when a chunk
// first writes to it.
TEST_F(DayFilesWriterTest, FirstChunkCreatesTheFileAndTheCopyAndTheNextAppends) {
  writer_.Reload(kDay15);
  EXPECT_TRUE(day_files_.ready());
  EXPECT_FALSE(std::filesystem::exists(PathOf(kBase15, DayFileKind::kFm8)));

  ASSERT_TRUE(writer_.OnDayFileChunk(DayFileChunkBody(kBase15, Parts{Part(0, Text("\x04name")), Skip(), Skip()})));
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "\x04name");
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFm8), "\x04name");
  // Parts with a negative length touch neither copy nor file.
  EXPECT_FALSE(std::filesystem::exists(PathOf(kBase15, DayFileKind::kFp8)));
  EXPECT_EQ(CopyText(DayFileKind::kFp8), "");

  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Part(5, Text("\x03two")), Part(0, Text("data")), Skip()})));
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "\x04name\x03two");
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFm8), "\x04name\x03two");
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFp8), "data");

  // A chunk that rewrites bytes already there leaves the length alone.
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Part(1, Text("N")), Skip(), Skip()})));
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "\x04Name\x03two");
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFm8), "\x04Name\x03two");

  // A chunk past the end leaves a gap of zeros, in the copy and in the file.
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Skip(), Part(3, Text("ix"))})));
  EXPECT_EQ(CopyText(DayFileKind::kFz8), std::string("\0\0\0ix", 5));
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFz8), std::string("\0\0\0ix", 5));

  // One entry per reload and one per non-skipped part, in slot order within a chunk. So the second
  // chunk reports .fm8 before .fp8.
  const std::vector<Heard> expected = {
      {true},
      {false, DayFileKind::kFm8, 0, 5, 5},
      {false, DayFileKind::kFm8, 5, 4, 9},
      {false, DayFileKind::kFp8, 0, 4, 4},
      {false, DayFileKind::kFm8, 1, 1, 9},
      {false, DayFileKind::kFz8, 3, 2, 5},
  };
  EXPECT_EQ(heard_, expected);
  // Counts chunks (four), not parts (five).
  EXPECT_EQ(writer_.chunks_written(), 4u);
  // A reload reads back what the chunks wrote.
  writer_.Reload(kDay15);
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "\x04Name\x03two");
  EXPECT_EQ(CopyText(DayFileKind::kFp8), "data");
}

// A chunk for the ended day is accepted (true) but only counted. It writes neither yesterday's
// file, which stays "old" with no gap, nor today's copy or file, and it tells the observer
// nothing.
TEST_F(DayFilesWriterTest, ChunkForYesterdayIsSkippedAfterTheDateChanged) {
  writer_.Reload(kDay15);
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Part(0, Text("old")), Skip()})));
  writer_.Reload(kDay16);
  EXPECT_EQ(day_files_.Snapshot()->base_name, kBase16);
  heard_.clear();
  EXPECT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Part(3, Text("late")), Skip()})));
  EXPECT_EQ(writer_.chunks_skipped(), 1u);
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFp8), "old");
  EXPECT_EQ(CopyText(DayFileKind::kFp8), "");
  EXPECT_FALSE(std::filesystem::exists(PathOf(kBase16, DayFileKind::kFp8)));
  EXPECT_TRUE(heard_.empty());
}

// Before the first reload the base name is empty, so even a chunk naming "" is skipped and the
// folder stays empty.
TEST_F(DayFilesWriterTest, ChunksBeforeTheFirstReloadAreSkipped) {
  EXPECT_TRUE(writer_.OnDayFileChunk(DayFileChunkBody("", Parts{Part(0, Text("x")), Skip(), Skip()})));
  EXPECT_EQ(writer_.chunks_skipped(), 1u);
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "");
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path() / "temp"));
}

// The file is never shortened. After the empty part, "DA" at offset 0 gives the copy "DA" but the
// file "DAta".
TEST_F(DayFilesWriterTest, LengthZeroEmptiesTheCopyButKeepsTheFile) {
  writer_.Reload(kDay15);
  ASSERT_TRUE(writer_.OnDayFileChunk(DayFileChunkBody(
      kBase15, Parts{Part(0, Text("n")), Part(0, Text("data")), Part(0, Text("i"))})));
  heard_.clear();
  ASSERT_TRUE(writer_.OnDayFileChunk(DayFileChunkBody(kBase15, Parts{Skip(), Empty(), Skip()})));
  EXPECT_EQ(CopyText(DayFileKind::kFp8), "");
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFp8), "data");
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "n");
  EXPECT_EQ(CopyText(DayFileKind::kFz8), "i");
  // An emptied copy is reported as a change of offset 0 and length 0, with size 0 in the snapshot.
  EXPECT_EQ(heard_, (std::vector<Heard>{{false, DayFileKind::kFp8, 0, 0, 0}}));
  // The next chunk starts the copy again from its offset.
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Part(0, Text("DA")), Skip()})));
  EXPECT_EQ(CopyText(DayFileKind::kFp8), "DA");
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFp8), "DAta");
}

TEST_F(DayFilesWriterTest, BadChunksChangeNothingAndAreLogged) {
  writer_.Reload(kDay15);
  ASSERT_TRUE(writer_.OnDayFileChunk(DayFileChunkBody(
      kBase15, Parts{Part(0, Text("names")), Part(0, Text("data")), Part(0, Text("index"))})));
  heard_.clear();
  // `with_head` declares the .fp8 and .fz8 parts with no bytes of their own, then appends `tail`
  // raw. The declared lengths must therefore be met from the tail.
  const Bytes four = Text("abcd");
  // Each body has a good .fm8 part first: a chunk is taken whole or not at all.
  auto with_head = [&](DayFilePart fp8, DayFilePart fz8, const Bytes& tail) {
    Bytes body = DayFileChunkBody(
        kBase15, Parts{Part(0, Text("NAMES")), DayFilePart{fp8.offset, fp8.length, {}},
                       DayFilePart{fz8.offset, fz8.length, {}}});
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
  };
  // Every case would first set .fm8 to "NAMES" if applied part by part. Checking that it stays
  // "names" proves the whole body is validated before anything is written.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"negative offset", with_head(DayFilePart{-4, 4, {}}, Skip(), four)},
      {"2 GiB offset", with_head(DayFilePart{INT_MAX - 3, 4, {}}, Skip(), four)},
      {"2 GiB length", with_head(DayFilePart{0, INT_MAX, {}}, Skip(), four)},
      {"end past the cap",
       with_head(DayFilePart{static_cast<int32_t>(DayFiles::kMaxFileBytes - 3), 4, {}}, Skip(),
                 four)},
      {"length beyond the body", with_head(DayFilePart{0, 4, {}}, DayFilePart{0, 4, {}}, four)},
      {"cut head", Bytes(30, 0)},
  };
  for (const auto& [what, body] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(writer_.OnDayFileChunk(body));
    EXPECT_EQ(CopyText(DayFileKind::kFm8), "names");
    EXPECT_EQ(CopyText(DayFileKind::kFp8), "data");
    EXPECT_EQ(FileText(kBase15, DayFileKind::kFm8), "names");
    EXPECT_EQ(FileText(kBase15, DayFileKind::kFp8), "data");
    EXPECT_EQ(std::filesystem::file_size(PathOf(kBase15, DayFileKind::kFp8)), 4u);
  }
  EXPECT_TRUE(heard_.empty());
  // Each refused chunk is counted once and logged once. The first log line names the part and
  // field that failed.
  EXPECT_EQ(writer_.chunks_refused(), cases.size());
  ASSERT_EQ(logged_.size(), cases.size());
  EXPECT_NE(logged_[0].find(".fp8 offset"), std::string::npos) << logged_[0];

  // A base name that fills its slot is no day of ours.
  EXPECT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(std::string(31, '9'), Parts{Part(0, Text("X")), Skip(), Skip()})));
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "names");
}

TEST_F(DayFilesWriterTest, FailedFileWriteKeepsTheCopyAndIsLogged) {
  writer_.Reload(kDay15);
  // With the folder gone the file write fails, but the in-memory copy still takes the chunk.
  std::filesystem::remove_all(folder_.path() / "temp");
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Part(0, Text("n")), Skip(), Skip()})));
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "n");
  EXPECT_EQ(writer_.file_errors(), 1u);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("dv8_20080315.fm8"), std::string::npos);
}

TEST_F(DayFilesWriterTest, AFailedWriteIsMadeGoodWholeFromMemoryAndNoReloadLosesIt) {
  writer_.Reload(kDay15);
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Part(0, Text("aaaa")), Skip()})));
  // The disk fails: the file's place cannot be written.
  const auto fp8 = PathOf(kBase15, DayFileKind::kFp8);
  // A directory at the file's path makes every write there fail until it is removed.
  std::filesystem::remove(fp8);
  std::filesystem::create_directory(fp8);
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Part(4, Text("bbbb")), Skip()})));
  EXPECT_EQ(writer_.file_errors(), 1u);
  // Dirtiness is kept per kind; only the file whose write failed is marked.
  EXPECT_TRUE(writer_.dirty(DayFileKind::kFp8));
  EXPECT_FALSE(writer_.dirty(DayFileKind::kFm8));

  // The link reconnects while the disk still fails: the copy stays, so the
  // lengths reported to the station still cover "bbbb".
  writer_.Reload(kDay15);
  EXPECT_EQ(CopyText(DayFileKind::kFp8), "aaaabbbb");
  EXPECT_TRUE(writer_.dirty(DayFileKind::kFp8));

  // Writing works again: the next chunk writes the whole copy.
  std::filesystem::remove(fp8);
  // Once writing works, the next chunk writes the whole 12-byte copy rather than just its own four
  // bytes, which clears the dirty mark.
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Part(8, Text("cccc")), Skip()})));
  EXPECT_FALSE(writer_.dirty(DayFileKind::kFp8));
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFp8), "aaaabbbbcccc");
  writer_.Reload(kDay15);
  EXPECT_EQ(CopyText(DayFileKind::kFp8), "aaaabbbbcccc");
  EXPECT_NE(logged_.back().find("written whole again from memory (12 bytes)"), std::string::npos);
}

// A reload also retries a dirty file and writes it whole once its path can be written.
TEST_F(DayFilesWriterTest, AReloadWritesADirtyFileWholeWhenItCan) {
  writer_.Reload(kDay15);
  const auto fm8 = PathOf(kBase15, DayFileKind::kFm8);
  std::filesystem::create_directory(fm8);
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Part(0, Text("\x04name")), Skip(), Skip()})));
  ASSERT_TRUE(writer_.dirty(DayFileKind::kFm8));
  std::filesystem::remove(fm8);
  writer_.Reload(kDay15);
  EXPECT_FALSE(writer_.dirty(DayFileKind::kFm8));
  EXPECT_EQ(FileText(kBase15, DayFileKind::kFm8), "\x04name");
  EXPECT_EQ(CopyText(DayFileKind::kFm8), "\x04name");
}

// At a new day the dirty mark is dropped and the old day's file is logged as not written, since
// its copy gives way to the new day.
TEST_F(DayFilesWriterTest, ADirtyFileOfAnEndedDayIsLoggedAsLostAtTheNewDay) {
  writer_.Reload(kDay15);
  const auto fz8 = PathOf(kBase15, DayFileKind::kFz8);
  std::filesystem::create_directory(fz8);
  ASSERT_TRUE(writer_.OnDayFileChunk(
      DayFileChunkBody(kBase15, Parts{Skip(), Skip(), Part(0, Text("ix"))})));
  writer_.Reload(kDay16);
  EXPECT_FALSE(writer_.dirty(DayFileKind::kFz8));
  EXPECT_EQ(day_files_.Snapshot()->base_name, kBase16);
  EXPECT_NE(logged_.back().find("dv8_20080315.fz8 could not be written"), std::string::npos);
}

// ---------------------------------------------------------------------------
// A generated journal in pieces.

struct Piece {
  DayFileKind kind;
  size_t offset;
  Bytes bytes;
};

// Each file cut into pieces of random sizes; with `shuffle` the pieces come
// in any order and some are sent twice.
std::vector<Piece> CutIntoPieces(const JournalWriter& journal, JournalRandom& random,
                                 size_t max_piece, bool shuffle) {
  // Pieces of each file are made in file order and cover it exactly, with no gap or overlap.
  std::vector<Piece> pieces;
  const Bytes* files[] = {&journal.names(), &journal.data(), &journal.index()};
  for (size_t k = 0; k < 3; ++k) {
    for (size_t at = 0; at < files[k]->size();) {
      // Between 1 and about `max_piece` bytes, capped by what is left of the file, so no piece is
      // empty.
      const size_t n = std::min<size_t>(1 + random.Below(static_cast<uint32_t>(max_piece)),
                                        files[k]->size() - at);
      pieces.push_back(Piece{kKinds[k], at,
                             Bytes(files[k]->begin() + static_cast<ptrdiff_t>(at),
                                   files[k]->begin() + static_cast<ptrdiff_t>(at + n))});
      at += n;
    }
  }
  if (shuffle) {
    // Fisher-Yates shuffle driven by the seeded `JournalRandom`, so the order repeats per seed.
    for (size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[random.Below(static_cast<uint32_t>(i))]);
    // A tenth of the pieces are sent again after the shuffle. These resends may land after later
    // pieces and rewrite bytes with the same values.
    const size_t again = pieces.size() / 10;
    for (size_t i = 0; i < again; ++i) pieces.push_back(pieces[random.Below(static_cast<uint32_t>(pieces.size()))]);
  } else {
    // In file order, the three files interleaved.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
  }
  return pieces;
}

// Chunks of up to one piece per file, in the order of the pieces.
std::vector<Bytes> ChunksOf(const std::vector<Piece>& pieces, const std::string& base) {
  std::vector<Bytes> chunks;
  Parts parts{Skip(), Skip(), Skip()};
  auto flush = [&] {
    // A chunk with all three slots skipped would carry nothing, so none is emitted.
    if (parts[0].length < 0 && parts[1].length < 0 && parts[2].length < 0) return;
    chunks.push_back(DayFileChunkBody(base, parts));
    parts = Parts{Skip(), Skip(), Skip()};
  };
  for (const Piece& p : pieces) {
    DayFilePart& slot = parts[static_cast<size_t>(p.kind)];
    // A slot already in use closes the chunk first. A chunk thus holds at most one piece per kind,
    // and the pieces keep their order. Pieces are never empty, so `length >= 0` marks a used slot.
    if (slot.length >= 0) flush();
    parts[static_cast<size_t>(p.kind)] = Part(static_cast<int32_t>(p.offset), p.bytes);
  }
  flush();
  return chunks;
}

std::string Describe(const std::vector<JournalEvent>& events) {
  std::ostringstream out;
  for (const JournalEvent& e : events) {
    out << e.position << ' ' << e.code << ' ' << e.time.Seconds() << ' ' << e.record.object << ' '
        << e.record.class_code << " [" << e.record.source << "] " << e.record.user << ' '
        << int{e.record.flags} << " [" << e.record.text << "]\n";
  }
  return out.str();
}

// Twenty objects from 1000 match the loop in `ExpectIndexAgreesWithTheWalk`. Repeats give the
// duplicate rings something to drop.
JournalWriter GeneratedJournal(uint64_t seed, size_t events) {
  JournalGeneratorOptions options;
  options.seed = seed;
  options.events = events;
  options.first_object = 1000;
  options.objects = 20;
  options.repeat_percent = 20;
  JournalWriter journal;
  journal.AddAll(GenerateJournalEvents(options));
  return journal;
}

// The index gives for every object what the walk over the copies gives.
void ExpectIndexAgreesWithTheWalk(const JournalIndex& index, const DayFilesSnapshot& files) {
  // First checks that the index built chunk by chunk equals one rebuilt from the same snapshot,
  // then that `Select` gives what a walk over the copies gives.
  ASSERT_TRUE(index.MatchesRebuildForTest());
  for (int32_t object = 1000; object < 1020; ++object) {
    for (JournalFlagsRule rule : {JournalFlagsRule::kDevice, JournalFlagsRule::kTechnician}) {
      // Same object, time bound (3600) and flags rule for both paths, each with a fresh duplicate
      // ring.
      const JournalQuery query{object, 3600, rule};
      JournalDuplicateRing walk_ring, index_ring;
      std::vector<JournalEvent> walked, selected;
      SelectJournalEvents(JournalFilesOf(files), query, &walk_ring, &walked);
      index.Select(query, &index_ring, &selected);
      ASSERT_EQ(Describe(selected), Describe(walked)) << "object " << object;
    }
  }
}

// Adds a second writer on the same `day_files_` that feeds `index_`. `index_` is declared first
// because the observer reaches it as soon as `indexed_` reloads.
class DayFilesStreamTest : public DayFilesWriterTest {
 protected:
  DayFilesWriter::Observer IndexObserver() {
    DayFilesWriter::Observer o;
    o.reloaded = [this](const DayFilesSnapshot& f) { index_.Rebuild(f); };
    o.changed = [this](const DayFilesSnapshot& f, DayFileKind kind, uint64_t offset,
                       uint64_t length) { index_.OnChunk(f, kind, offset, length); };
    return o;
  }

  JournalIndex index_;
  DayFilesWriter indexed_{&day_files_, IndexObserver()};
};

// Maximum piece sizes are 128, 256 and 512 bytes. Seed 1 streams in file order; seeds 2 and 3
// shuffle and resend.
TEST_F(DayFilesStreamTest, ChunksOfAnySizeAndOrderEndEqualToTheSourceWithTheIndexInStep) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // Emptying the folder makes each seed's reload start from empty copies and an empty index.
    std::filesystem::remove_all(folder_.path() / "temp");
    std::filesystem::create_directories(folder_.path() / "temp");
    indexed_.Reload(kDay15);
    const JournalWriter journal = GeneratedJournal(seed, 600);
    JournalRandom random(seed * 77);
    const std::vector<Bytes> chunks =
        ChunksOf(CutIntoPieces(journal, random, 64 << seed, /*shuffle=*/seed != 1), kBase15);
    for (size_t i = 0; i < chunks.size(); ++i) {
      ASSERT_TRUE(indexed_.OnDayFileChunk(chunks[i]));
      // Checks the index at chunk 0 and every 97th chunk after, while the files are still partial
      // and may contain zero gaps.
      if (i % 97 == 0) ExpectIndexAgreesWithTheWalk(index_, *day_files_.Snapshot());
    }
    const auto copies = day_files_.Snapshot();
    EXPECT_EQ(copies->names(), journal.names());
    EXPECT_EQ(copies->data(), journal.data());
    EXPECT_EQ(copies->index(), journal.index());
    EXPECT_EQ(FileText(kBase15, DayFileKind::kFm8), Str(journal.names()));
    EXPECT_EQ(FileText(kBase15, DayFileKind::kFp8), Str(journal.data()));
    EXPECT_EQ(FileText(kBase15, DayFileKind::kFz8), Str(journal.index()));
    ExpectIndexAgreesWithTheWalk(index_, *copies);

    // Emptying the data copy, then a reload from the files: the index follows.
    ASSERT_TRUE(indexed_.OnDayFileChunk(DayFileChunkBody(kBase15, Parts{Skip(), Empty(), Skip()})));
    ExpectIndexAgreesWithTheWalk(index_, *day_files_.Snapshot());
    // The reload reads the full .fp8 from disk, which the empty part left alone. The index is
    // rebuilt through `reloaded`.
    indexed_.Reload(kDay15);
    EXPECT_EQ(day_files_.Snapshot()->data(), journal.data());
    ExpectIndexAgreesWithTheWalk(index_, *day_files_.Snapshot());
  }
}

TEST_F(DayFilesStreamTest, ReadersWalkingTheJournalWhileChunksArriveSeeWholeStates) {
  indexed_.Reload(kDay15);
  const JournalWriter journal = GeneratedJournal(9, 3000);
  JournalRandom random(5);
  const std::vector<Bytes> chunks =
      ChunksOf(CutIntoPieces(journal, random, 200, /*shuffle=*/true), kBase15);
  // Indexed by the same k as `kKinds`.
  const Bytes* source[] = {&journal.names(), &journal.data(), &journal.index()};

  std::atomic<bool> done{false};
  std::atomic<uint64_t> walks{0};
  std::atomic<uint64_t> bad{0};
  // Reader 0 checks raw snapshots and walks the journal over partial files. Readers 1 and 2 query
  // the index for objects 1001 and 1002 with the device rule.
  auto reader = [&](int which) {
    while (!done.load()) {
      if (which == 0) {
        // Every byte of a snapshot is either not yet written (0) or the
        // source's byte: never half of a change.
        const auto snap = day_files_.Snapshot();
        for (size_t k = 0; k < 3; ++k) {
          const DayFileBytes& f = snap->file(kKinds[k]);
          // A copy longer than the source would mean bytes from nowhere. Shorter is fine while
          // pieces are still arriving.
          if (f.size() > source[k]->size()) ++bad;
          for (size_t i = 0; i < std::min(f.size(), source[k]->size()); ++i) {
            // Shuffled pieces leave zero-filled gaps, so 0 is the only byte besides the source's
            // that may appear.
            if (f[i] != 0 && f[i] != (*source[k])[i]) {
              ++bad;
              break;
            }
          }
        }
        JournalDuplicateRing ring;
        std::vector<JournalEvent> events;
        SelectJournalEvents(JournalFilesOf(*snap), JournalQuery{1003, -1, JournalFlagsRule::kTechnician},
                            &ring, &events);
      } else {
        JournalDuplicateRing ring;
        std::vector<JournalEvent> events;
        index_.Select(JournalQuery{1000 + which, -1, JournalFlagsRule::kDevice}, &ring, &events);
      }
      walks.fetch_add(1);
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader, i);
  for (const Bytes& chunk : chunks) ASSERT_TRUE(indexed_.OnDayFileChunk(chunk));
  // Let the readers see the final state too.
  const uint64_t seen = walks.load();
  while (walks.load() < seen + 6) std::this_thread::yield();
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0u);
  // Only the index file is compared here; `ExpectIndexAgreesWithTheWalk` then checks the index
  // against the final copies.
  EXPECT_EQ(day_files_.Snapshot()->index(), journal.index());
  ExpectIndexAgreesWithTheWalk(index_, *day_files_.Snapshot());
}

}  // namespace
}  // namespace gate
