/*
 * Writes and reads the bodies of the link's small messages: fixed start notices, the hello value,
 * version numbers, table-name slots, the table list and the poll entry. Each writer builds its
 * body in a ByteWriter and returns it. Each decoder walks a ByteReader over the body and reports a
 * short read as a truncation. Bytes after what a decoder needs are not checked.
 */
#include "gatesvc/link/message_bodies.h"

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/short_string.h"

namespace gate {

Bytes HelloBody() {
  ByteWriter w;
  // Two bytes, low byte first, as for every number written here.
  w.PutU16LE(kHelloValue);
  return w.Take();
}

Bytes StartNoticeABody() { return Bytes{0, 0, 0, 0, 0, 0, 0, 1}; }
Bytes StartNoticeBBody() { return Bytes{0}; }

Bytes VersionReportBody(const VersionNumbers& version) {
  ByteWriter w;
  w.PutU16LE(version.major);
  w.PutU16LE(version.minor);
  w.PutU16LE(version.release);
  w.PutU16LE(version.build);
  return w.Take();
}

CodecStatus DecodeVersionReport(ByteSpan body, VersionNumbers* version) {
  ByteReader in(body);
  in.ReadU16LE(&version->major);
  in.ReadU16LE(&version->minor);
  in.ReadU16LE(&version->release);
  in.ReadU16LE(&version->build);
  // The reader's state is checked once, after all four reads: a body under 8 bytes fails, and a
  // longer one is accepted.
  if (!in.ok()) return CodecStatus::Error(CodecError::kTruncated, "version report", in.position());
  return CodecStatus::Ok();
}

Bytes TableNameBody(std::string_view name) {
  ByteWriter w;
  PutShortStringSlot(w, name, kLinkTableNameSlot);
  return w.Take();
}

CodecStatus DecodeTableName(ByteSpan body, std::string* name) {
  ByteReader in(body);
  if (!ReadShortStringSlot(in, kLinkTableNameSlot, name)) {
    return CodecStatus::Error(CodecError::kTruncated, "table name slot", 0);
  }
  return CodecStatus::Ok();
}

Bytes TableListBody(const std::vector<std::string>& names) {
  ByteWriter w;
  for (const std::string& name : names) {
    w.PutBytes(name);
    // Every name, the last one included, ends with CR LF; SplitTableList drops that final line end
    // rather than yielding an empty line.
    w.PutBytes("\r\n");
  }
  return w.Take();
}

std::vector<std::string> SplitTableList(ByteSpan body) {
  std::vector<std::string> lines;
  const std::string_view text = AsStringView(body);
  size_t begin = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(begin, i - begin));
      // CR LF counts as one line end, and any other CR or LF as one each: "a\r\n\r\nb" yields "a",
      // "", "b", while "\n\r" yields two empty lines.
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      begin = i;
    } else {
      ++i;
    }
  }
  // Text after the last line end is a line of its own; a body that ends with a line end adds
  // nothing here.
  if (begin < text.size()) lines.emplace_back(text.substr(begin));
  return lines;
}

Bytes PollBody(const std::optional<PollEntry>& entry) {
  if (!entry) return {};
  // 4 bytes of count plus 43 for the entry: the 31-byte name slot and three u32 lengths.
  ByteWriter w(4 + kPollEntrySize);
  w.PutU32LE(1);
  PutShortStringSlot(w, entry->base_name, kDayFileNameSlot);
  w.PutU32LE(entry->fm8_length);
  w.PutU32LE(entry->fp8_length);
  w.PutU32LE(entry->fz8_length);
  return w.Take();
}

CodecStatus DecodePollBody(ByteSpan body, std::vector<PollEntry>* entries) {
  entries->clear();
  // The vector was cleared first, so an empty body, like any failure below, leaves no entries.
  if (body.empty()) return CodecStatus::Ok();
  ByteReader in(body);
  uint32_t count = 0;
  if (!in.ReadU32LE(&count)) {
    return CodecStatus::Error(CodecError::kTruncated, "poll entry count", 0);
  }
  // Each entry takes 43 bytes: a count beyond what follows is refused
  // before anything is reserved.
  if (count > in.remaining() / kPollEntrySize) {
    // Offset 4 points just past the count field.
    return CodecStatus::Error(CodecError::kTruncated, "poll entries", 4);
  }
  // Dividing avoids multiplying the count by 43: with 50 bytes left, 50 / 43 is 1, so a count of 2
  // is refused. Once this check passes, every entry's reads below find their bytes.
  entries->reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    PollEntry e;
    ReadShortStringSlot(in, kDayFileNameSlot, &e.base_name);
    in.ReadU32LE(&e.fm8_length);
    in.ReadU32LE(&e.fp8_length);
    in.ReadU32LE(&e.fz8_length);
    entries->push_back(std::move(e));
  }
  return CodecStatus::Ok();
}

}  // namespace gate
