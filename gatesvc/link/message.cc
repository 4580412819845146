/*
 * Encodes and decodes the 18-byte message header, whole top-level messages and batch reply bodies.
 * EncodeMessage and BatchWriter both append headers through PutMessageHeader, while DecodeMessage
 * and BatchReader both read them through ReadMessageHeader, which only copies fields, so each
 * caller judges the start and end bytes itself. BatchWriter keeps the count byte at offset 8 and
 * rewrites it on each Add. BatchReader::Start must run before Next, since it consumes the server
 * time and the count.
 */
#include "gatesvc/link/message.h"

#include <limits>
#include <string>

#include "common/byte_writer.h"

namespace gate {

// Fields go out in wire order, 1 + 4 + 4 + 8 + 1 bytes, which makes the 18 of kMessageHeaderSize,
// and are appended after whatever `out` already holds.
void PutMessageHeader(Bytes* out, uint32_t kind, uint32_t body_length, uint64_t sequence) {
  ByteWriter w;
  w.PutU8(kMessageStart);
  w.PutU32LE(kind);
  w.PutU32LE(body_length);
  w.PutU64LE(sequence);
  w.PutU8(kMessageEnd);
  out->insert(out->end(), w.bytes().begin(), w.bytes().end());
}

Bytes EncodeMessage(uint32_t kind, uint64_t sequence, ByteSpan body) {
  Bytes out;
  out.reserve(kMessageHeaderSize + body.size());
  PutMessageHeader(&out, kind, static_cast<uint32_t>(body.size()), sequence);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

CodecStatus ReadMessageHeader(ByteReader& in, MessageHeader* header) {
  const size_t at = in.position();
  // One size check up front covers all five reads below, so their results need no checking.
  if (in.remaining() < kMessageHeaderSize) {
    return CodecStatus::Error(CodecError::kTruncated, "message header", at);
  }
  in.ReadU8(&header->start);
  in.ReadU32LE(&header->kind);
  in.ReadU32LE(&header->body_length);
  in.ReadU64LE(&header->sequence);
  in.ReadU8(&header->end);
  return CodecStatus::Ok();
}

CodecStatus DecodeMessage(ByteSpan message, MessageView* view) {
  ByteReader in(message);
  CodecStatus s = ReadMessageHeader(in, &view->header);
  if (!s.ok()) return s;
  if (view->header.start != kMessageStart && view->header.start != kMessageStartAlt) {
    return CodecStatus::Error(CodecError::kBadStartByte, "message start byte", 0);
  }
  if (view->header.end != kMessageEnd) {
    // The end byte follows start, kind, length and sequence, at offset 1 + 4 + 4 + 8 = 17.
    return CodecStatus::Error(CodecError::kBadEndByte, "message end byte", 17);
  }
  view->body = message.subspan(kMessageHeaderSize);
  return CodecStatus::Ok();
}

BatchReader::BatchReader(ByteSpan body) : in_(body) {}

CodecStatus BatchReader::Start(double* server_time) {
  if (!in_.ReadF64LE(server_time)) {
    status_ = CodecStatus::Error(CodecError::kTruncated, "batch server time", 0);
    return status_;
  }
  // The count byte is read only when more than the 8 bytes of time are present; otherwise count_
  // stays 0 and Next returns false at once.
  if (!in_.AtEnd()) {
    uint8_t n = 0;
    in_.ReadU8(&n);
    count_ = n;
  }
  return status_;
}

bool BatchReader::Next(InnerMessage* item) {
  // A failed status stays set, so after one broken item every later call returns false; any bytes
  // beyond count_ items are left unread.
  if (!status_.ok() || taken_ >= count_) return false;
  const size_t at = in_.position();
  CodecStatus s = ReadMessageHeader(in_, &item->header);
  if (!s.ok()) {
    status_ = CodecStatus::Error(CodecError::kTruncated, "inner message header", at);
    return false;
  }
  if (!in_.ReadSpan(item->header.body_length, &item->body)) {
    status_ = CodecStatus::Error(CodecError::kTruncated, "inner message body",
                                 at + kMessageHeaderSize);
    return false;
  }
  // Only 0xFF counts here, so an inner item starting with 0xF0, which DecodeMessage accepts at top
  // level, is marked not ok.
  item->start_ok = item->header.start == kMessageStart;
  ++taken_;
  return true;
}

BatchWriter::BatchWriter(double server_time) {
  ByteWriter w;
  w.PutF64LE(server_time);
  body_ = w.Take();
}

bool BatchWriter::Add(uint32_t kind, ByteSpan body) {
  if (count_ >= kMaxBatchItems) return false;
  // The count byte is added with the first item, so a batch without items stays 8 bytes. It sits
  // at offset 8, right after the time, and is rewritten on each Add; after the third Add it holds
  // 3.
  if (count_ == 0) body_.push_back(0);
  ++count_;
  body_[8] = static_cast<uint8_t>(count_);
  // Inner headers carry sequence 0.
  PutMessageHeader(&body_, kind, static_cast<uint32_t>(body.size()), 0);
  body_.insert(body_.end(), body.begin(), body.end());
  return true;
}

Bytes BatchWriter::Take() {
  count_ = 0;
  return std::move(body_);
}

}  // namespace gate
