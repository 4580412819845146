#pragma once

// Builds the three files of a day journal (".fm8" name pool, ".fp8" data,
// ".fz8" index) from a list of events, with the record layouts the decoder
// reads (gatesvc/journal/journal_record.h). The tests, the benchmarks and the
// station simulator all build their journals here; the simulator also appends
// live events to a journal it has already sent and streams the new tails.
//
// Raw appenders let tests damage a journal on purpose (an entry pointing past
// the data, stray bytes in the index). Not thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/journal/journal_walk.h"

namespace gate {

// One event as the station writes it. Texts are Windows-1251 bytes.
struct JournalWriterEvent {
  uint16_t code = 259;
  JournalTime time;  // written as given, so out-of-range values can be tested
  int32_t object = 0;
  uint16_t class_code = 0;
  std::string source;  // cut to 4 characters
  int32_t user = 0;    // user or zone number: a byte or a uint16 as the code has it
  std::string name;    // stored in the name pool; empty: the record has no text
  uint8_t flags = 0x20;
  // Further record bytes by offset from the start of the record, written
  // last: the bytes the extra texts read (zones, loops, states, radio), or
  // anything a test wants to plant.
  std::vector<std::pair<uint8_t, uint8_t>> bytes;
  // Written instead of the pool offset of `name` when set.
  std::optional<int32_t> name_offset;
  // The record is at least this long (codes outside the table have no
  // layout and are as long as this and `bytes` make them).
  uint8_t min_length = 0;
};

// The record bytes of `event` (without the time bytes); `name_offset` is the
// pool offset written into the name field.
Bytes EncodeJournalRecord(const JournalWriterEvent& event, int32_t name_offset);

class JournalWriter {
 public:
  static constexpr size_t kIndexHeaderSize = 5;

  // An empty journal: the index holds only its header.
  JournalWriter();

  // Appends the event's name to the pool (each distinct name once), its time
  // and record to the data file and its entry to the index; returns the
  // position of the entry's 0xFF marker.
  size_t Add(const JournalWriterEvent& event);
  void AddAll(const std::vector<JournalWriterEvent>& events);

  // Raw pieces.
  size_t AddName(std::string_view name);          // pool offset of the short string
  size_t AddEntry(uint16_t code, int32_t offset); // position of the entry
  void AppendIndexBytes(ByteSpan bytes) { index_.insert(index_.end(), bytes.begin(), bytes.end()); }
  void AppendDataBytes(ByteSpan bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  void AppendNameBytes(ByteSpan bytes) { names_.insert(names_.end(), bytes.begin(), bytes.end()); }

  const Bytes& names() const { return names_; }
  const Bytes& data() const { return data_; }
  const Bytes& index() const { return index_; }
  JournalFiles files() const { return {names_, data_, index_}; }

  // A copy of the three files as the service holds them.
  std::shared_ptr<const DayFilesSnapshot> Snapshot(std::string base_name = "dv8_20080315") const;

 private:
  Bytes names_;
  Bytes data_;
  Bytes index_;
  std::unordered_map<std::string, size_t> name_offsets_;
};

}  // namespace gate
