#pragma once

// Copying a large block of bytes (a table column from an image); the two
// blocks must not overlap.
//
// On this project's AMD machines glibc copies blocks of about 2 KB to 1 MB
// with `rep movsb`, which there runs far slower than a plain loop of vector
// moves when the source and the destination lie a short distance apart
// modulo a page, as a column taken from anywhere inside a received image
// often does. A loop of 64-byte moves, which the compiler keeps as vector
// loads and stores, loaded a table of twenty 200-800 KB columns 25-35 %
// faster than memcpy column by column; the bytes after the last whole 64 go
// through memcpy.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gate {

inline void CopyBytes(void* dst, const void* src, size_t n) {
  constexpr size_t kPiece = 64;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (; n >= kPiece; n -= kPiece, d += kPiece, s += kPiece) __builtin_memcpy(d, s, kPiece);
  if (n != 0) std::memcpy(d, s, n);
}

}  // namespace gate
