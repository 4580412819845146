#pragma once

// Frames of the JSON command server, both directions (docs/command-protocol.md
// describes them for the writers of clients).
//
//   offset size  field
//   0      1     key byte A0
//   1      1     key byte A1
//   2      11    header, scrambled with key A:
//                  0  2  marker 0xFFAA (bytes AA FF)
//                  2  1  flag: 0 data, 255 end of a file transfer
//                  3  4  length, int32 little-endian
//                  7  4  position, int32 little-endian (file transfers)
//   13     ...   payload part, when the length says there is one: key bytes
//                B0, B1 and the data scrambled with key B
//
// A text frame (commands and replies) has length n + 2 and carries the n
// bytes of a flat JSON text (Windows-1251). Upload and download requests are
// the 13 bytes alone; file data travels as "payload parts" of length + 2
// bytes (scramble.h).
//
// The writers draw fresh keys unless given one. The readers never trust a
// length: TextFrameReader refuses a text longer than its cap before
// allocating for it. Pure functions and plain values; not thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "gatesvc/commands/scramble.h"

namespace gate {

inline constexpr size_t kCommandHeaderSize = 13;
inline constexpr uint16_t kCommandMarker = 0xFFAA;
inline constexpr uint8_t kFlagData = 0;
inline constexpr uint8_t kFlagEnd = 255;
// Bytes before the data of a payload part: its two key bytes.
inline constexpr size_t kPayloadKeySize = 2;
// The longest text a frame may carry, and the largest chunk of an upload or
// a download; a longer length closes the connection.
inline constexpr size_t kMaxFrameText = size_t{1} << 20;
inline constexpr size_t kMaxFileChunk = size_t{16} << 20;

struct CommandHeader {
  uint8_t flag = kFlagData;
  int32_t length = 0;
  int32_t position = 0;

  friend bool operator==(const CommandHeader&, const CommandHeader&) = default;
};

using HeaderBytes = std::array<uint8_t, kCommandHeaderSize>;

// The scrambled 13 bytes of `header` under `key`.
HeaderBytes EncodeCommandHeader(const CommandHeader& header, ScrambleKey key);
HeaderBytes EncodeCommandHeader(const CommandHeader& header);

// Unscrambles 13 received bytes into `*header`; false when the marker is not
// 0xFFAA (the other fields are then unspecified).
bool DecodeCommandHeader(std::span<const uint8_t, kCommandHeaderSize> bytes, CommandHeader* header);

// A whole text frame: header with length n + 2 and position 0, then the
// scrambled text.
Bytes EncodeTextFrame(std::string_view text, ScrambleKey header_key, ScrambleKey text_key);
Bytes EncodeTextFrame(std::string_view text);
// The same frame written over `*out`, whose memory is reused (a connection
// answering many texts allocates once).
void EncodeTextFrameInto(std::string_view text, ScrambleKey header_key, ScrambleKey text_key,
                         Bytes* out);
void EncodeTextFrameInto(std::string_view text, Bytes* out);

// A payload part: key bytes then `data` scrambled with them, appended to
// `*out`.
void AppendPayload(ByteSpan data, ScrambleKey key, Bytes* out);
void AppendPayload(ByteSpan data, Bytes* out);
// An upload data frame: header (flag 0, length n, `position`) then the
// payload part.
Bytes EncodeUploadData(ByteSpan data, int32_t position);

// The bytes of a received payload part, unscrambled in place; the data
// follows the two key bytes.
inline void DecodePayload(std::span<uint8_t> part) { ScrambleBytes(part); }

// Reads the text frames of the command stream one at a time. It says how
// many bytes it wants next (13 for a header, then the payload) and where to
// put them; a caller with exact reads (the server) fills `wanted()` bytes at
// `write_position()` and calls Filled, a caller with arbitrary pieces uses
// Feed. A header with a wrong marker, a flag other than 0 or a zero length is
// ignored (kIgnored) and the next 13 bytes are read as a header; a negative
// length or a text over the cap is kTooLong, after which the stream cannot be
// trusted and the reader stays in that state.
class TextFrameReader {
 public:
  enum class Event { kNone, kText, kIgnored, kTooLong };

  explicit TextFrameReader(size_t max_text = kMaxFrameText) : max_text_(max_text) {}

  size_t wanted() const { return Target() - filled_; }
  uint8_t* write_position() { return Base() + filled_; }

  // `n` more bytes (at most wanted()) have been written at write_position().
  // On kText `*text` is the text and `*raw_payload`, when given, the
  // unscrambled payload part (its key bytes and the text).
  Event Filled(size_t n, std::string* text, Bytes* raw_payload = nullptr);
  // Takes bytes from `*bytes` (advancing it) until one event or the end.
  Event Feed(ByteSpan* bytes, std::string* text, Bytes* raw_payload = nullptr);

  // The header of the last frame; with kTooLong the length that was refused.
  const CommandHeader& last_header() const { return header_; }
  // The bytes of the last text frame's payload part before its text: its
  // two key bytes (fewer when the length was under 2). With the text they
  // make the unscrambled payload part.
  std::string_view last_key_bytes() const {
    return {reinterpret_cast<const char*>(key_bytes_.data()), key_size_};
  }

 private:
  enum class State { kHeader, kPayload, kBroken };

  size_t Target() const;
  uint8_t* Base();

  const size_t max_text_;
  State state_ = State::kHeader;
  size_t filled_ = 0;
  HeaderBytes header_bytes_{};
  CommandHeader header_;
  Bytes payload_;
  std::array<uint8_t, kPayloadKeySize> key_bytes_{};
  size_t key_size_ = 0;
};

}  // namespace gate
