#pragma once

// The scrambling of the JSON command server's frames.
//
// Two tables of 256 bytes, T1 and T2, are the same on both ends (they are
// published in docs/scramble-tables.hex for the writers of clients). A buffer
// to scramble starts with its two key bytes K0, K1; every byte at index
// i >= 2 is XORed with T1[(K0 + i - 2) mod 256] and T2[(K1 + i - 2) mod 256].
// The step is its own inverse: scrambling twice restores the buffer.
// A sender draws the two key bytes afresh for every buffer (DrawScrambleKey).
//
// Pure functions over caller-owned memory; callable from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gate {

struct ScrambleKey {
  uint8_t k0 = 0;
  uint8_t k1 = 0;
};

// The two tables (scramble_tables.cc holds them and says how they were made).
const std::array<uint8_t, 256>& ScrambleTable1();
const std::array<uint8_t, 256>& ScrambleTable2();

// Scrambles (or unscrambles) `buffer` in place with the key in its first two
// bytes; a buffer of fewer than three bytes is left as it is.
void ScrambleBytes(std::span<uint8_t> buffer);
// The same for `data` that follows the key elsewhere: data[0] is combined
// with T1[K0] and T2[K1].
void ScrambleWithKey(ScrambleKey key, std::span<uint8_t> data);

// A fresh key as the station's programs draw it: K0 = r1 XOR r2 and
// K1 = (r3 + r4) mod 256, each r from 0 to 254. Not for secrecy: the
// scrambling only keeps the texts from being read off the wire at a glance.
ScrambleKey DrawScrambleKey();

}  // namespace gate
