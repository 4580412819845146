#include "gatesvc/journal/journal_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/journal_writer/journal_generator.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

constexpr DayFileKind kKinds[] = {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8};

// The day files as the service holds them, twice: plain arrays the walk
// reads, and the service's own day files, whose snapshots the index gets.
// Chunks written at offsets grow a file and never shrink it; a part of
// length 0 empties it. The service's buffers start small, so that chunks
// cross from one buffer to the next often.
class DayFilesModel {
 public:
  explicit DayFilesModel(size_t least_capacity = 16) {
    day_files_.SetBaseName(kBase);
    day_files_.SetLeastCapacityForTest(least_capacity);
  }

  void Write(DayFileKind kind, size_t offset, ByteSpan bytes) {
    Bytes& f = file(kind);
    if (f.size() < offset + bytes.size()) f.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<ptrdiff_t>(offset));
    EXPECT_TRUE(day_files_.WriteAt(kBase, kind, offset, bytes));
  }
  void Clear(DayFileKind kind) {
    file(kind).clear();
    EXPECT_TRUE(day_files_.Clear(kBase, kind));
  }

  Bytes& file(DayFileKind kind) { return files_[static_cast<size_t>(kind)]; }
  JournalFiles files() const { return {files_[0], files_[1], files_[2]}; }
  // The service's snapshot under the model's base name; its bytes must be
  // the model's.
  DayFilesSnapshot Snapshot() const {
    DayFilesSnapshot s = *day_files_.Snapshot();
    s.base_name = base_name;
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(s.files[k], files_[k]) << k;
    return s;
  }
  const DayFiles& day_files() const { return day_files_; }

  static constexpr const char* kBase = "dv8_20080315";
  std::string base_name = kBase;

 private:
  std::array<Bytes, 3> files_;
  DayFiles day_files_{"/nonexistent-journal-index-test"};
};

std::string Describe(const std::vector<JournalEvent>& events) {
  std::ostringstream out;
  for (const JournalEvent& e : events) {
    out << e.position << ' ' << e.code << ' ' << e.time.Seconds() << ' ' << e.record.object << ' '
        << e.record.class_code << " [" << e.record.source << "] " << e.record.user << ' '
        << int{e.record.flags} << " [" << e.record.text << "]\n";
  }
  return out.str();
}

// Every object number the walk meets, whatever the record decodes to.
std::set<int32_t> ObjectsIn(const JournalFiles& f) {
  std::set<int32_t> objects;
  JournalWalk(f.index, f.data, [&](const JournalEntry& e) {
    int32_t object;
    if (ReadJournalObject(e.code, JournalRecordBytes(f.data, e), &object)) objects.insert(object);
  });
  return objects;
}

// Compares the index with the full walk of the model for some objects, both
// flags rules and a start time, with device-style rings that carry their
// insert positions from one query to the next on both sides.
class Comparer {
 public:
  explicit Comparer(uint64_t seed) : random_(seed) {}

  void Check(const DayFilesModel& model, const JournalIndex& index, const std::string& where) {
    const JournalFiles files = model.files();
    std::vector<int32_t> objects(1, 0);
    for (int32_t o : ObjectsIn(files)) objects.push_back(o);
    std::vector<int32_t> asked = {0, 1000001, -1};
    for (int i = 0; i < 4 && !objects.empty(); ++i) {
      asked.push_back(objects[random_.Below(static_cast<uint32_t>(objects.size()))]);
    }
    for (int32_t object : asked) {
      for (JournalFlagsRule rule : {JournalFlagsRule::kDevice, JournalFlagsRule::kTechnician}) {
        const int after = random_.Percent(70) ? -1 : static_cast<int>(random_.Below(86400));
        const JournalQuery query{object, after, rule};
        walk_ring_.ClearEntries();
        index_ring_.ClearEntries();
        std::vector<JournalEvent> expected, got;
        SelectJournalEvents(files, query, &walk_ring_, &expected);
        index.Select(query, &index_ring_, &got);
        ASSERT_EQ(Describe(got), Describe(expected)) << where << " object " << object;
        ASSERT_EQ(index_ring_.insert_position(), walk_ring_.insert_position()) << where;
        ++queries_;
        // Asked for the events after a position (one of the kept, or just
        // before or after one): the same events as leaving out those up to
        // it afterwards, and the same ring, whose entries the left-out ones
        // still made.
        if (expected.empty()) continue;
        JournalQuery later = query;
        later.returned_after_position =
            static_cast<int64_t>(expected[random_.Below(static_cast<uint32_t>(expected.size()))].position) +
            static_cast<int64_t>(random_.Below(3)) - 1;
        std::erase_if(expected, [&](const JournalEvent& e) {
          return static_cast<int64_t>(e.position) <= later.returned_after_position;
        });
        JournalDuplicateRing whole_ring, later_walk_ring, later_index_ring;
        std::vector<JournalEvent> whole, walked, indexed;
        SelectJournalEvents(files, query, &whole_ring, &whole);
        SelectJournalEvents(files, later, &later_walk_ring, &walked);
        index.Select(later, &later_index_ring, &indexed);
        ASSERT_EQ(Describe(walked), Describe(expected)) << where << " object " << object;
        ASSERT_EQ(Describe(indexed), Describe(expected)) << where << " object " << object;
        ASSERT_EQ(later_walk_ring.insert_position(), whole_ring.insert_position()) << where;
        ASSERT_EQ(later_index_ring.insert_position(), whole_ring.insert_position()) << where;
      }
    }
  }

  size_t queries() const { return queries_; }

 private:
  JournalRandom random_;
  JournalDuplicateRing walk_ring_;
  JournalDuplicateRing index_ring_;
  size_t queries_ = 0;
};

struct Piece {
  DayFileKind kind;
  size_t offset;
  Bytes bytes;  // empty: the part empties the file
};

// A damaged journal: generated events, then stray markers, entries pointing
// past the data or into the middle of records, flipped bytes and a cut end.
std::array<Bytes, 3> DamagedJournal(JournalRandom& random, size_t events) {
  JournalGeneratorOptions options;
  options.seed = random.Next();
  options.events = events;
  options.objects = 2 + static_cast<int32_t>(random.Below(8));
  options.repeat_percent = random.Below(40);
  JournalWriter w;
  for (const JournalWriterEvent& e : GenerateJournalEvents(options)) {
    w.Add(e);
    const uint32_t roll = random.Below(100);
    if (roll < 3) {
      const uint8_t stray[] = {0xFF};
      w.AppendIndexBytes(stray);
    } else if (roll < 5) {
      w.AddEntry(e.code, static_cast<int32_t>(w.data().size() + random.Below(200)));
    } else if (roll < 7) {
      w.AddEntry(e.code, static_cast<int32_t>(random.Below(static_cast<uint32_t>(w.data().size()))));
    } else if (roll < 8) {
      w.AddEntry(static_cast<uint16_t>(random.Next()), -static_cast<int32_t>(random.Below(5)));
    } else if (roll < 10) {
      // Code 511 (low byte 0xFF) with offset d0 + 256 * d1: the marker at
      // +1 reads offset d1 and is taken while the data is short; once the
      // data passes the entry's own offset, the entry covers it.
      const uint8_t d1 = static_cast<uint8_t>(1 + random.Below(20));
      const uint8_t pattern[] = {0xFF, 0xFF, 0x01, static_cast<uint8_t>(random.Next()), d1, 0, 0, 0};
      w.AppendIndexBytes(pattern);
    } else if (roll < 12) {
      // An entry at offset 255 holding a marker at +3 that reads offset
      // 256 * b: taken inside the entry's bytes only if the walk forgets
      // that the entry covers them when the data reaches it.
      const uint8_t b = static_cast<uint8_t>(1 + random.Below(20));
      const uint8_t pattern[] = {0xFF, 0x31, 0x01, 0xFF, 0, 0, 0, b, 0, 0};
      w.AppendIndexBytes(pattern);
    }
  }
  std::array<Bytes, 3> files = {w.names(), w.data(), w.index()};
  for (Bytes& f : files) {
    if (f.empty()) continue;
    const uint32_t flips = random.Below(4);
    for (uint32_t i = 0; i < flips; ++i) {
      f[random.Below(static_cast<uint32_t>(f.size()))] = static_cast<uint8_t>(random.Next());
    }
    if (random.Percent(20)) f.resize(f.size() - random.Below(static_cast<uint32_t>(std::min<size_t>(f.size(), 9))));
  }
  return files;
}

// The pieces that bring empty files to `target`, in a shuffled order, with
// re-sent pieces, pieces of garbage later written over with the right bytes,
// and now and then a file emptied and sent again.
std::vector<Piece> Schedule(JournalRandom& random, const std::array<Bytes, 3>& target) {
  std::vector<std::vector<Piece>> per_file(3);
  // About 4, 16 or 64 pieces a file, so small files come in pieces shorter
  // than an entry or a record.
  static constexpr uint32_t kPieces[] = {4, 16, 64};
  const uint32_t pieces_per_file = kPieces[random.Below(3)];
  for (size_t k = 0; k < 3; ++k) {
    const Bytes& f = target[k];
    const uint32_t largest = static_cast<uint32_t>(2 * f.size() / pieces_per_file + 1);
    for (size_t at = 0; at < f.size();) {
      const size_t n = std::min<size_t>(f.size() - at, 1 + random.Below(largest));
      per_file[k].push_back({kKinds[k], at, Bytes(f.begin() + at, f.begin() + at + n)});
      at += n;
    }
  }
  std::vector<Piece> pieces;
  const uint32_t order = random.Below(3);
  if (order == 0) {
    // The usual stream: each chunk carries the next piece of every file.
    for (size_t i = 0;; ++i) {
      bool any = false;
      for (size_t k = 0; k < 3; ++k) {
        if (i < per_file[k].size()) {
          pieces.push_back(per_file[k][i]);
          any = true;
        }
      }
      if (!any) break;
    }
  } else {
    for (auto& file : per_file) pieces.insert(pieces.end(), file.begin(), file.end());
    if (order == 1) {
      for (size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[random.Below(static_cast<uint32_t>(i))]);
    } else {
      // The index first, then the data, then the names.
      std::reverse(pieces.begin(), pieces.end());
    }
  }
  // Garbage written over a piece, and the piece again afterwards; re-sent
  // pieces. Only right pieces are picked, so the last write of every byte is
  // right.
  const size_t count = pieces.size();
  std::vector<bool> right_piece(count, true);
  for (size_t i = 0; i < count / 6 + 1 && count > 0; ++i) {
    const size_t at = random.Below(static_cast<uint32_t>(pieces.size()));
    if (!right_piece[at]) continue;
    Piece right = pieces[at];
    Piece garbage = right;
    for (uint8_t& b : garbage.bytes) {
      if (random.Percent(30)) b = random.Percent(30) ? 0xFF : static_cast<uint8_t>(random.Next());
    }
    const size_t later = at + 1 + random.Below(static_cast<uint32_t>(pieces.size() - at));
    pieces.insert(pieces.begin() + static_cast<ptrdiff_t>(later), right);
    right_piece.insert(right_piece.begin() + static_cast<ptrdiff_t>(later), true);
    pieces.insert(pieces.begin() + static_cast<ptrdiff_t>(at) + 1, garbage);
    right_piece.insert(right_piece.begin() + static_cast<ptrdiff_t>(at) + 1, false);
  }
  if (random.Percent(25) && !pieces.empty()) {
    // One file emptied halfway through and sent again whole.
    const DayFileKind kind = kKinds[random.Below(3)];
    const size_t at = random.Below(static_cast<uint32_t>(pieces.size()));
    std::vector<Piece> again = {{kind, 0, {}}};
    const Bytes& f = target[static_cast<size_t>(kind)];
    if (!f.empty()) again.push_back({kind, 0, f});
    pieces.insert(pieces.begin() + static_cast<ptrdiff_t>(at), again.begin(), again.end());
  }
  return pieces;
}

void Deliver(const Piece& p, DayFilesModel* model, JournalIndex* index) {
  if (p.bytes.empty()) {
    model->Clear(p.kind);
  } else {
    model->Write(p.kind, p.offset, p.bytes);
  }
  index->OnChunk(model->Snapshot(), p.kind, p.offset, p.bytes.size());
}

TEST(JournalIndexTest, MatchesTheWalkUnderRandomChunksAndDamage) {
  size_t queries = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    JournalRandom random(seed * 7919);
    const std::array<Bytes, 3> target = DamagedJournal(random, 20 + random.Below(150));
    const std::vector<Piece> pieces = Schedule(random, target);
    DayFilesModel model(1 + random.Below(64));
    JournalIndex index;
    Comparer comparer(seed);
    // A reader's snapshot held from some piece on, and the bytes it showed
    // then: the chunks after it must not show through.
    const size_t hold_at = pieces.empty() ? 0 : random.Below(static_cast<uint32_t>(pieces.size()));
    std::shared_ptr<const DayFilesSnapshot> held;
    std::array<Bytes, 3> held_bytes;
    for (size_t i = 0; i < pieces.size(); ++i) {
      Deliver(pieces[i], &model, &index);
      const std::string where = "seed " + std::to_string(seed) + " piece " + std::to_string(i);
      ASSERT_TRUE(index.MatchesRebuildForTest()) << where;
      ASSERT_NO_FATAL_FAILURE(comparer.Check(model, index, where));
      if (i == hold_at) {
        held = model.day_files().Snapshot();
        for (size_t k = 0; k < 3; ++k) held_bytes[k] = model.file(kKinds[k]);
      }
    }
    for (DayFileKind kind : kKinds) {
      const size_t k = static_cast<size_t>(kind);
      ASSERT_EQ(model.file(kind), target[k]) << seed;
      ASSERT_EQ(index.CopyForTest()->files[k], model.file(kind)) << seed;
      if (held) {
        ASSERT_EQ(held->files[k], held_bytes[k]) << seed;
      }
    }
    queries += comparer.queries();
  }
  EXPECT_GT(queries, 1000u);
}

TEST(JournalIndexTest, MatchesTheWalkOfALargerJournalInBigChunks) {
  JournalRandom random(99);
  JournalGeneratorOptions options;
  options.events = 10000;
  options.objects = 200;
  JournalWriter w;
  w.AddAll(GenerateJournalEvents(options));
  const std::array<Bytes, 3> target = {w.names(), w.data(), w.index()};
  DayFilesModel model;
  JournalIndex index;
  Comparer comparer(5);
  // The data a little behind the index, so entries wait for their data.
  size_t sent[3] = {0, 0, 0};
  while (sent[2] < target[2].size() || sent[1] < target[1].size() || sent[0] < target[0].size()) {
    for (size_t k : {size_t{2}, size_t{1}, size_t{0}}) {
      const size_t n = std::min<size_t>(target[k].size() - sent[k], 1 + random.Below(60000));
      if (n == 0) continue;
      Deliver({kKinds[k], sent[k], Bytes(target[k].begin() + sent[k], target[k].begin() + sent[k] + n)},
              &model, &index);
      sent[k] += n;
    }
    ASSERT_NO_FATAL_FAILURE(comparer.Check(model, index, "larger"));
  }
  EXPECT_TRUE(index.MatchesRebuildForTest());
  EXPECT_EQ(index.EntryCountForTest(), 10000u);
}

// A reader on another thread while the day arrives in chunks: every query
// gives exactly what the walk gives over the files it read, so it never sees
// one object's list of one update with the files of another.
TEST(JournalIndexTest, ReadersWhileChunksArriveSeeOneUpdateWhole) {
  JournalRandom random(41);
  const std::array<Bytes, 3> target = DamagedJournal(random, 3000);
  const std::vector<Piece> pieces = Schedule(random, target);
  DayFilesModel model(1 + random.Below(64));
  JournalIndex index;
  std::atomic<bool> done{false};
  std::atomic<size_t> kept{0};
  std::string mismatch;
  std::thread reader([&] {
    JournalRandom objects(3);
    // It goes on for a few queries over the whole day once the last chunk
    // is in: those must find the objects' events.
    int after_done = 0;
    while (after_done < 20) {
      if (done.load(std::memory_order_acquire)) ++after_done;
      const JournalQuery query{1000 + static_cast<int32_t>(objects.Below(10)), -1,
                               JournalFlagsRule::kTechnician};
      JournalDuplicateRing index_ring, walk_ring;
      std::vector<JournalEvent> got, expected;
      const auto files = index.SelectForTest(query, &index_ring, &got);
      SelectJournalEvents(JournalFilesOf(*files), query, &walk_ring, &expected);
      if (Describe(got) != Describe(expected) && mismatch.empty()) {
        mismatch = "object " + std::to_string(query.object) + ":\n" + Describe(got) + "walk:\n" +
                   Describe(expected);
      }
      kept.fetch_add(got.size());
    }
  });
  for (const Piece& p : pieces) Deliver(p, &model, &index);
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(mismatch, "");
  EXPECT_GT(kept.load(), 0u);  // the queries asked for objects the day holds
  EXPECT_TRUE(index.MatchesRebuildForTest());
}

// A fixture of a few events for the hand-picked cases.
class JournalIndexCaseTest : public ::testing::Test {
 protected:
  JournalIndexCaseTest() {
    for (int i = 0; i < 6; ++i) {
      JournalWriterEvent e;
      e.code = i % 2 ? 305 : 259;
      e.object = 10 + i % 3;
      e.time = {10, static_cast<uint8_t>(i), 0};
      e.source = "01";
      e.name = "ev" + std::to_string(i);
      w_.Add(e);
    }
  }

  std::vector<JournalEvent> FromIndex(int32_t object) {
    JournalDuplicateRing ring;
    std::vector<JournalEvent> out;
    index_.Select({object, -1, JournalFlagsRule::kTechnician}, &ring, &out);
    return out;
  }
  std::vector<JournalEvent> FromWalk(int32_t object) {
    JournalDuplicateRing ring;
    std::vector<JournalEvent> out;
    SelectJournalEvents(model_.files(), {object, -1, JournalFlagsRule::kTechnician}, &ring, &out);
    return out;
  }
  void Send(DayFileKind kind, size_t offset, ByteSpan bytes) {
    model_.Write(kind, offset, bytes);
    index_.OnChunk(model_.Snapshot(), kind, offset, bytes.size());
  }
  void SendAll(DayFileKind kind) { Send(kind, 0, w_.Snapshot()->file(kind)); }
  void ExpectSame() {
    for (int32_t object : {10, 11, 12}) {
      EXPECT_EQ(Describe(FromIndex(object)), Describe(FromWalk(object))) << object;
    }
    EXPECT_TRUE(index_.MatchesRebuildForTest());
  }

  JournalWriter w_;
  DayFilesModel model_;
  JournalIndex index_;
};

TEST_F(JournalIndexCaseTest, EntriesWaitForTheirData) {
  SendAll(DayFileKind::kFm8);
  SendAll(DayFileKind::kFz8);
  EXPECT_TRUE(FromIndex(10).empty());
  ExpectSame();
  // Half the data: the first entries join.
  const Bytes& data = w_.data();
  Send(DayFileKind::kFp8, 0, ByteSpan(data).first(data.size() / 2));
  ExpectSame();
  EXPECT_FALSE(FromIndex(10).empty());
  Send(DayFileKind::kFp8, data.size() / 2, ByteSpan(data).subspan(data.size() / 2));
  ExpectSame();
  EXPECT_EQ(FromIndex(10).size(), 2u);
}

TEST_F(JournalIndexCaseTest, RewrittenIndexBytesMoveTheWalk) {
  SendAll(DayFileKind::kFm8);
  SendAll(DayFileKind::kFp8);
  SendAll(DayFileKind::kFz8);
  ExpectSame();
  // The first marker rewritten: the walk now passes over its bytes one at a
  // time; then restored.
  const uint8_t zero[] = {0};
  Send(DayFileKind::kFz8, 5, zero);
  ExpectSame();
  EXPECT_EQ(FromIndex(10).size(), 1u);
  const uint8_t marker[] = {0xFF};
  Send(DayFileKind::kFz8, 5, marker);
  ExpectSame();
  EXPECT_EQ(FromIndex(10).size(), 2u);
  // A new entry written over the middle of two, and the same bytes again.
  const uint8_t middle[] = {0xFF, 0x01, 0x04, 0, 0, 0, 0};
  Send(DayFileKind::kFz8, 15, middle);
  ExpectSame();
  Send(DayFileKind::kFz8, 15, middle);
  ExpectSame();
}

TEST_F(JournalIndexCaseTest, RewrittenObjectNumbersMoveEntries) {
  SendAll(DayFileKind::kFm8);
  SendAll(DayFileKind::kFp8);
  SendAll(DayFileKind::kFz8);
  // The first record (code 259, object at record offset 1) now names object 11.
  const int32_t eleven = 11;
  Send(DayFileKind::kFp8, kJournalTimeSize + 1,
       ByteSpan(reinterpret_cast<const uint8_t*>(&eleven), sizeof eleven));
  ExpectSame();
  EXPECT_EQ(FromIndex(10).size(), 1u);
  EXPECT_EQ(FromIndex(11).size(), 3u);
}

// The index keeps each entry's time of day: a chunk that rewrites the time
// bytes under an entry, with the object number unchanged, must reach it.
TEST_F(JournalIndexCaseTest, RewrittenTimesReachTheQuery) {
  SendAll(DayFileKind::kFm8);
  SendAll(DayFileKind::kFp8);
  SendAll(DayFileKind::kFz8);
  // The first record's time (object 10) becomes 23:99:07; the minute counts
  // as 0.
  const uint8_t late[] = {23, 99, 7};
  Send(DayFileKind::kFp8, 0, late);
  ExpectSame();
  const std::vector<JournalEvent> events = FromIndex(10);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].time.Seconds(), 23 * 3600 + 7);
  // Asked after 22:00, only the rewritten event is left.
  JournalDuplicateRing ring;
  std::vector<JournalEvent> after;
  index_.Select({10, 22 * 3600, JournalFlagsRule::kTechnician}, &ring, &after);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].position, events[0].position);
}

TEST_F(JournalIndexCaseTest, ReloadAndNewDayRebuild) {
  SendAll(DayFileKind::kFm8);
  SendAll(DayFileKind::kFp8);
  SendAll(DayFileKind::kFz8);
  ExpectSame();
  // An emptied data file.
  model_.Clear(DayFileKind::kFp8);
  index_.OnChunk(model_.Snapshot(), DayFileKind::kFp8, 0, 0);
  ExpectSame();
  EXPECT_TRUE(FromIndex(10).empty());
  // A reload of the whole day.
  index_.Rebuild(*w_.Snapshot());
  EXPECT_EQ(FromIndex(10).size(), 2u);
  // A chunk of another day's files, before any reload: rebuilt from them.
  DayFilesSnapshot other = *w_.Snapshot("dv8_20080316");
  other.files[static_cast<size_t>(DayFileKind::kFz8)] = DayFileBytes::Copy(Bytes(5, 0));
  index_.OnChunk(other, DayFileKind::kFz8, 0, 5);
  EXPECT_TRUE(FromIndex(10).empty());
  EXPECT_EQ(index_.EntryCountForTest(), 0u);
}

TEST_F(JournalIndexCaseTest, UpdateWithoutChangesComparesWholeFiles) {
  index_.Update(*w_.Snapshot());
  EXPECT_EQ(FromIndex(10).size(), 2u);
  JournalWriterEvent e;
  e.code = 1025;
  e.object = 10;
  e.time = {11, 0, 0};
  w_.Add(e);
  index_.Update(*w_.Snapshot());
  EXPECT_EQ(FromIndex(10).size(), 3u);
  EXPECT_TRUE(index_.MatchesRebuildForTest());
  // Only the index part named, though the data grew as well.
  const size_t index_size = w_.index().size();
  e.time = {12, 0, 0};
  w_.Add(e);
  index_.OnChunk(*w_.Snapshot(), DayFileKind::kFz8, index_size, kJournalEntrySize);
  EXPECT_EQ(FromIndex(10).size(), 4u);
  EXPECT_TRUE(index_.MatchesRebuildForTest());
}

}  // namespace
}  // namespace gate
