/*
 * Names a message from its first bytes only, checking each read so that a head cut anywhere still
 * gets a description. Separately, it inflates just the start of a zlib stream into a buffer of
 * fixed size.
 */
#include "gatesvc/link/oversized_message.h"

#include <zlib.h>

#include "common/byte_reader.h"
#include "common/short_string.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/message_kind.h"
#include "tables/image_format.h"

namespace gate {

namespace {

// Kind and, for a full table, its name, from a message header at `in`.
std::string DescribeOne(ByteReader& in) {
  uint8_t start = 0;
  uint32_t kind = 0;
  if (!in.ReadU8(&start) || !in.ReadU32LE(&kind)) return "message cut before its kind";
  std::string text = MessageKindName(kind);
  if (kind != KindValue(MessageKind::kFullTable)) return text;
  std::string table;
  // After the 5 bytes already read, 13 more reach the end of the header, and the full table's name
  // slot starts the body.
  if (in.Skip(kMessageHeaderSize - 5) && ReadShortStringSlot(in, kTableNameSlot, &table)) {
    text += " \"" + table + "\"";
  }
  return text;
}

}  // namespace

std::string DescribeMessageStart(ByteSpan head) {
  ByteReader in(head);
  // `peek` reads ahead and leaves `in` at the header's start for DescribeOne.
  ByteReader peek(head);
  uint8_t start = 0;
  uint32_t kind = 0;
  if (!peek.ReadU8(&start) || !peek.ReadU32LE(&kind)) return "message cut before its kind";
  if (kind != KindValue(MessageKind::kPoll)) return DescribeOne(in);
  // A batch reply: server time (8 bytes) and a count byte after the header.
  uint8_t count = 0;
  ByteReader batch(head);
  // The count byte sits at 18 + 8 = 26, and the first inner header follows at 27. A zero count or
  // a head too short names just the batch.
  if (!batch.Skip(kMessageHeaderSize + 8) || !batch.ReadU8(&count) || count == 0) {
    return "batch reply";
  }
  return "batch reply of " + std::to_string(count) + " with " + DescribeOne(batch) + " first";
}

Bytes InflateStart(ByteSpan in, size_t want) {
  Bytes out(want);
  z_stream zs{};
  // If zlib cannot start, the result is empty.
  if (inflateInit(&zs) != Z_OK) return {};
  zs.next_in = const_cast<Bytef*>(in.data());
  // The input size is capped at 1 << 30 so that it fits zlib's uInt.
  zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), 1u << 30));
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(want);
  // The return code is not checked: whatever was produced before the stream ended, broke or filled
  // `want` is kept by the resize below.
  inflate(&zs, Z_SYNC_FLUSH);
  out.resize(want - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

}  // namespace gate
