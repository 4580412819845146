// FlagBit, ReverseBytes, WideToAnsiBytes, CpuTicks and CopyBytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "common/ansi_bytes.h"
#include "common/copy_bytes.h"
#include "common/cpu_ticks.h"
#include "common/flag_bit.h"
#include "common/reverse_bytes.h"

namespace gate {
namespace {

// Bits are numbered 1 to 8 from the low end, so 0x20 is bit 6 and 0x80 is bit 8. Any other number,
// including 0, -1 and 9, gives 0, so only the low byte can be tested.
TEST(FlagBitTest, Cases) {
  struct Case {
    int64_t value;
    int number;
    int want;
  };
  const Case cases[] = {
      {0x20, 6, 1}, {0x20, 5, 0}, {0x20, 7, 0}, {0x20, 9, 0}, {0x01, 1, 1}, {0x80, 8, 1},
      {0xFF, 0, 0}, {0xFF, -1, 0}, {0x1FF, 9, 0}, {-1, 8, 1}, {0x100, 8, 0}, {0, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlagBit(c.value, c.number), c.want) << c.value << " bit " << c.number;
  }
}

TEST(ReverseBytesTest, Cases) {
  struct Case {
    size_t start;
    size_t count;
    bool ok;
    Bytes want;
  };
  const Bytes input = {1, 2, 3, 4, 5, 6};
  // Each case reverses count bytes from start, in place, in a fresh copy of 1 to 6. A range that
  // leaves the buffer, by its start or by a start plus count that would wrap, returns false and
  // changes nothing. A start equal to the size with count 0 is the empty range at the end.
  const Case cases[] = {
      {0, 4, true, {4, 3, 2, 1, 5, 6}},
      {2, 4, true, {1, 2, 6, 5, 4, 3}},
      {0, 6, true, {6, 5, 4, 3, 2, 1}},
      {1, 1, true, {1, 2, 3, 4, 5, 6}},
      {6, 0, true, {1, 2, 3, 4, 5, 6}},
      {3, 4, false, {1, 2, 3, 4, 5, 6}},       // runs past the end
      {7, 0, false, {1, 2, 3, 4, 5, 6}},
      {SIZE_MAX, 2, false, {1, 2, 3, 4, 5, 6}},  // a negative start from a caller
      {2, SIZE_MAX, false, {1, 2, 3, 4, 5, 6}},  // a count that would wrap
  };
  for (const Case& c : cases) {
    Bytes bytes = input;
    EXPECT_EQ(ReverseBytes(bytes, c.start, c.count), c.ok) << c.start << "+" << c.count;
    EXPECT_EQ(bytes, c.want) << c.start << "+" << c.count;
  }
  Bytes empty;
  EXPECT_TRUE(ReverseBytes(empty, 0, 0));
  // One byte from an empty buffer is already past its end.
  EXPECT_FALSE(ReverseBytes(empty, 0, 1));
}

TEST(ReverseBytesTest, TurnsBigEndianIntoMachineOrder) {
  Bytes packet = {0xAA, 0x00, 0x00, 0x30, 0x39};  // a byte, then 12345 big-endian
  // 00 00 30 39 reversed is 39 30 00 00, which memcpy reads as 0x3039 = 12345 on a little-endian
  // host.
  ASSERT_TRUE(ReverseBytes(packet, 1, 4));
  uint32_t v = 0;
  std::memcpy(&v, packet.data() + 1, 4);
  EXPECT_EQ(v, 12345u);
}

TEST(WideToAnsiBytesTest, Cases) {
  // Each UTF-16 character becomes one byte of the code page. The surrogate pair of U+1F600 counts
  // as one character and gives one '?'.
  EXPECT_EQ(WideToAnsiBytes(u""), Bytes{});
  EXPECT_EQ(WideToAnsiBytes(u"ok"), (Bytes{'o', 'k'}));
  EXPECT_EQ(WideToAnsiBytes(u"Привет"), (Bytes{0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}));
  EXPECT_EQ(WideToAnsiBytes(u"№ё€"), (Bytes{0xB9, 0xB8, 0x88}));
  EXPECT_EQ(WideToAnsiBytes(u"\u4E2D\U0001F600"), (Bytes{'?', '?'}));  // not in the code page
  EXPECT_EQ(WideToAnsiBytes(std::u16string(1, u'\xD800')), Bytes{'?'});   // a lone surrogate
  EXPECT_EQ(WideToAnsiBytes(std::u16string(2, u'\0')), (Bytes{0, 0}));    // no terminator added
}

TEST(CopyBytesTest, EveryLengthAroundThePieceCopiesExactlyItsBytes) {
  // Lengths around the 64-byte piece and its multiples, from sources at odd
  // offsets; the bytes just past the end stay untouched.
  Bytes source(3 * 2048 + 64);
  // Since 7 is odd, the pattern i*7+3 repeats only every 256 bytes, so a copy shifted by anything
  // other than a multiple of 256 shows a different byte.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const size_t length : {0, 1, 15, 63, 64, 65, 127, 128, 129, 2047, 2048, 2049, 3 * 2048 + 1}) {
    for (const size_t offset : {0, 1, 13}) {
      // Lengths that don't fit from this offset are skipped.
      if (offset + length > source.size()) continue;
      // Eight guard bytes of 0xEE past the length show any overrun.
      Bytes target(length + 8, 0xEE);
      CopyBytes(target.data(), source.data() + offset, length);
      EXPECT_TRUE(std::equal(target.begin(), target.begin() + static_cast<ptrdiff_t>(length),
                             source.begin() + static_cast<ptrdiff_t>(offset)))
          << length << " from " << offset;
      EXPECT_EQ(target[length], 0xEE) << length << " from " << offset;
    }
  }
}

TEST(CpuTicksTest, NeverGoesBackAndHasAKnownRate) {
  EXPECT_GT(CpuTicksPerMillisecond(), 0u);
  uint64_t last = CpuTicks();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = CpuTicks();
    EXPECT_GE(now, last);
    last = now;
  }
  const uint64_t before = CpuTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // A 2 ms sleep must advance the ticks by at least twice the rate per millisecond.
  EXPECT_GE(CpuTicks() - before, 2 * CpuTicksPerMillisecond());
}

}  // namespace
}  // namespace gate
