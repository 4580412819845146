#pragma once

// The transport frame of the message-server link: a 21-byte header and the
// payload, which is one message, zlib-compressed when the first byte is 0xF0.
//
//   0  1  0xFF payload as is, 0xF0 payload compressed
//   1  4  not used (written as 0)
//   5  4  payload length as carried, u32 LE
//   9  8  not used (written as 0)
//  17  4  payload length before compression, u32 LE
//  21  …  payload
//
// The same writer and reader serve the link and the station simulator.
// Pure functions; callable from any thread.

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "gatesvc/link/codec_status.h"

namespace gate {

inline constexpr size_t kFrameHeaderSize = 21;
inline constexpr uint8_t kFramePlain = 0xFF;
inline constexpr uint8_t kFrameCompressed = 0xF0;
// No length field makes a reader hold more than this for one message.
inline constexpr size_t kDefaultMessageCap = size_t{256} << 20;

struct FrameHeader {
  bool compressed = false;
  uint32_t carried_length = 0;  // bytes that follow the header
  uint32_t plain_length = 0;    // bytes of the message after inflation
};

// Writes the 21 header bytes.
void PutFrameHeader(Bytes* out, const FrameHeader& header);

// Reads the header from the first 21 bytes of `bytes`. Fails on a short
// header, a first byte other than 0xFF / 0xF0, and on lengths above `cap`
// (for an uncompressed frame only the carried length counts: the receiver
// takes the payload as it is).
CodecStatus DecodeFrameHeader(ByteSpan bytes, size_t cap, FrameHeader* header);

// A whole frame for `message`: compressed at zlib level 1 when `compress`.
// Returns false only when compression fails (out of memory).
bool EncodeFrame(ByteSpan message, bool compress, Bytes* frame);

// The message carried by a payload: the payload itself, or its inflation,
// which must be exactly `plain_length` bytes (at most `cap`).
CodecStatus DecodePayload(const FrameHeader& header, ByteSpan payload, size_t cap,
                          Bytes* message);

// Decodes one whole frame at the start of `bytes` (for tests, tools and the
// fuzz target): the header, the payload and its inflation. On success
// `consumed` is the frame's length.
CodecStatus DecodeFrame(ByteSpan bytes, size_t cap, Bytes* message, size_t* consumed);

}  // namespace gate
