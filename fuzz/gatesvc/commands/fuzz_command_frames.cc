// Fuzz target for the frame reader of the JSON command server: the input is
// a byte stream from a client, fed in pieces whose sizes come from the
// input's first bytes. Every text the reader yields must come back unchanged
// through the frame writer, and every 13-byte header must decode without
// touching memory it does not own.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "gatesvc/commands/command_frame.h"

using gate::ByteSpan;
using gate::TextFrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 64;
  const size_t max_text = 1 + data[1] * 64;
  ByteSpan stream(data + 2, size - 2);

  TextFrameReader reader(max_text);
  while (!stream.empty()) {
    ByteSpan part = stream.first(std::min(piece, stream.size()));
    stream = stream.subspan(part.size());
    for (;;) {
      std::string text;
      gate::Bytes raw;
      const TextFrameReader::Event event = reader.Feed(&part, &text, &raw);
      if (event == TextFrameReader::Event::kNone) break;
      if (event == TextFrameReader::Event::kTooLong) return 0;
      if (event != TextFrameReader::Event::kText) continue;
      if (text.size() > max_text) std::abort();
      if (raw.size() < 2 && !text.empty()) std::abort();
      // The writer's frame reads back as the same text.
      TextFrameReader again(max_text);
      const gate::Bytes frame = gate::EncodeTextFrame(text);
      ByteSpan in(frame);
      std::string back;
      if (again.Feed(&in, &back) != TextFrameReader::Event::kText || back != text) std::abort();
    }
  }
  for (size_t at = 0; at + gate::kCommandHeaderSize <= size; at += gate::kCommandHeaderSize) {
    gate::CommandHeader header;
    gate::DecodeCommandHeader(std::span<const uint8_t, gate::kCommandHeaderSize>(data + at, 13),
                              &header);
  }
  return 0;
}
