#pragma once

// Bodies of the small messages of the message-server link, each written and
// read here once for the link and the station simulator alike. Table images
// (full table, record update, deletion mark, change images) belong to the
// table engine (tables/station_images.h, tables/change_images.h).
// Pure functions; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "gatesvc/link/codec_status.h"

namespace gate {

// A table name slot: a length byte and at most 8 characters.
inline constexpr size_t kLinkTableNameSlot = 9;
inline constexpr size_t kDayFileNameSlot = 31;
inline constexpr size_t kPollEntrySize = 43;
inline constexpr uint16_t kHelloValue = 60;

// `Hello`: the 16-bit value 60.
Bytes HelloBody();
// `StartNoticeA`: seven 0 bytes then 1. `StartNoticeB`: one 0 byte.
Bytes StartNoticeABody();
Bytes StartNoticeBBody();

// `VersionReport`: four 16-bit numbers, major, minor, release, build.
struct VersionNumbers {
  uint16_t major = 0, minor = 0, release = 0, build = 0;
  friend bool operator==(const VersionNumbers&, const VersionNumbers&) = default;
};
Bytes VersionReportBody(const VersionNumbers& version);
CodecStatus DecodeVersionReport(ByteSpan body, VersionNumbers* version);

// A body that starts with a 9-byte table name slot (`TableLoaded`,
// `TableComplete`, `PostAck`); bytes after the slot are ignored.
Bytes TableNameBody(std::string_view name);
CodecStatus DecodeTableName(ByteSpan body, std::string* name);

// `TableList`: the names, one per line. Lines end with CR LF, LF or CR; a
// final line end adds no empty line.
Bytes TableListBody(const std::vector<std::string>& names);
std::vector<std::string> SplitTableList(ByteSpan body);

// The day-file entry of a poll: base name (31-byte slot) and the lengths of
// the in-memory `.fm8`, `.fp8` and `.fz8` copies.
struct PollEntry {
  std::string base_name;
  uint32_t fm8_length = 0;
  uint32_t fp8_length = 0;
  uint32_t fz8_length = 0;
  friend bool operator==(const PollEntry&, const PollEntry&) = default;
};
// The poll body: count 1 and the entry, or nothing at all while the day
// files are not ready (the header's body length is then 0).
Bytes PollBody(const std::optional<PollEntry>& entry);
// An empty body reads as no entry.
CodecStatus DecodePollBody(ByteSpan body, std::vector<PollEntry>* entries);

}  // namespace gate
