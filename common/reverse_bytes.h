#pragma once

// Puts `count` bytes from `start` (0-based) in reverse order, in place: how
// 32-bit big-endian integers of device packets are turned into the machine's
// order and back. A range that does not lie inside the bytes changes nothing
// and answers false. Callable from any thread (on distinct buffers).

#include <cstddef>
#include <cstdint>
#include <span>

namespace gate {

bool ReverseBytes(std::span<uint8_t> bytes, size_t start, size_t count);

}  // namespace gate
