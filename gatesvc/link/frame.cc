/*
 * Builds and parses the link's frames with their 21-byte header. EncodeFrame writes the header and
 * payload, compressing through CompressFast when asked. DecodeFrameHeader checks the start byte
 * and the lengths against a cap. DecodePayload takes exactly the carried bytes and copies or
 * inflates them, and DecodeFrame chains the two over one buffer. A header must be decoded before
 * its payload, since its carried and plain lengths drive the payload step.
 */
#include "gatesvc/link/frame.h"

#include <limits>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "gatesvc/link/compression.h"

namespace gate {

void PutFrameHeader(Bytes* out, const FrameHeader& header) {
  // Built in a scratch writer and appended, so out keeps any bytes it already held.
  ByteWriter w;
  w.PutU8(header.compressed ? kFrameCompressed : kFramePlain);
  w.PutZeros(4);
  w.PutU32LE(header.carried_length);
  w.PutZeros(8);
  w.PutU32LE(header.plain_length);
  out->insert(out->end(), w.bytes().begin(), w.bytes().end());
}

CodecStatus DecodeFrameHeader(ByteSpan bytes, size_t cap, FrameHeader* header) {
  ByteReader in(bytes);
  uint8_t start = 0;
  if (!in.ReadU8(&start)) {
    return CodecStatus::Error(CodecError::kTruncated, "frame start byte", 0);
  }
  if (start != kFramePlain && start != kFrameCompressed) {
    return CodecStatus::Error(CodecError::kBadStartByte, "frame start byte", 0);
  }
  uint32_t carried = 0;
  uint32_t plain = 0;
  // Status offsets point at the field itself: the carried length at 5, the plain length at 17.
  if (!in.Skip(4) || !in.ReadU32LE(&carried)) {
    return CodecStatus::Error(CodecError::kTruncated, "frame carried length", 5);
  }
  if (!in.Skip(8) || !in.ReadU32LE(&plain)) {
    return CodecStatus::Error(CodecError::kTruncated, "frame plain length", 17);
  }
  // The header is filled before the cap checks, so a caller still sees the lengths of a frame
  // refused as too large.
  header->compressed = start == kFrameCompressed;
  header->carried_length = carried;
  header->plain_length = plain;
  if (carried > cap) {
    return CodecStatus::Error(CodecError::kTooLarge, "frame carried length", 5);
  }
  // The plain length of an uncompressed frame is not checked here; only its carried bytes are
  // taken.
  if (header->compressed && plain > cap) {
    return CodecStatus::Error(CodecError::kTooLarge, "frame plain length", 17);
  }
  return CodecStatus::Ok();
}

bool EncodeFrame(ByteSpan message, bool compress, Bytes* frame) {
  frame->clear();
  if (message.size() > std::numeric_limits<uint32_t>::max()) return false;
  FrameHeader header;
  header.compressed = compress;
  header.plain_length = static_cast<uint32_t>(message.size());
  if (!compress) {
    frame->reserve(kFrameHeaderSize + message.size());
    header.carried_length = header.plain_length;
    PutFrameHeader(frame, header);
    frame->insert(frame->end(), message.begin(), message.end());
    return true;
  }
  // The header space comes first so that the compressed stream lands at offset 21; the real
  // header, with the compressed size, is copied over it afterwards.
  frame->resize(kFrameHeaderSize);
  if (!CompressFast(message, frame)) return false;
  const size_t carried = frame->size() - kFrameHeaderSize;
  if (carried > std::numeric_limits<uint32_t>::max()) return false;
  header.carried_length = static_cast<uint32_t>(carried);
  Bytes head;
  PutFrameHeader(&head, header);
  std::copy(head.begin(), head.end(), frame->begin());
  return true;
}

CodecStatus DecodePayload(const FrameHeader& header, ByteSpan payload, size_t cap,
                          Bytes* message) {
  if (payload.size() < header.carried_length) {
    return CodecStatus::Error(CodecError::kTruncated, "frame payload", payload.size());
  }
  // Bytes past the carried length belong to whatever follows this frame, not to this message.
  payload = payload.first(header.carried_length);
  if (!header.compressed) {
    if (payload.size() > cap) {
      return CodecStatus::Error(CodecError::kTooLarge, "frame carried length", 5);
    }
    message->assign(payload.begin(), payload.end());
    return CodecStatus::Ok();
  }
  return Inflate(payload, header.plain_length, cap, message);
}

CodecStatus DecodeFrame(ByteSpan bytes, size_t cap, Bytes* message, size_t* consumed) {
  FrameHeader header;
  CodecStatus s = DecodeFrameHeader(bytes, cap, &header);
  if (!s.ok()) return s;
  s = DecodePayload(header, bytes.subspan(kFrameHeaderSize), cap, message);
  if (!s.ok()) return s;
  *consumed = kFrameHeaderSize + header.carried_length;
  return CodecStatus::Ok();
}

}  // namespace gate
