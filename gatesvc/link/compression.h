#pragma once

// zlib streams of the message-server link: each compressed payload is one
// zlib stream of a whole message, written at level 1 (fastest). Inflation
// is checked against the announced length and never grows past it.
// Pure functions; callable from any thread.

#include <cstddef>

#include "common/bytes.h"
#include "gatesvc/link/codec_status.h"

namespace gate {

// Appends the zlib stream of `in` to `out`. False only when zlib fails.
bool CompressFast(ByteSpan in, Bytes* out);

// Inflates one zlib stream that must give exactly `expected` bytes;
// `expected` above `cap` is refused before any allocation.
CodecStatus Inflate(ByteSpan in, size_t expected, size_t cap, Bytes* out);

}  // namespace gate
