#pragma once

// The station's side of a database, as the message server keeps it: a named
// table with its field descriptors (id, name, type code, Size, Subsize) and
// its records. It knows nothing of byte images; station_images.h turns a
// table into the full-table image that the message server sends.
//
// Fields are addressed by their 1-based number (the position of their
// descriptor), records by their 0-based index (physical record number minus
// one, as in a record update image). Values are stored by column in the form
// that suits the field's type code:
//   integers   1, 3, 4, 5, 8, 10, 12, 13, 14, 18, 19, 20, 21, 25, and the
//              per-record codes of the dictionary types 15 and 16
//   reals      6, 7, 9 (a date-time is days since 30 December 1899)
//   texts      2, 24 (Windows-1251 bytes); a type 24 field also keeps the
//              station's heap of short strings and each record's offset in it,
//              new texts appended at its end, as record updates carry them
//   blobs      11, 22 (exactly Size bytes per record)
//   text lists 23 (exactly Size texts per record)
// A setter keeps what the type can carry (a type 3 value keeps its low byte,
// a type 1 value its low 32 bits as a signed number), so a value reads back
// as the table engine will read it from the image. Texts are not cut to their
// slot here; the image writer cuts them.
//
// A table owns its values. Not thread-safe: whoever serves it from several
// threads guards it with a lock of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "tables/field_type.h"
#include "tables/image_format.h"

namespace gate {

// How a type code's values are kept.
enum class ValueKind { Integer, Real, Text, Blob, TextList, Dictionary, None };
ValueKind ValueKindOf(uint8_t type);

// One field descriptor (id, name of at most 15 characters, type code, Size,
// Subsize), as the table engine describes fields.
using StationField = FieldDescriptor;

// One entry of the dictionary of a type 15 or 16 field.
struct DictionaryEntry {
  uint32_t code = 0;
  std::string text;
};

class StationTable {
 public:
  // `name` is an identifier of at most 8 characters.
  StationTable(std::string name, std::vector<StationField> fields);
  StationTable(StationTable&&) noexcept;
  StationTable& operator=(StationTable&&) noexcept;
  ~StationTable();

  const std::string& name() const { return name_; }
  const std::vector<StationField>& fields() const { return fields_; }
  int field_count() const { return static_cast<int>(fields_.size()); }
  // Field `number`, 1 to field_count().
  const StationField& field(int number) const;
  // The number of the first field of that name (exact match); 0 when absent.
  int FieldNumber(std::string_view name) const;

  int32_t record_count() const { return record_count_; }
  void Reserve(int32_t records);
  // Appends a record whose values are all 0, empty or zero bytes; returns its index.
  int32_t AppendRecord();

  // Reads; the field must be of the kind the read names. Dictionary fields
  // read their code with Integer and the dictionary text of it with Text.
  int64_t Integer(int field, int32_t index) const;
  double Real(int field, int32_t index) const;
  const std::string& Text(int field, int32_t index) const;
  ByteSpan Blob(int field, int32_t index) const;
  std::vector<std::string> TextList(int field, int32_t index) const;
  // The "n_abs" key (field 1) of a record, and the first record with a key.
  int32_t Key(int32_t index) const { return static_cast<int32_t>(Integer(1, index)); }
  // -1 when no record has the key.
  int32_t FindKey(int32_t key) const;

  void SetInteger(int field, int32_t index, int64_t value);
  void SetReal(int field, int32_t index, double value);
  // For a dictionary field: the code of the entry with this text, a new entry
  // (next free code) when there is none, and code 0 for an empty text.
  void SetText(int field, int32_t index, std::string_view text);
  // Exactly Size bytes are kept: a shorter value is padded with zeros.
  void SetBlob(int field, int32_t index, ByteSpan value);
  // Exactly Size texts are kept: missing ones are empty.
  void SetTextList(int field, int32_t index, const std::vector<std::string>& texts);

  // The heap of a type 24 field (a zero byte, then the short strings of the
  // texts in the order they were set) and the offset of a record's text in it
  // (0 for an empty text). A text is cut to 255 characters.
  const Bytes& Heap(int field) const;
  int32_t HeapOffset(int field, int32_t index) const;

  // Dictionary of a type 15 or 16 field, in dictionary order.
  const std::vector<DictionaryEntry>& Dictionary(int field) const;
  // Adds (code, text), or replaces the text of an entry with that code.
  // Code 0 means "no value" and never enters the dictionary.
  void SetDictionaryEntry(int field, uint32_t code, std::string_view text);

 private:
  struct Column;

  Column& column(int field);
  const Column& column(int field) const;

  std::string name_;
  std::vector<StationField> fields_;
  std::vector<std::unique_ptr<Column>> columns_;
  int32_t record_count_ = 0;
};

// A station: its tables in the order the message server lists them.
struct Station {
  std::vector<StationTable> tables;

  StationTable* Find(std::string_view name);
  const StationTable* Find(std::string_view name) const;
};

}  // namespace gate
