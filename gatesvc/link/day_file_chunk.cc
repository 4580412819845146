/*
 * Writes and reads the day-file chunk of a batch reply: a 31-byte name slot, three offset and
 * length pairs, then the bytes of each part with a positive length, in part order. The reader
 * first takes all three pairs, then checks and slices each positive part in turn. The bytes of
 * each part therefore start where the previous positive part's bytes ended. The parts' bytes are
 * views into the body, which must outlive the chunk.
 */
#include "gatesvc/link/day_file_chunk.h"

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/short_string.h"

namespace gate {

namespace {

constexpr size_t kDayFileNameSlotSize = 31;

struct PartFields {
  const char* offset;
  const char* length;
  const char* bytes;
};
// Field names used in statuses, indexed by part number k.
constexpr PartFields kPartFields[kDayFilePartCount] = {
    {".fm8 offset", ".fm8 length", ".fm8 bytes"},
    {".fp8 offset", ".fp8 length", ".fp8 bytes"},
    {".fz8 offset", ".fz8 length", ".fz8 bytes"},
};

}  // namespace

Bytes DayFileChunkBody(std::string_view base_name,
                       const std::array<DayFilePart, kDayFilePartCount>& parts) {
  size_t size = kDayFileChunkHeadSize;
  // Only positive-length parts carry bytes; the head always covers the name and all six numbers,
  // 31 + 3 * 8 = 55.
  for (const DayFilePart& p : parts) size += p.length > 0 ? p.bytes.size() : 0;
  ByteWriter w(size);
  PutShortStringSlot(w, base_name, kDayFileNameSlotSize);
  for (const DayFilePart& p : parts) {
    w.PutI32LE(p.offset);
    w.PutI32LE(p.length);
  }
  for (const DayFilePart& p : parts) {
    if (p.length > 0) w.PutBytes(p.bytes);
  }
  return w.Take();
}

CodecStatus DecodeDayFileChunk(ByteSpan body, size_t file_cap, DayFileChunkView* chunk) {
  ByteReader in(body);
  if (!ReadShortStringSlot(in, kDayFileNameSlotSize, &chunk->base_name)) {
    return CodecStatus::Error(CodecError::kTruncated, "day file base name", 0);
  }
  for (size_t k = 0; k < kDayFilePartCount; ++k) {
    DayFilePart& p = chunk->parts[k];
    const size_t at = in.position();
    if (!in.ReadI32LE(&p.offset)) {
      return CodecStatus::Error(CodecError::kTruncated, kPartFields[k].offset, at);
    }
    if (!in.ReadI32LE(&p.length)) {
      return CodecStatus::Error(CodecError::kTruncated, kPartFields[k].length, at + 4);
    }
    // Cleared so a part skipped below, with length 0 or negative, keeps no bytes from an earlier
    // decode into the same view.
    p.bytes = {};
  }
  for (size_t k = 0; k < kDayFilePartCount; ++k) {
    DayFilePart& p = chunk->parts[k];
    if (p.length <= 0) continue;
    // Where part k's pair sits in the head: for .fp8 (k = 1) the offset is at 39 and the length at
    // 43.
    const size_t field_at = kDayFileNameSlotSize + 8 * k;
    if (p.offset < 0) {
      return CodecStatus::Error(CodecError::kOutOfRange, kPartFields[k].offset, field_at);
    }
    // Summed in 64 bits so two large int32 values cannot overflow before the comparison with
    // file_cap.
    const uint64_t end = static_cast<uint64_t>(p.offset) + static_cast<uint64_t>(p.length);
    if (end > file_cap) {
      return CodecStatus::Error(CodecError::kTooLarge, kPartFields[k].length, field_at + 4);
    }
    const size_t at = in.position();
    if (!in.ReadSpan(static_cast<size_t>(p.length), &p.bytes)) {
      return CodecStatus::Error(CodecError::kTruncated, kPartFields[k].bytes, at);
    }
  }
  return CodecStatus::Ok();
}

}  // namespace gate
