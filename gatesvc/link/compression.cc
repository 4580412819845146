/*
 * Wraps zlib for the link's payloads. CompressFast appends one level-1 stream of a whole message
 * to a buffer. Inflate turns one stream back into exactly the announced number of bytes and
 * refuses any announced length above the caller's cap. It grows its output step by step and probes
 * one byte past a full buffer, so a stream longer or shorter than announced fails with
 * kLengthMismatch rather than being cut or padded.
 */
#include "gatesvc/link/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace gate {

bool CompressFast(ByteSpan in, Bytes* out) {
  // zlib takes lengths as uLong, so an input that does not fit is refused rather than truncated in
  // the cast.
  if (in.size() > std::numeric_limits<uLong>::max()) return false;
  const uLong bound = compressBound(static_cast<uLong>(in.size()));
  const size_t at = out->size();
  // Room for the worst case that compressBound gives; afterwards the tail is cut to what was
  // written, or back to the old size on failure, so earlier bytes of out survive either way.
  out->resize(at + bound);
  uLongf written = bound;
  const int rc = compress2(out->data() + at, &written, in.data(),
                           static_cast<uLong>(in.size()), Z_BEST_SPEED);
  if (rc != Z_OK) {
    out->resize(at);
    return false;
  }
  out->resize(at + written);
  return true;
}

CodecStatus Inflate(ByteSpan in, size_t expected, size_t cap, Bytes* out) {
  out->clear();
  if (expected > cap) {
    return CodecStatus::Error(CodecError::kTooLarge, "length before compression", 0);
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    return CodecStatus::Error(CodecError::kInflateFailed, "zlib stream", 0);
  }
  // The output grows with the inflation instead of trusting the announced
  // length up front: a few bytes claiming 256 MiB allocate little.
  size_t reserve = std::min(expected, std::max<size_t>(in.size() * 4, 64 * 1024));
  out->resize(reserve);
  zs.next_in = const_cast<Bytef*>(in.data());
  size_t in_left = in.size();
  size_t produced = 0;
  while (true) {
    // zlib's avail fields are uInt, so input and output are handed over in pieces of at most 1
    // GiB.
    const uInt in_chunk = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    zs.avail_in = in_chunk;
    // Doubles with a 64 KiB floor but never past expected: 64 KiB, then 128 KiB, and so on until
    // expected is reached, after which the next full buffer switches to probing.
    if (produced == out->size() && out->size() < expected) {
      out->resize(std::min(expected, std::max<size_t>(out->size() * 2, 64 * 1024)));
    }
    const size_t room = out->size() - produced;
    uint8_t spill = 0;
    // With the buffer full, inflate into one spare byte: any output then
    // means the stream is longer than announced.
    const bool probing = room == 0;
    zs.next_out = probing ? &spill : out->data() + produced;
    zs.avail_out = probing ? 1 : static_cast<uInt>(std::min<size_t>(room, 1u << 30));
    const uInt out_before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Both counts are measured against the values set just before this call.
    const size_t consumed = in_chunk - zs.avail_in;
    in_left -= consumed;
    const size_t got = out_before - zs.avail_out;
    if (probing && got > 0) {
      inflateEnd(&zs);
      out->clear();
      return CodecStatus::Error(CodecError::kLengthMismatch, "inflated length", expected);
    }
    produced += got;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR without progress: the input ended before the stream did.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (got == 0 && consumed == 0)) {
      inflateEnd(&zs);
      out->clear();
      return CodecStatus::Error(CodecError::kInflateFailed, "zlib stream",
                                in.size() - in_left);
    }
  }
  inflateEnd(&zs);
  // A stream that ends early leaves produced below expected, for example 900 of 1000, and the
  // partial output is discarded.
  if (produced != expected) {
    out->clear();
    return CodecStatus::Error(CodecError::kLengthMismatch, "inflated length", produced);
  }
  out->resize(produced);
  return CodecStatus::Ok();
}

}  // namespace gate
