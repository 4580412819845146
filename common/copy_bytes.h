#pragma once

// Copying a large block of bytes (a table column from an image).
//
// The C library copies blocks of about 2 KB to 1 MB with `rep movsb`. On the
// AMD processors the service runs on, that instruction runs far slower than
// the library's vector loop when the source and the destination lie a short
// distance apart modulo a page, which a column taken from anywhere inside a
// received image often does: a table of twenty 400 KB columns loaded 25-40 %
// slower than the same bytes copied in one piece. Pieces of 2 KB stay under
// every threshold the library uses for `rep movsb` and take the vector loop;
// the call per piece costs a few percent at most where `rep movsb` is fast.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gate {

inline void CopyBytes(void* dst, const void* src, size_t n) {
  constexpr size_t kPiece = 2048;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (; n >= kPiece; n -= kPiece, d += kPiece, s += kPiece) std::memcpy(d, s, kPiece);
  if (n != 0) std::memcpy(d, s, n);
}

}  // namespace gate
