#pragma once

// Short strings: one length byte followed by up to 255 Windows-1251
// characters. In images a short string stands in a fixed slot of n bytes and
// holds at most n - 1 characters; a length byte larger than the slot allows is
// cut to the slot. Variable texts (length byte and exactly that many
// characters) end change images and heap entries.

#include <algorithm>
#include <string>
#include <string_view>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace gate {

// Reads a slot of `slot` bytes (slot >= 1). False when the image is too short.
inline bool ReadShortStringSlot(ByteReader& in, size_t slot, std::string* out) {
  ByteSpan raw;
  if (slot == 0 || !in.ReadSpan(slot, &raw)) return false;
  const size_t len = std::min<size_t>(raw[0], slot - 1);
  out->assign(reinterpret_cast<const char*>(raw.data()) + 1, len);
  return true;
}

// Writes `text` into a slot of `slot` bytes, cut to slot - 1 (and 255)
// characters; the rest of the slot is zero.
inline void PutShortStringSlot(ByteWriter& out, std::string_view text, size_t slot) {
  if (slot == 0) return;
  const size_t len = std::min<size_t>({text.size(), slot - 1, 255});
  out.PutU8(static_cast<uint8_t>(len));
  out.PutBytes(text.substr(0, len));
  out.PutZeros(slot - 1 - len);
}

// A variable text: length byte L and L characters (L + 1 bytes).
inline bool ReadVariableText(ByteReader& in, std::string* out) {
  uint8_t len = 0;
  ByteSpan raw;
  if (!in.ReadU8(&len) || !in.ReadSpan(len, &raw)) return false;
  out->assign(AsStringView(raw));
  return true;
}

inline void PutVariableText(ByteWriter& out, std::string_view text) {
  const size_t len = std::min<size_t>(text.size(), 255);
  out.PutU8(static_cast<uint8_t>(len));
  out.PutBytes(text.substr(0, len));
}

}  // namespace gate
