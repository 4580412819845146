/*
 * Keeps a station table in memory column by column: each field gets a Column whose vectors hold
 * one slot, or a fixed number of slots, per record, chosen by the value kind its type maps to.
 * AppendRecord grows every column at once with zeroed values; the typed getters and setters then
 * address a value by 1-based field number and 0-based record index, so a record must be appended
 * before it is set. Setters narrow values to what the field's type can carry, intern texts per
 * column and give dictionary texts small codes. Station::Find looks up a table by name.
 */
#include "tools/station_data/station_table.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <unordered_map>

namespace gate {

// Maps a field type through its storage to the kind of column that holds it; storage kNone yields
// ValueKind::None, whose column keeps no values.
ValueKind ValueKindOf(uint8_t type) {
  switch (StorageOf(type)) {
    case Storage::kInt32: case Storage::kByte: case Storage::kBoolean: case Storage::kWord:
    case Storage::kCardinal: case Storage::kInt64: case Storage::kChar:
      return ValueKind::Integer;
    case Storage::kSingle: case Storage::kDouble: case Storage::kDateTime:
      return ValueKind::Real;
    case Storage::kText: case Storage::kHeap:
      return ValueKind::Text;
    case Storage::kBlob:
      return ValueKind::Blob;
    case Storage::kTextList:
      return ValueKind::TextList;
    case Storage::kDictWord: case Storage::kDictByte:
      return ValueKind::Dictionary;
    case Storage::kNone:
      break;
  }
  return ValueKind::None;
}

namespace {

// What a value of the type can carry, as the image will carry it.
int64_t Normalize(uint8_t type, int64_t v) {
  // Chooses by raw type number and truncates to that width: -1 in type 3 becomes 255, 70000 in
  // type 5 becomes 4464, and the default keeps the low 32 bits sign-extended, so 0xFFFFFFFF
  // becomes -1; types 13 and 20 keep all 64 bits.
  switch (type) {
    case 3: case 4: case 18: case 16:
      return static_cast<uint8_t>(v);
    case 5: case 15:
      return static_cast<uint16_t>(v);
    case 8: case 25:
      return static_cast<uint32_t>(v);
    case 13: case 20:
      return v;
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(v));
  }
}

// Texts of one column, each distinct text kept once: most columns of a large
// station repeat a handful of values, and a 4-byte id per record is far
// smaller than a string per record. Id 0 is the empty text.
class TextPool {
 public:
  // Interning the empty text first gives it id 0, so the zero ids that Grow writes read back as
  // empty.
  TextPool() { Intern(""); }

  uint32_t Intern(std::string_view text) {
    auto it = ids_.find(text);
    if (it != ids_.end()) return it->second;
    // A new text's id is its index in texts_, so Get is a direct index.
    const auto id = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(text);
    ids_.emplace(texts_.back(), id);  // deque elements never move
    return id;
  }
  const std::string& Get(uint32_t id) const { return texts_[id]; }

 private:
  std::deque<std::string> texts_;
  // The keys view strings owned by texts_, which only grows, so the views stay valid for the
  // pool's lifetime.
  std::unordered_map<std::string_view, uint32_t> ids_;
};

// A static empty string lets Text return a reference for dictionary code 0 or an unknown code
// without a temporary.
const std::string& EmptyText() {
  static const std::string kEmpty;
  return kEmpty;
}

}  // namespace

struct StationTable::Column {
  StationField field;
  ValueKind kind = ValueKind::None;
  size_t width = 0;  // blob bytes or texts per record
  // Set only for kHeapText fields; such a column keeps text ids like any text column and its heap
  // offsets in integers.
  bool heap_text = false;

  std::vector<int64_t> integers;  // also dictionary codes and heap offsets
  std::vector<double> reals;
  std::vector<uint32_t> text_ids;  // width ids per record for text lists
  Bytes blobs;                     // width bytes per record
  TextPool pool;
  // The heap starts with one zero byte, so offset 0 never names a stored text and serves as the
  // offset of an empty one.
  Bytes heap = Bytes(1, 0);
  // Code and text pairs in insertion order, searched linearly; code 0 is never stored and stands
  // for an empty value.
  std::vector<DictionaryEntry> dictionary;

  // Resizes to exactly count records and zeroes new slots: integer 0, real 0.0, text id 0 (empty),
  // heap offset 0, zero blob bytes; list and blob columns take width slots per record.
  void Grow(int32_t count) {
    switch (kind) {
      case ValueKind::Integer:
      case ValueKind::Dictionary:
        integers.resize(count, 0);
        break;
      case ValueKind::Real:
        reals.resize(count, 0.0);
        break;
      case ValueKind::Text:
        text_ids.resize(count, 0);
        if (heap_text) integers.resize(count, 0);
        break;
      case ValueKind::TextList:
        text_ids.resize(static_cast<size_t>(count) * width, 0);
        break;
      case ValueKind::Blob:
        blobs.resize(static_cast<size_t>(count) * width, 0);
        break;
      case ValueKind::None:
        break;
    }
  }
  // Only reserves capacity; record_count_ and the stored values stay unchanged.
  void Reserve(int32_t count) {
    switch (kind) {
      case ValueKind::Integer:
      case ValueKind::Dictionary:
        integers.reserve(count);
        break;
      case ValueKind::Real:
        reals.reserve(count);
        break;
      case ValueKind::Text:
        text_ids.reserve(count);
        if (heap_text) integers.reserve(count);
        break;
      case ValueKind::TextList:
        text_ids.reserve(static_cast<size_t>(count) * width);
        break;
      case ValueKind::Blob:
        blobs.reserve(static_cast<size_t>(count) * width);
        break;
      case ValueKind::None:
        break;
    }
  }
};

StationTable::StationTable(std::string name, std::vector<StationField> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {
  columns_.reserve(fields_.size());
  for (const StationField& f : fields_) {
    auto c = std::make_unique<Column>();
    c->field = f;
    c->kind = ValueKindOf(f.type);
    c->heap_text = f.type == field_type::kHeapText;
    // Width matters only for blob and text-list columns; a negative size becomes 0, giving no
    // slots per record.
    if (c->kind == ValueKind::Blob || c->kind == ValueKind::TextList) {
      c->width = static_cast<size_t>(std::max(f.size, 0));
    }
    columns_.push_back(std::move(c));
  }
}

// Columns are held through unique_ptr, so a move transfers the pointers; the defaulted members are
// defined here, where Column is complete.
StationTable::StationTable(StationTable&&) noexcept = default;
StationTable& StationTable::operator=(StationTable&&) noexcept = default;
StationTable::~StationTable() = default;

const StationField& StationTable::field(int number) const {
  // Field numbers are 1-based like descriptor ids; here the range is checked only by assert.
  assert(number >= 1 && number <= field_count());
  return fields_[number - 1];
}

// Returns the first field with the name, or 0, which no valid field number uses.
int StationTable::FieldNumber(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

StationTable::Column& StationTable::column(int field) {
  assert(field >= 1 && field <= field_count());
  return *columns_[field - 1];
}
const StationTable::Column& StationTable::column(int field) const {
  assert(field >= 1 && field <= field_count());
  return *columns_[field - 1];
}

void StationTable::Reserve(int32_t records) {
  for (auto& c : columns_) c->Reserve(records);
}

// The new index is the old count, and every column grows together, so each column holds
// record_count_ records after the call.
int32_t StationTable::AppendRecord() {
  const int32_t index = record_count_++;
  for (auto& c : columns_) c->Grow(record_count_);
  return index;
}

int64_t StationTable::Integer(int field, int32_t index) const {
  const Column& c = column(field);
  assert(c.kind == ValueKind::Integer || c.kind == ValueKind::Dictionary);
  assert(index >= 0 && index < record_count_);
  return c.integers[index];
}

double StationTable::Real(int field, int32_t index) const {
  const Column& c = column(field);
  assert(c.kind == ValueKind::Real);
  assert(index >= 0 && index < record_count_);
  return c.reals[index];
}

const std::string& StationTable::Text(int field, int32_t index) const {
  const Column& c = column(field);
  assert(index >= 0 && index < record_count_);
  // A dictionary column stores codes; the text is found by linear search, and code 0 and a code
  // with no entry both read as empty.
  if (c.kind == ValueKind::Dictionary) {
    const auto code = static_cast<uint32_t>(c.integers[index]);
    if (code == 0) return EmptyText();
    for (const DictionaryEntry& e : c.dictionary) {
      if (e.code == code) return e.text;
    }
    return EmptyText();
  }
  assert(c.kind == ValueKind::Text);
  return c.pool.Get(c.text_ids[index]);
}

ByteSpan StationTable::Blob(int field, int32_t index) const {
  const Column& c = column(field);
  assert(c.kind == ValueKind::Blob);
  assert(index >= 0 && index < record_count_);
  // The span views the column's vector, which a later AppendRecord or Reserve may reallocate, so
  // it must not be kept across them.
  return ByteSpan(c.blobs).subspan(static_cast<size_t>(index) * c.width, c.width);
}

std::vector<std::string> StationTable::TextList(int field, int32_t index) const {
  const Column& c = column(field);
  assert(c.kind == ValueKind::TextList);
  assert(index >= 0 && index < record_count_);
  std::vector<std::string> out;
  // Returns width texts every time; unused slots come back as empty strings.
  out.reserve(c.width);
  for (size_t k = 0; k < c.width; ++k) {
    out.push_back(c.pool.Get(c.text_ids[static_cast<size_t>(index) * c.width + k]));
  }
  return out;
}

// Scans field 1 and returns the first index holding the key, or -1 when none does or the table has
// no fields or records.
int32_t StationTable::FindKey(int32_t key) const {
  if (fields_.empty() || record_count_ == 0) return -1;
  const Column& c = column(1);
  for (int32_t i = 0; i < record_count_; ++i) {
    if (c.integers[i] == key) return i;
  }
  return -1;
}

void StationTable::SetInteger(int field, int32_t index, int64_t value) {
  Column& c = column(field);
  assert(c.kind == ValueKind::Integer || c.kind == ValueKind::Dictionary);
  assert(index >= 0 && index < record_count_);
  // Normalize narrows the value first, so reading it back can differ from what was set.
  c.integers[index] = Normalize(c.field.type, value);
}

void StationTable::SetReal(int field, int32_t index, double value) {
  Column& c = column(field);
  assert(c.kind == ValueKind::Real);
  assert(index >= 0 && index < record_count_);
  // A single keeps single precision, as the image does.
  c.reals[index] = c.field.type == field_type::kSingle ? static_cast<float>(value) : value;
}

void StationTable::SetText(int field, int32_t index, std::string_view text) {
  Column& c = column(field);
  assert(index >= 0 && index < record_count_);
  if (c.kind == ValueKind::Dictionary) {
    // Empty text stores code 0 and leaves the dictionary alone. A text already present reuses its
    // code; a new one gets one more than the highest code, so with codes 1, 2 and 5 it gets 6.
    // highest covers every entry exactly when no entry matched, the only case where it is used.
    uint32_t code = 0;
    if (!text.empty()) {
      uint32_t highest = 0;
      for (const DictionaryEntry& e : c.dictionary) {
        if (e.text == text) {
          code = e.code;
          break;
        }
        highest = std::max(highest, e.code);
      }
      if (code == 0) {
        code = highest + 1;
        // The bound is 255 for a byte dictionary and 65535 for a word dictionary.
        assert(code <= (c.field.type == field_type::kDictByte ? 0xFFu : 0xFFFFu));
        c.dictionary.push_back({code, std::string(text)});
      }
    }
    c.integers[index] = code;
    return;
  }
  assert(c.kind == ValueKind::Text);
  if (c.heap_text) {
    // A heap entry carries a one-byte length, so the text is cut to 255 bytes first; the pool
    // interns the cut text too.
    text = text.substr(0, 255);
    if (text.empty()) {
      c.integers[index] = 0;
    } else {
      // Each entry is a length byte then the bytes, at the heap size before the append: in a fresh
      // heap [0], "abc" gets offset 1 and the next text offset 5. Unlike the pool, a repeated text
      // is appended again.
      c.integers[index] = static_cast<int64_t>(c.heap.size());
      c.heap.push_back(static_cast<uint8_t>(text.size()));
      c.heap.insert(c.heap.end(), text.begin(), text.end());
    }
  }
  c.text_ids[index] = c.pool.Intern(text);
}

const Bytes& StationTable::Heap(int field) const {
  const Column& c = column(field);
  assert(c.heap_text);
  return c.heap;
}

int32_t StationTable::HeapOffset(int field, int32_t index) const {
  const Column& c = column(field);
  assert(c.heap_text);
  assert(index >= 0 && index < record_count_);
  return static_cast<int32_t>(c.integers[index]);
}

void StationTable::SetBlob(int field, int32_t index, ByteSpan value) {
  Column& c = column(field);
  assert(c.kind == ValueKind::Blob);
  assert(index >= 0 && index < record_count_);
  // Copies at most width bytes and zero-fills the rest: a 2-byte value in a 4-byte column leaves
  // bytes 2 and 3 zero, and a longer value is cut to width.
  auto dst = c.blobs.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(index) * c.width);
  const size_t n = std::min(value.size(), c.width);
  std::copy_n(value.begin(), n, dst);
  std::fill(dst + static_cast<ptrdiff_t>(n), dst + static_cast<ptrdiff_t>(c.width), 0);
}

void StationTable::SetTextList(int field, int32_t index, const std::vector<std::string>& texts) {
  Column& c = column(field);
  assert(c.kind == ValueKind::TextList);
  assert(index >= 0 && index < record_count_);
  // Writes exactly width ids: texts beyond width are dropped and missing ones get id 0, the empty
  // text.
  for (size_t k = 0; k < c.width; ++k) {
    c.text_ids[static_cast<size_t>(index) * c.width + k] =
        k < texts.size() ? c.pool.Intern(texts[k]) : 0;
  }
}

const std::vector<DictionaryEntry>& StationTable::Dictionary(int field) const {
  const Column& c = column(field);
  assert(c.kind == ValueKind::Dictionary);
  return c.dictionary;
}

void StationTable::SetDictionaryEntry(int field, uint32_t code, std::string_view text) {
  Column& c = column(field);
  assert(c.kind == ValueKind::Dictionary);
  // Code 0 means an empty value, so it is ignored. A known code has its text replaced and an
  // unknown code is appended, which can leave two codes with one text; SetText then reuses the
  // first such entry.
  if (code == 0) return;
  for (DictionaryEntry& e : c.dictionary) {
    if (e.code == code) {
      e.text = std::string(text);
      return;
    }
  }
  c.dictionary.push_back({code, std::string(text)});
}

// Linear search over tables; returns the first table with the name, or nullptr.
StationTable* Station::Find(std::string_view name) {
  for (StationTable& t : tables) {
    if (t.name() == name) return &t;
  }
  return nullptr;
}

const StationTable* Station::Find(std::string_view name) const {
  for (const StationTable& t : tables) {
    if (t.name() == name) return &t;
  }
  return nullptr;
}

}  // namespace gate
