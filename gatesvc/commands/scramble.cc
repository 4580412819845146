#include "gatesvc/commands/scramble.h"

#include <cstring>
#include <random>

namespace gate {

void ScrambleWithKey(ScrambleKey key, std::span<uint8_t> data) {
  const auto& t1 = ScrambleTable1();
  const auto& t2 = ScrambleTable2();
  // Both table indices advance by one per byte, so the combined pad repeats
  // every 256 bytes. Short buffers (headers, texts) use the tables directly;
  // long ones (file chunks) build the pad once and XOR it block by block,
  // which the compiler turns into vector instructions.
  if (data.size() < 256) {
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] ^= static_cast<uint8_t>(t1[(key.k0 + i) & 0xFF] ^ t2[(key.k1 + i) & 0xFF]);
    }
    return;
  }
  alignas(64) uint8_t pad[256];
  for (size_t j = 0; j < 256; ++j) {
    pad[j] = static_cast<uint8_t>(t1[(key.k0 + j) & 0xFF] ^ t2[(key.k1 + j) & 0xFF]);
  }
  uint8_t* p = data.data();
  size_t left = data.size();
  while (left >= 256) {
    for (size_t j = 0; j < 256; ++j) p[j] ^= pad[j];
    p += 256;
    left -= 256;
  }
  for (size_t j = 0; j < left; ++j) p[j] ^= pad[j];
}

void ScrambleBytes(std::span<uint8_t> buffer) {
  if (buffer.size() < 3) return;
  ScrambleWithKey({buffer[0], buffer[1]}, buffer.subspan(2));
}

ScrambleKey DrawScrambleKey() {
  thread_local std::minstd_rand random{std::random_device{}()};
  auto r = [] { return static_cast<unsigned>(random() % 255); };
  const unsigned r1 = r(), r2 = r(), r3 = r(), r4 = r();
  return {static_cast<uint8_t>(r1 ^ r2), static_cast<uint8_t>((r3 + r4) & 0xFF)};
}

}  // namespace gate
