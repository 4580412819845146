#include "gatesvc/journal/journal_walk.h"

#include <vector>

#include <gtest/gtest.h>

#include "common/byte_writer.h"
#include "gatesvc/journal/journal_record.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

std::vector<JournalEntry> Walk(const Bytes& index, const Bytes& data) {
  std::vector<JournalEntry> entries;
  JournalWalk(index, data, [&](const JournalEntry& e) { entries.push_back(e); });
  return entries;
}

std::vector<size_t> Positions(const std::vector<JournalEntry>& entries) {
  std::vector<size_t> p;
  for (const JournalEntry& e : entries) p.push_back(e.position);
  return p;
}

Bytes Entry(uint16_t code, int32_t offset) {
  ByteWriter w;
  w.PutU8(0xFF);
  w.PutU16LE(code);
  w.PutI32LE(offset);
  return w.Take();
}

TEST(JournalWalkTest, VisitsEntriesWithCodeTimeAndRecord) {
  JournalWriter w;
  JournalWriterEvent a;
  a.code = 305;
  a.time = {9, 5, 7};
  JournalWriterEvent b;
  b.code = 32512;
  b.time = {23, 59, 59};
  w.Add(a);
  w.Add(b);
  const auto entries = Walk(w.index(), w.data());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].position, 5u);
  EXPECT_EQ(entries[0].code, 305);
  EXPECT_EQ(entries[0].time.Seconds(), 9 * 3600 + 5 * 60 + 7);
  EXPECT_EQ(entries[0].record, 3u);
  EXPECT_EQ(entries[1].position, 12u);
  EXPECT_EQ(entries[1].code, 32512);
  EXPECT_EQ(entries[1].time.Seconds(), 86399);
  EXPECT_EQ(entries[1].record, 3u + FindJournalRecordLayout(305)->length + 3u);
}

TEST(JournalWalkTest, OutOfRangeTimeValuesCountAsZero) {
  JournalWriter w;
  JournalWriterEvent e;
  e.time = {24, 60, 255};
  w.Add(e);
  e.time = {23, 59, 59};
  w.Add(e);
  const auto entries = Walk(w.index(), w.data());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].time.hour, 0);
  EXPECT_EQ(entries[0].time.minute, 0);
  EXPECT_EQ(entries[0].time.second, 0);
  EXPECT_EQ(entries[1].time.Seconds(), 86399);
}

TEST(JournalWalkTest, BadOffsetIsPassedOverOneByteAtATime) {
  // Whatever stands before it, the good entry is found: a marker whose
  // offset is out of range moves the walk on by one byte, not by seven.
  const Bytes data(100, 0);
  const Bytes good = Entry(1025, 10);
  const Bytes prefixes[] = {
      {},
      {0xFF},                    // its offset is read from the good entry's bytes: 2564
      {0xFF, 0xFF},
      Entry(305, 99),            // data size - 1
      Entry(305, -1),            // and markers inside it, all out of range
      Entry(305, 100000),
  };
  for (const Bytes& prefix : prefixes) {
    Bytes index(5, 0);
    index.insert(index.end(), prefix.begin(), prefix.end());
    index.insert(index.end(), good.begin(), good.end());
    const auto entries = Walk(index, data);
    ASSERT_EQ(entries.size(), 1u) << prefix.size();
    EXPECT_EQ(entries[0].position, 5 + prefix.size());
    EXPECT_EQ(entries[0].code, 1025);
  }
}

TEST(JournalWalkTest, OffsetBounds) {
  // Entry of code 511 (low byte 0xFF) at 5, so position 6 holds a marker whose
  // offset (bytes 9..12) is 0 for a small offset at 5: the walk reaches it
  // only when it does not step over the entry at 5. With 10 data bytes,
  // offsets 0 to 8 pass the walk's test (below size - 1); the time bytes at 8
  // run past the end, so that entry is stepped over but not visited.
  const Bytes data(10, 1);
  struct Case {
    int32_t offset;
    std::vector<size_t> visited;
  };
  const Case cases[] = {
      {0, {5}},  {7, {5}},   {8, {}},        {9, {6}},        {10, {6}},
      {200, {6}}, {-1, {}},  {INT32_MIN, {}}, {INT32_MAX, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes index(5, 0);
    const Bytes e = Entry(511, c.offset);
    index.insert(index.end(), e.begin(), e.end());
    index.push_back(0);
    EXPECT_EQ(Positions(Walk(index, data)), c.visited);
  }
}

TEST(JournalWalkTest, EntriesCutByTheEndOfTheIndexAreDropped) {
  JournalWriter w;
  w.Add(JournalWriterEvent());
  w.Add(JournalWriterEvent());
  const Bytes full = w.index();
  for (size_t n = 0; n <= full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    const size_t expected = n >= 19 ? 2 : n >= 12 ? 1 : 0;
    EXPECT_EQ(Walk(cut, w.data()).size(), expected) << n;
  }
}

TEST(JournalWalkTest, EmptyAndTinyFiles) {
  EXPECT_TRUE(Walk({}, {}).empty());
  EXPECT_TRUE(Walk(Bytes(5, 0xFF), Bytes(100, 0)).empty());
  const Bytes index = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  // Entry at 5: code 0, offset 0; it needs the three time bytes.
  EXPECT_TRUE(Walk(index, {}).empty());
  EXPECT_TRUE(Walk(index, Bytes(1, 0)).empty());
  EXPECT_TRUE(Walk(index, Bytes(2, 0)).empty());
  ASSERT_EQ(Walk(index, Bytes(3, 0)).size(), 1u);
  EXPECT_EQ(Walk(index, Bytes(3, 0))[0].position, 5u);
}

}  // namespace
}  // namespace gate
