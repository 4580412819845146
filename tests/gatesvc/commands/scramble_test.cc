/*
 * Checks the two 256-byte scramble tables and the scrambling built on them. The compiled tables
 * must equal both a SplitMix64 derivation run here and the hex file published under docs, in
 * T1-then-T2 order. ScrambleBytes is compared against a byte-by-byte statement of the rule for
 * many lengths and keys, and it must undo itself when applied twice. DrawScrambleKey must be able
 * to produce every value for both key bytes.
 */
#include "gatesvc/commands/scramble.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

// The documented derivation of the tables: top bytes of SplitMix64 outputs.
std::vector<uint8_t> TablesFromSeed() {
  // Fixed starting state; each of the 512 rounds advances it and mixes a copy, giving 256 bytes
  // for each of the two tables in turn.
  uint64_t state = 0x736372616D626C65ULL;
  std::vector<uint8_t> out;
  for (int k = 0; k < 512; ++k) {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Only the top 8 bits of each 64-bit output are kept.
    out.push_back(static_cast<uint8_t>(z >> 56));
  }
  return out;
}

// T1's bytes followed by T2's, the order that the derivation and the published file also use.
std::vector<uint8_t> CompiledTables() {
  std::vector<uint8_t> out(ScrambleTable1().begin(), ScrambleTable1().end());
  out.insert(out.end(), ScrambleTable2().begin(), ScrambleTable2().end());
  return out;
}

TEST(ScrambleTest, TablesComeFromTheDocumentedSeed) {
  EXPECT_EQ(CompiledTables(), TablesFromSeed());
}

TEST(ScrambleTest, PublishedFileHoldsT1ThenT2AndNothingElse) {
  // GATE_SOURCE_DIR must be defined for this test's build; it points at the source tree that holds
  // docs/.
  std::ifstream in(std::string(GATE_SOURCE_DIR) + "/docs/scramble-tables.hex");
  ASSERT_TRUE(in) << "docs/scramble-tables.hex is missing";
  std::string digits;
  for (char c; in.get(c);) {
    // Whitespace in any layout is skipped, and any other non-hex character fails the test.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << "unexpected character " << c;
    digits += c;
  }
  // 512 table bytes need exactly 1024 hex digits.
  ASSERT_EQ(digits.size(), 1024u);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  EXPECT_EQ(bytes, CompiledTables());
}

// The rule written out byte by byte, against the table-driven fast path.
std::vector<uint8_t> ScrambleByTheRule(std::vector<uint8_t> b) {
  const auto& t1 = ScrambleTable1();
  const auto& t2 = ScrambleTable2();
  // Bytes 0 and 1 are the key and stay as they are. With key 10, 20, byte 2 is XORed with T1[10]
  // and T2[20], and byte 3 with T1[11] and T2[21].
  for (size_t i = 2; i < b.size(); ++i) {
    b[i] ^= t1[(b[0] + i - 2) % 256] ^ t2[(b[1] + i - 2) % 256];
  }
  return b;
}

TEST(ScrambleTest, EveryLengthAndKeyFollowsTheRuleAndIsItsOwnInverse) {
  // Lengths 0 to 2 have no data bytes to change, lengths near 256 and 512 make the table indices
  // wrap, and 4099 wraps many times.
  const size_t lengths[] = {0, 1, 2, 3, 13, 255, 256, 257, 258, 511, 512, 513, 1000, 4099};
  // The keys include both byte extremes, so for 255 the index (key + i - 2) mod 256 wraps on the
  // second data byte.
  const uint8_t keys[][2] = {{0, 0}, {1, 254}, {255, 255}, {0x80, 0x7F}, {200, 17}};
  for (size_t n : lengths) {
    for (const auto& k : keys) {
      SCOPED_TRACE("length " + std::to_string(n) + " key " + std::to_string(k[0]) + "," +
                   std::to_string(k[1]));
      std::vector<uint8_t> b(n);
      // A varied filler, so a scramble that changed nothing could not pass; the first two bytes
      // are then overwritten with the key.
      for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
      if (n >= 1) b[0] = k[0];
      if (n >= 2) b[1] = k[1];
      std::vector<uint8_t> fast = b;
      ScrambleBytes(fast);
      EXPECT_EQ(fast, ScrambleByTheRule(b));
      // Scrambling again restores the input, because the key bytes are unchanged and the same mask
      // is XORed in twice.
      ScrambleBytes(fast);
      EXPECT_EQ(fast, b);
    }
  }
}

TEST(ScrambleTest, FirstDataByteUsesTheKeyBytesAsIndices) {
  std::vector<uint8_t> b = {10, 20, 0x00};
  ScrambleBytes(b);
  EXPECT_EQ(b[2], ScrambleTable1()[10] ^ ScrambleTable2()[20]);
  std::vector<uint8_t> data = {0x00, 0x00};
  // ScrambleWithKey takes the key separately and scrambles data from index 0; the second byte uses
  // T1 at (255 + 1) mod 256 = 0 and T2 at 3 + 1 = 4.
  ScrambleWithKey({255, 3}, data);
  EXPECT_EQ(data[0], ScrambleTable1()[255] ^ ScrambleTable2()[3]);
  EXPECT_EQ(data[1], ScrambleTable1()[0] ^ ScrambleTable2()[4]);
}

TEST(ScrambleTest, DrawnKeysReachEveryFirstByteValue) {
  std::vector<bool> seen0(256), seen1(256);
  for (int i = 0; i < 100000; ++i) {
    const ScrambleKey k = DrawScrambleKey();
    seen0[k.k0] = true;
    seen1[k.k1] = true;
  }
  // r1 XOR r2 with r < 255 reaches every byte; (r3 + r4) mod 256 too.
  EXPECT_EQ(std::count(seen0.begin(), seen0.end(), true), 256);
  EXPECT_EQ(std::count(seen1.begin(), seen1.end(), true), 256);
}

}  // namespace
}  // namespace gate
