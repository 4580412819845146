#pragma once

// The walk over the station's day journal.
//
// The index file ".fz8" holds, from offset 5, entries of 7 bytes: 0xFF, the
// event code (uint16), the offset of the entry's time and record in the data
// file ".fp8" (int32); all little-endian. The walk takes the index from its
// start: a byte that is not 0xFF, or a 0xFF whose data offset is negative or
// not below the data size - 1, is passed over one byte at a time, so a
// following entry is still found. An entry cut by the end of the index is
// dropped, as is an entry whose time bytes run past the end of the data file
// (its 7 bytes are still passed over).
//
// The walk reads only the spans it is given, keeps no state, and may run on
// any thread; the spans must outlive it.

#include <cstdint>
#include <cstring>

#include "common/bytes.h"

namespace gate {

inline constexpr size_t kJournalFirstEntry = 5;
inline constexpr size_t kJournalEntrySize = 7;
inline constexpr uint8_t kJournalEntryMarker = 0xFF;
inline constexpr size_t kJournalTimeSize = 3;

// The three files of one day's journal, as views.
struct JournalFiles {
  ByteSpan names;  // ".fm8", the name pool
  ByteSpan data;   // ".fp8", times and records
  ByteSpan index;  // ".fz8"
};

struct JournalTime {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;

  int Seconds() const { return hour * 3600 + minute * 60 + second; }
};

// One entry the walk visits.
struct JournalEntry {
  size_t position = 0;  // of the entry's 0xFF marker in the index file
  uint16_t code = 0;
  JournalTime time;
  size_t record = 0;    // offset of the record (after the time bytes) in the data file
};

// The entry at `position` when the walk, standing there, takes it: the marker,
// the whole entry inside the index, a data offset in range. Sets `code` and
// `offset` (of the time bytes) then.
inline bool JournalEntryAt(ByteSpan index, size_t data_size, size_t position, uint16_t* code,
                           int32_t* offset) {
  if (position + kJournalEntrySize > index.size() || index[position] != kJournalEntryMarker) {
    return false;
  }
  int32_t d;
  std::memcpy(&d, index.data() + position + 3, sizeof d);
  if (d < 0 || static_cast<int64_t>(d) >= static_cast<int64_t>(data_size) - 1) return false;
  std::memcpy(code, index.data() + position + 1, sizeof *code);
  *offset = d;
  return true;
}

// The time bytes at `offset` of the data file: an hour above 23, a minute or
// second above 59 count as 0. False when they run past the end.
inline bool ReadJournalTime(ByteSpan data, size_t offset, JournalTime* time) {
  if (offset + kJournalTimeSize > data.size()) return false;
  const uint8_t* t = data.data() + offset;
  time->hour = t[0] > 23 ? 0 : t[0];
  time->minute = t[1] > 59 ? 0 : t[1];
  time->second = t[2] > 59 ? 0 : t[2];
  return true;
}

// The span of the record of an entry: from its start to the end of the data.
inline ByteSpan JournalRecordBytes(ByteSpan data, const JournalEntry& entry) {
  return data.subspan(entry.record);
}

// The walk reads the data of every entry, one record after the other: asking
// for the record of an entry some way ahead keeps the memory busy while the
// current one is handled. Only a hint; any bytes may stand there.
inline constexpr size_t kJournalPrefetchEntries = 64;
inline void PrefetchJournalData(ByteSpan index, ByteSpan data, size_t position) {
  if (position + kJournalEntrySize > index.size()) return;
  int32_t d;
  std::memcpy(&d, index.data() + position + 3, sizeof d);
  if (d >= 0 && static_cast<size_t>(d) < data.size()) __builtin_prefetch(data.data() + d);
}

// Calls `visit(const JournalEntry&)` for every entry of the day, in file order.
template <class Visitor>
void JournalWalk(ByteSpan index, ByteSpan data, Visitor&& visit) {
  size_t p = kJournalFirstEntry;
  JournalEntry entry;
  while (p + kJournalEntrySize <= index.size()) {
    int32_t offset;
    if (!JournalEntryAt(index, data.size(), p, &entry.code, &offset)) {
      ++p;
      continue;
    }
    entry.position = p;
    p += kJournalEntrySize;
    PrefetchJournalData(index, data, p + kJournalPrefetchEntries * kJournalEntrySize);
    if (!ReadJournalTime(data, static_cast<size_t>(offset), &entry.time)) continue;
    entry.record = static_cast<size_t>(offset) + kJournalTimeSize;
    visit(static_cast<const JournalEntry&>(entry));
  }
}

}  // namespace gate
