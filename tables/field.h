#pragma once

// `FieldGFB`: one field of a table (`TGFBaseC`), with its column of values
// (`Stru_Data`), its pending value and its filter condition.
//
// Reads refer to the owning table's access record, which the table's field
// lookups set (tables/table.h); a read uses the pending value only where the
// type rules say so, and only while the table is editing. Pending writes act
// only while the table is editing; they never touch the column: `Post` sends
// them to the message server, whose record update brings them back.
//
// A field belongs to its table and dies with it (and with `Clear`). The
// table's "none" field stands for every lookup that finds nothing: its reads
// give 0, false, an empty text or no bytes, and its writes do nothing.
// Not thread-safe: the caller holds the service's table lock for a lookup and
// the reads and writes that follow it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "platform/date_time.h"
#include "tables/columns.h"
#include "tables/field_type.h"
#include "tables/image_format.h"

namespace gate {

class TGFBaseC;

// The columns of one field, one per storage kind; a field uses the ones its
// type code calls for (tables/field_type.h) and leaves the others empty.
struct Stru_Data {
  Column<int32_t> integers;    // 1, 10, 12, 14, 19, 21; heap offsets of 24
  TextColumn texts;            // 2; dictionary texts of 15 and 16
  Column<uint8_t> bytes;       // 3; record codes of 16
  Column<uint8_t> booleans;    // 4 (the byte as it came)
  Column<uint16_t> words;      // 5; record codes of 15; dictionary codes of 16
  Column<float> singles;       // 6
  Column<double> doubles;      // 7
  Column<uint32_t> cardinals;  // 8, 25; dictionary codes of 15
  Column<double> date_times;   // 9
  BlobColumn blobs;            // 11, 22
  Column<int64_t> int64s;      // 13, 20
  Column<uint8_t> chars;       // 18
  TextColumn text_lists;       // 23: Size entries per record, record by record
  Bytes heap;                  // 24: short strings at the record offsets
  CodeHistogram histogram;     // 15, 16: records per code
};

// A change made while editing, waiting for `Post`; one slot per storage kind.
struct PendingValue {
  bool changed = false;
  int32_t integer = 0;
  std::string text;            // at most 255 characters
  uint8_t byte = 0;            // also the code of a 16 field
  bool boolean = false;
  uint16_t word = 0;           // also the code of a 15 field
  float single = 0;
  double dbl = 0;
  uint32_t cardinal = 0;
  double date = 0;             // whole days
  double time = 0;             // fraction of a day
  Bytes blob;
  int64_t int64 = 0;
  uint8_t character = 0;
  std::vector<std::string> list;
};

// A filter condition of the view rebuild (tables/view.cc). Only fields of
// types 1, 2 and 3 are filtered.
struct FilterCondition {
  enum Operator : uint8_t { kEqual = 0, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual };
  enum TextMatch : uint8_t { kContains = 0, kEndsWith, kBeginsWith, kEquals };
  bool active = false;
  uint8_t oper = kEqual;
  uint8_t match = kContains;
  std::string text;            // lower case (Windows-1251)
  int32_t integer = 0;
  uint8_t byte = 0;
};

class FieldGFB {
 public:
  FieldGFB(TGFBaseC* table, const FieldDescriptor& d);
  FieldGFB(const FieldGFB&) = delete;
  FieldGFB& operator=(const FieldGFB&) = delete;

  TGFBaseC* table() const { return table_; }
  int32_t id() const { return id_; }
  const std::string& name() const { return name_; }
  uint8_t type() const { return type_; }
  int32_t size() const { return size_; }
  int32_t subsize() const { return subsize_; }
  Storage storage() const { return storage_; }
  // True for the table's stand-in for a field that a lookup did not find.
  bool IsNone() const { return none_; }
  // Entries in the field's column (records it has values for).
  size_t ColumnLength() const { return length_; }

  // Value reads of the access record (conversion rules of the system).
  int32_t AsInteger();
  int64_t AsInt64();
  bool AsBoolean();
  DateTime AsDateTime();
  float AsFloat();
  Bytes AsBytes();
  std::optional<int32_t> AsRaw();
  // Windows-1251; "Запись не найдена" when there is no access record.
  std::string AsString();

  // AsInteger of a heap text (24) and AsFloat of a text (2) that is not a
  // number are conversion failures: the Try forms answer false (and 0); the
  // plain forms answer 0 and record the failure in the table
  // (TGFBaseC::ConversionFailed), which the caller checks.
  bool TryAsInteger(int32_t* out);
  bool TryAsFloat(float* out);

  // Pending writes (only while the table is editing).
  void SetInteger(int32_t v);
  void SetInt64(int64_t v);
  void SetBoolean(bool b);
  void SetDateTime(DateTime t);
  void SetString(std::string_view s);
  void SetBytes(ByteSpan bytes);

  // Sets the filter text and makes the condition active exactly when the
  // text is not empty.
  void SetFilterText(std::string_view s);
  FilterCondition& filter() { return filter_; }
  const FilterCondition& filter() const { return filter_; }

  bool changed() const { return pending_.changed; }
  const PendingValue& pending() const { return pending_; }

  // The columns, for loading and for direct inspection.
  const Stru_Data& data() const { return data_; }
  // Records whose code is `code` (types 15, 16).
  uint32_t HistogramCount(uint32_t code) const { return data_.histogram.Count(code); }
  // The dictionary entry count and entry k (types 15, 16).
  size_t DictionarySize() const;
  uint32_t DictionaryCode(size_t k) const;
  std::string_view DictionaryText(size_t k) const { return data_.texts.Get(k); }

  // The descriptor this field was made from.
  FieldDescriptor Descriptor() const;

  size_t MemoryBytes() const;

 private:
  friend class TGFBaseC;

  // The none field of a table.
  struct NoneTag {};
  FieldGFB(TGFBaseC* table, NoneTag);

  int32_t Record() const;           // the table's access record
  bool UsePending();                // changed and editing; clears a stale flag
  bool Writable() const;            // the table is editing and this is a field
  DateTime PendingDateTime() const { return pending_.date + pending_.time; }
  // AsString of physical record r, without touching the access record.
  std::string StringAtRecord(int32_t r) const;
  // The pending value in the form of a change image.
  FieldValue PendingImageValue() const;

  // The stored value at 0-based index i, by storage; defaults beyond the end.
  std::string_view TextAt(size_t i) const;
  std::string_view HeapTextAt(size_t i) const;
  uint32_t CodeAt(size_t i) const;
  std::string_view DictionaryTextOf(uint32_t code) const;
  int64_t IntegerAt(size_t i) const;  // integer-like storages as 64-bit

  // Column maintenance for loading (tables/images.cc).
  void ResetColumns();
  void GrowColumns(size_t n);       // extends every column to n entries
  size_t BytesPerRecord() const;    // memory one more record costs
  void StoreValue(size_t i, const FieldValue& v);
  void AddDictionaryEntry(uint32_t code, std::string_view text);

  TGFBaseC* table_;
  int32_t id_ = 0;
  std::string name_;
  uint8_t type_ = 0;
  int32_t size_ = 0;
  int32_t subsize_ = 0;
  Storage storage_ = Storage::kNone;
  bool none_ = false;
  size_t length_ = 0;
  Stru_Data data_;
  PendingValue pending_;
  FilterCondition filter_;
};

}  // namespace gate
