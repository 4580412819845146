// Column storage: text arenas, packed blobs, code histograms.

#include "tables/columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gate {
namespace {

// Each slot is 4 bytes: a length byte, then up to three text bytes. A length of 9 is cut to the
// three bytes the slot holds, a length of 0 ignores the bytes after it, and Get past the last
// record returns empty.
TEST(TextColumnTest, SlotsLoadWithTheirLengthsCutToTheSlot) {
  const uint8_t slots[] = {2, 'a', 'b', 0, /**/ 0, 'x', 'x', 'x', /**/ 9, 'c', 'd', 'e'};
  TextColumn c;
  c.AssignSlots(slots, 3, 4);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.Get(0), "ab");
  EXPECT_EQ(c.Get(1), "");
  EXPECT_EQ(c.Get(2), "cde");
  EXPECT_EQ(c.Get(3), "");  // beyond the end
}

// Only every seventh record is rewritten, 2000 times with lengths from 1 to 60, and the last
// round, 1999, decides each value. Memory staying under 64 KiB shows that replaced texts are
// reclaimed. Set caps a text at 255 bytes, and Append after Resize(1) lands at index 1.
TEST(TextColumnTest, ReplacedTextsDoNotGrowTheArenaWithoutBound) {
  TextColumn c;
  c.Resize(100);
  for (int round = 0; round < 2000; ++round) {
    for (size_t i = 0; i < 100; i += 7) c.Set(i, std::string(1 + (round + i) % 60, 'a' + i % 26));
  }
  for (size_t i = 0; i < 100; ++i) {
    if (i % 7 == 0) {
      EXPECT_EQ(c.Get(i), std::string(1 + (1999 + i) % 60, 'a' + i % 26));
    } else {
      EXPECT_EQ(c.Get(i), "");
    }
  }
  EXPECT_LT(c.MemoryBytes(), 64u * 1024);
  c.Set(0, std::string(300, 'z'));
  EXPECT_EQ(c.Get(0).size(), 255u);
  c.Resize(1);
  EXPECT_EQ(c.size(), 1u);
  c.Append("tail");
  EXPECT_EQ(c.Get(1), "tail");
}

// Reset(3) fixes the width: a short value is padded with zero bytes, a long one is cut to three,
// and Get past the end is empty.
TEST(BlobColumnTest, EntriesAreExactlyTheirWidth) {
  BlobColumn b;
  b.Reset(3);
  b.Resize(2);
  b.Set(0, Bytes{1, 2});
  b.Set(1, Bytes{1, 2, 3, 4});
  EXPECT_EQ(Bytes(b.Get(0).begin(), b.Get(0).end()), (Bytes{1, 2, 0}));
  EXPECT_EQ(Bytes(b.Get(1).begin(), b.Get(1).end()), (Bytes{1, 2, 3}));
  EXPECT_TRUE(b.Get(2).empty());
}

// Counts every code that fits Code's width, 256 or 65536 of them, directly from the column and
// compares each count with the histogram's.
template <class Code>
void ExpectCounts(const CodeHistogram& h, const Column<Code>& codes) {
  std::vector<uint32_t> expected(size_t{1} << (8 * sizeof(Code)), 0);
  for (Code c : codes) ++expected[c];
  for (size_t c = 0; c < expected.size(); ++c) ASSERT_EQ(h.Count(static_cast<uint32_t>(c)), expected[c]) << c;
}

// Runs with 5 and with 10000 records. The word codes stay below 300 and the byte codes below 7.
TEST(CodeHistogramTest, CountsMatchTheColumnForFewAndManyRecords) {
  for (size_t n : {size_t{5}, size_t{10000}}) {
    Column<uint16_t> words;
    Column<uint8_t> bytes;
    for (size_t k = 0; k < n; ++k) {
      words.push_back(static_cast<uint16_t>((k * 7919) % 300));
      bytes.push_back(static_cast<uint8_t>((k * 31) % 7));
    }
    CodeHistogram hw;
    hw.Recount(words);
    ExpectCounts(hw, words);
    CodeHistogram hb;
    hb.Recount(bytes);
    ExpectCounts(hb, bytes);
    // Incremental changes agree with a recount.
    hw.Add(words[0], -1);
    words[0] = 65535;
    hw.Add(65535, 1);
    ExpectCounts(hw, words);
  }
}

}  // namespace
}  // namespace gate
