#pragma once

// The message of the message-server link: an 18-byte header and a body.
//
//   0  1  start byte 0xFF (0xF0 is accepted on receipt)
//   1  4  kind, u32 LE
//   5  4  body length, u32 LE
//   9  8  sequence number, u64 LE (0 in polls and in the server's messages)
//  17  1  end byte 0xFE
//  18  …  body
//
// A batch reply (kind `Poll` from the server) carries the server's date-time
// (a double) and, when the body is longer than 8 bytes, a count byte n and n
// inner messages, each a header and a body of the header's length.
// Pure functions and value types; callable from any thread.

#include <cstddef>
#include <cstdint>

#include "common/byte_reader.h"
#include "common/bytes.h"
#include "gatesvc/link/codec_status.h"
#include "gatesvc/link/message_kind.h"

namespace gate {

inline constexpr size_t kMessageHeaderSize = 18;
inline constexpr uint8_t kMessageStart = 0xFF;
inline constexpr uint8_t kMessageStartAlt = 0xF0;
inline constexpr uint8_t kMessageEnd = 0xFE;
// A batch reply counts its inner messages in one byte.
inline constexpr size_t kMaxBatchItems = 255;

struct MessageHeader {
  uint8_t start = kMessageStart;
  uint32_t kind = 0;
  uint32_t body_length = 0;
  uint64_t sequence = 0;
  uint8_t end = kMessageEnd;
};

// Appends a header with the given fields and the end byte 0xFE.
void PutMessageHeader(Bytes* out, uint32_t kind, uint32_t body_length, uint64_t sequence);
// A whole message: header (body length = body.size()) and body.
Bytes EncodeMessage(uint32_t kind, uint64_t sequence, ByteSpan body);
inline Bytes EncodeMessage(MessageKind kind, uint64_t sequence, ByteSpan body) {
  return EncodeMessage(KindValue(kind), sequence, body);
}

// Reads 18 header bytes as they are, without judging them.
CodecStatus ReadMessageHeader(ByteReader& in, MessageHeader* header);

// A received top-level message: the header is valid when its start byte is
// 0xFF or 0xF0 and its end byte 0xFE; the body is everything after the
// header, whatever its length field says.
struct MessageView {
  MessageHeader header;
  ByteSpan body;
};
CodecStatus DecodeMessage(ByteSpan message, MessageView* view);

// One inner message of a batch reply. `start_ok` is false when its start
// byte is not 0xFF (the link logs that and handles the message all the same).
struct InnerMessage {
  MessageHeader header;
  ByteSpan body;
  bool start_ok = true;
};

// Walks a batch reply body item by item, so that the items before a broken
// one are handled as they come. Does not own the body.
class BatchReader {
 public:
  explicit BatchReader(ByteSpan body);

  // The server's date-time; fails when the body is shorter than 8 bytes.
  CodecStatus Start(double* server_time);
  // The count byte (0 when the body holds only the date-time).
  size_t count() const { return count_; }
  // The next inner message; false at the end or on an error (see status()).
  bool Next(InnerMessage* item);
  const CodecStatus& status() const { return status_; }

 private:
  ByteReader in_;
  size_t count_ = 0;
  size_t taken_ = 0;
  CodecStatus status_;
};

// Builds a batch reply body: the server time, then up to 255 inner messages.
class BatchWriter {
 public:
  explicit BatchWriter(double server_time);
  // False (nothing added) when the batch already holds 255 messages.
  bool Add(uint32_t kind, ByteSpan body);
  bool Add(MessageKind kind, ByteSpan body) { return Add(KindValue(kind), body); }
  size_t count() const { return count_; }
  size_t size() const { return body_.size(); }
  // The body; with no inner message it is exactly the 8-byte date-time.
  Bytes Take();

 private:
  Bytes body_;
  size_t count_ = 0;
};

}  // namespace gate
