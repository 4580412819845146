#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace gate {
namespace {

// Fills `buf` from the kernel's random source; std::random_device (which
// reads the same source) when getrandom is not available.
void FillRandom(uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(buf + done, n - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done == n) return;
  std::random_device device;
  for (; done < n; ++done) buf[done] = static_cast<uint8_t>(device());
}

}  // namespace

// The bytes are in the layout of a Windows GUID in memory: a 32-bit and two
// 16-bit numbers in little-endian order, then eight single bytes.
Guid NewGuid() {
  Guid g;
  FillRandom(g.bytes.data(), g.bytes.size());
  g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0F) | 0x40);  // version 4
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string GuidToString(const Guid& guid) {
  const auto& b = guid.bytes;
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

size_t GuidHash::operator()(const Guid& g) const noexcept {
  // The bytes are random: folding them is enough.
  uint64_t lo = 0, hi = 0;
  std::memcpy(&lo, g.bytes.data(), 8);
  std::memcpy(&hi, g.bytes.data() + 8, 8);
  return static_cast<size_t>(lo ^ (hi * 0x9E3779B97F4A7C15ULL));
}

}  // namespace gate
