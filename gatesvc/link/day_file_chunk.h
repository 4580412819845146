#pragma once

// `DayFileChunk` (inside a batch reply): bytes of the station's three day
// files, ".fm8" (name pool), ".fp8" (data) and ".fz8" (index).
//
//    0  31  base name ("dv8_yyyymmdd"), text slot of 31 bytes
//   31   4  .fm8 offset      35  4  .fm8 length (signed)
//   39   4  .fp8 offset      43  4  .fp8 length (signed)
//   47   4  .fz8 offset      51  4  .fz8 length (signed)
//   55   …  the .fm8 bytes (when its length is positive), then the .fp8
//           bytes, then the .fz8 bytes
//
// A length of 0 empties the copy of that file; a negative length leaves the
// file alone. The offsets and lengths come from the network: the reader
// refuses a part whose bytes the body does not hold, whose offset is negative
// while it carries bytes, or whose end lies past the caller's size cap.
// Pure functions; callable from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "gatesvc/link/codec_status.h"

namespace gate {

inline constexpr size_t kDayFileChunkHeadSize = 55;
inline constexpr size_t kDayFilePartCount = 3;

// One file's part of a chunk. Parts are in the order .fm8, .fp8, .fz8.
struct DayFilePart {
  int32_t offset = 0;
  int32_t length = -1;
  ByteSpan bytes;  // `length` bytes when length > 0, empty otherwise
};

struct DayFileChunkView {
  std::string base_name;
  std::array<DayFilePart, kDayFilePartCount> parts;
};

// Writes the chunk with each part's offset and length as given, followed by
// the bytes of every part whose length is positive (all of `bytes`, so a
// test can make the lengths disagree with the bytes).
Bytes DayFileChunkBody(std::string_view base_name,
                       const std::array<DayFilePart, kDayFilePartCount>& parts);

// Reads a chunk; the parts' bytes view into `body`. `file_cap` is the largest
// file a part may reach (offset + length). Bytes after the last part are
// ignored.
CodecStatus DecodeDayFileChunk(ByteSpan body, size_t file_cap, DayFileChunkView* chunk);

}  // namespace gate
