/*
 * Writes and reads the scrambled frames of the command stream. The encoders lay out the 13-byte
 * header with ByteWriter, scramble it under the key held in its first two bytes, and append
 * payload parts, each led by its own key. TextFrameReader is a state machine over one header
 * buffer and one payload buffer. Target and Base tell the caller how much to write and where,
 * Filled moves the state on when a part is complete, and Feed drives Filled from input of any
 * size.
 */
#include "gatesvc/commands/command_frame.h"

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace gate {
namespace {

// Payload parts above this capacity are not kept between frames, so that an
// idle connection holds no large buffer.
constexpr size_t kKeptPayloadCapacity = 4096;

}  // namespace

HeaderBytes EncodeCommandHeader(const CommandHeader& header, ScrambleKey key) {
  // Two key bytes, the marker, the flag and two int32 fields: 2 + 2 + 1 + 4 + 4 = 13 bytes, the
  // whole header.
  ByteWriter w(kCommandHeaderSize);
  w.PutU8(key.k0);
  w.PutU8(key.k1);
  w.PutU16LE(kCommandMarker);
  w.PutU8(header.flag);
  w.PutI32LE(header.length);
  w.PutI32LE(header.position);
  HeaderBytes out;
  std::memcpy(out.data(), w.bytes().data(), out.size());
  ScrambleBytes(out);
  return out;
}

HeaderBytes EncodeCommandHeader(const CommandHeader& header) {
  return EncodeCommandHeader(header, DrawScrambleKey());
}

bool DecodeCommandHeader(std::span<const uint8_t, kCommandHeaderSize> bytes,
                         CommandHeader* header) {
  HeaderBytes plain;
  // The input is const, so it is unscrambled in a copy.
  std::copy(bytes.begin(), bytes.end(), plain.begin());
  ScrambleBytes(plain);
  ByteReader r(ByteSpan(plain).subspan(kPayloadKeySize));
  uint16_t marker = 0;
  r.ReadU16LE(&marker);
  r.ReadU8(&header->flag);
  r.ReadI32LE(&header->length);
  r.ReadI32LE(&header->position);
  return r.ok() && marker == kCommandMarker;
}

void AppendPayload(ByteSpan data, ScrambleKey key, Bytes* out) {
  // Only the bytes appended here are scrambled; whatever `*out` already held stays as it is.
  const size_t at = out->size();
  out->reserve(at + kPayloadKeySize + data.size());
  out->push_back(key.k0);
  out->push_back(key.k1);
  out->insert(out->end(), data.begin(), data.end());
  ScrambleWithKey(key, std::span<uint8_t>(*out).subspan(at + kPayloadKeySize));
}

void AppendPayload(ByteSpan data, Bytes* out) { AppendPayload(data, DrawScrambleKey(), out); }

void EncodeTextFrameInto(std::string_view text, ScrambleKey header_key, ScrambleKey text_key,
                         Bytes* out) {
  // The length counts the two text key bytes as well: a 2-byte text "{}" gives length 4 and a
  // 17-byte frame.
  const CommandHeader header{kFlagData, static_cast<int32_t>(text.size() + kPayloadKeySize), 0};
  const HeaderBytes head = EncodeCommandHeader(header, header_key);
  out->resize(kCommandHeaderSize + kPayloadKeySize + text.size());
  std::memcpy(out->data(), head.data(), head.size());
  uint8_t* part = out->data() + kCommandHeaderSize;
  part[0] = text_key.k0;
  part[1] = text_key.k1;
  if (!text.empty()) std::memcpy(part + kPayloadKeySize, text.data(), text.size());
  ScrambleWithKey(text_key, std::span<uint8_t>(part + kPayloadKeySize, text.size()));
}

void EncodeTextFrameInto(std::string_view text, Bytes* out) {
  EncodeTextFrameInto(text, DrawScrambleKey(), DrawScrambleKey(), out);
}

Bytes EncodeTextFrame(std::string_view text, ScrambleKey header_key, ScrambleKey text_key) {
  Bytes out;
  EncodeTextFrameInto(text, header_key, text_key, &out);
  return out;
}

Bytes EncodeTextFrame(std::string_view text) {
  return EncodeTextFrame(text, DrawScrambleKey(), DrawScrambleKey());
}

Bytes EncodeUploadData(ByteSpan data, int32_t position) {
  // Unlike a text frame, the length here is the data size alone, without the two key bytes the
  // payload part adds.
  const CommandHeader header{kFlagData, static_cast<int32_t>(data.size()), position};
  const HeaderBytes head = EncodeCommandHeader(header);
  Bytes out;
  out.reserve(kCommandHeaderSize + kPayloadKeySize + data.size());
  out.assign(head.begin(), head.end());
  AppendPayload(data, &out);
  return out;
}

size_t TextFrameReader::Target() const {
  switch (state_) {
    case State::kHeader:
      return kCommandHeaderSize;
    case State::kPayload:
      return payload_.size();
    case State::kBroken:
      return 0;
  }
  return 0;
}

uint8_t* TextFrameReader::Base() {
  return state_ == State::kHeader ? header_bytes_.data() : payload_.data();
}

TextFrameReader::Event TextFrameReader::Filled(size_t n, std::string* text, Bytes* raw_payload) {
  if (state_ == State::kBroken) return Event::kTooLong;
  // Clamped so that filled_ never passes the target of the current part.
  filled_ += std::min(n, wanted());
  if (wanted() != 0) return Event::kNone;
  filled_ = 0;

  if (state_ == State::kHeader) {
    const bool marker_ok = DecodeCommandHeader(header_bytes_, &header_);
    // An ignored header leaves the state at kHeader with filled_ at 0, so the next 13 bytes are
    // read as a new header.
    if (!marker_ok || header_.flag != kFlagData || header_.length == 0) return Event::kIgnored;
    // Checked before the resize, so a refused length is never allocated; with the default cap a
    // length of 1048578 passes and 1048579 breaks the stream.
    if (header_.length < 0 ||
        static_cast<size_t>(header_.length) > max_text_ + kPayloadKeySize) {
      state_ = State::kBroken;
      return Event::kTooLong;
    }
    payload_.resize(static_cast<size_t>(header_.length));
    state_ = State::kPayload;
    return Event::kNone;
  }

  DecodePayload(payload_);
  // A payload of length 1 holds one key byte and no text: key_size_ is 1 and the text is empty.
  const size_t skip = std::min(payload_.size(), kPayloadKeySize);
  key_size_ = skip;
  std::copy(payload_.begin(), payload_.begin() + static_cast<std::ptrdiff_t>(skip), key_bytes_.begin());
  text->assign(reinterpret_cast<const char*>(payload_.data()) + skip, payload_.size() - skip);
  if (raw_payload != nullptr) *raw_payload = payload_;
  if (payload_.capacity() > kKeptPayloadCapacity) {
    Bytes().swap(payload_);
  } else {
    payload_.clear();
  }
  state_ = State::kHeader;
  return Event::kText;
}

TextFrameReader::Event TextFrameReader::Feed(ByteSpan* bytes, std::string* text,
                                             Bytes* raw_payload) {
  // Each pass fills as much of the current part as the input holds. A completed header makes
  // Filled return kNone, so the loop goes on into its payload in the same call.
  for (;;) {
    if (state_ == State::kBroken) return Event::kTooLong;
    const size_t n = std::min(wanted(), bytes->size());
    // The input ran out before the part was complete: the bytes so far stay in the reader for the
    // next call.
    if (n == 0 && wanted() != 0) return Event::kNone;
    if (n != 0) std::memcpy(write_position(), bytes->data(), n);
    *bytes = bytes->subspan(n);
    const Event event = Filled(n, text, raw_payload);
    // Bytes after the frame stay in `*bytes` for the caller's next call.
    if (event != Event::kNone) return event;
  }
}

}  // namespace gate
