#pragma once

// One record of the station's day journal and its decoding.
//
// The data file ".fp8" holds, at the offset an index entry gives, three time
// bytes and then the record of the entry's event code. The system decodes 18
// event codes; their fields lie at fixed offsets from the start of the record
// (after the time bytes), listed once in the layout table below, which the
// decoder and the journal writer of the tests and the station simulator share.
// Texts are Windows-1251 bytes. Pure functions; callable from any thread.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "common/bytes.h"

namespace gate {

// How a record carries its user or zone number.
enum class JournalUserField : uint8_t { kNone, kByte, kU16 };

// Which text the decoder appends after the name.
enum class JournalExtraText : uint8_t { kNone, kZones, kLoops, kStates, kRadio };

// Bytes a record's source takes: a short string of at most 4 characters.
inline constexpr size_t kJournalSourceSlot = 5;

// Where the fields of one event code's record lie, as offsets from the start
// of the record.
struct JournalRecordLayout {
  uint16_t code;
  uint8_t object;      // int32
  uint8_t class_code;  // uint16
  uint8_t source;      // short-string slot of kJournalSourceSlot bytes
  JournalUserField user_field;
  uint8_t user;
  uint8_t name;        // int32 offset into the name pool; negative: no text
  uint8_t flags;       // the byte the filter tests
  JournalExtraText extra;
  // One past the last byte the decoder may read, extra texts included: a
  // record shorter than this (cut by the end of the data file) is dropped.
  uint8_t length;
};

namespace journal_internal {
// The layouts, and for every code 1 + its place among them (0: none). The
// walk looks a code up for every entry of the day, so this is a table.
extern const std::array<JournalRecordLayout, 18> kLayouts;
extern const std::array<uint8_t, 65536> kLayoutOfCode;
}  // namespace journal_internal

// The 18 decoded codes, in ascending order.
inline std::span<const JournalRecordLayout> JournalRecordLayouts() {
  return journal_internal::kLayouts;
}
// The layout of `code`, or nullptr for a code the system does not decode.
inline const JournalRecordLayout* FindJournalRecordLayout(uint16_t code) {
  const uint8_t slot = journal_internal::kLayoutOfCode[code];
  return slot == 0 ? nullptr : &journal_internal::kLayouts[slot - 1];
}

// Record bytes that the extra texts read.
inline constexpr uint8_t kZoneModeByte = 14;    // 264: 0x08 on, 0x04 off, 0x02 two banks
inline constexpr uint8_t kZonesHighByte = 15;   // 264: zones 9 to 16
inline constexpr uint8_t kZonesLowByte = 16;    // 264: zones 1 to 8
inline constexpr uint8_t kLoopsByte = 20;       // 281: loops 1 to 6
inline constexpr uint8_t kStatesFirstByte = 29; // 289: then byte 30
inline constexpr uint8_t kRadioFlagsByte = 27;  // 1280: partitions and alarms
inline constexpr uint8_t kRadioTypeByte = 28;   // 1280: device type in bits 0-4

// A decoded record. Every field starts empty or 0 and is set only where the
// code's layout has it.
struct JournalRecord {
  int32_t object = 0;
  int32_t class_code = 0;
  std::string source;  // at most 4 characters
  int32_t user = 0;    // user or zone number
  std::string text;    // the name from the pool, then the code's extra text
  uint8_t flags = 0;
};

enum class JournalDecodeStatus {
  kOk,
  kRecordCut,        // the data file ends inside the record
  kNameOutsidePool,  // the name's offset or its length byte runs past the pool
};

// Decodes the record of `code`. `record` runs from the start of the record to
// the end of the data file; `names` is the whole name pool. A code outside the
// table decodes to an all-empty record. On failure `out` is left unspecified.
JournalDecodeStatus DecodeJournalRecord(uint16_t code, ByteSpan record, ByteSpan names,
                                        JournalRecord* out);

// DecodeJournalRecord in two steps, for a reader that drops most records
// after reading their fields: every field but the text, and where the name
// lies in the pool; then, for a record kept, the text (the record decoded
// with status kOk).
JournalDecodeStatus DecodeJournalRecordFields(uint16_t code, ByteSpan record, ByteSpan names,
                                              JournalRecord* out, ByteSpan* name);
void AppendJournalRecordText(uint16_t code, ByteSpan record, ByteSpan name, JournalRecord* out);

// Only the object number, as DecodeJournalRecord would give it (0 for a code
// outside the table); false when the data file ends before the object field.
// This is how a walk tells one object's records from the rest cheaply.
inline bool ReadJournalObject(uint16_t code, ByteSpan record, int32_t* object) {
  const JournalRecordLayout* l = FindJournalRecordLayout(code);
  if (l == nullptr) {
    *object = 0;
    return true;
  }
  if (record.size() < static_cast<size_t>(l->object) + 4) return false;
  std::memcpy(object, record.data() + l->object, sizeof *object);
  return true;
}

}  // namespace gate
