/*
 * Turns a StationTable into the byte images written by the table engine's writers, and applies
 * change images back to a station. ColumnOf gathers one field's whole column for the full-table
 * writer. ValueOf gathers one record's value for the record update writer. StoreValue sends a
 * decoded change value to the setter for its field's kind. ApplyChangeImage finds the table the
 * image names, decodes the change against that table's descriptors, picks or appends the record,
 * stores the entries and stamps "r_dt". It then builds the reply from the table's new state rather
 * than from the image.
 */
#include "tools/station_data/station_table_images.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "common/short_string.h"
#include "tables/change_images.h"
#include "tables/station_images.h"
#include "tools/station_data/station_schema.h"

namespace gate {
namespace {

// Dictionary fields fill integers with each record's code, as integer fields do, and also copy the
// dictionary. A type 24 field fills heap and integers with the heap and each record's offset
// instead of texts. A kind with no values leaves every part empty.
ColumnValues ColumnOf(const StationTable& t, int f) {
  const StationField& d = t.field(f);
  const int32_t n = t.record_count();
  ColumnValues cv;
  switch (ValueKindOf(d.type)) {
    case ValueKind::Integer:
    case ValueKind::Dictionary:
      cv.integers.reserve(n);
      for (int32_t i = 0; i < n; ++i) cv.integers.push_back(t.Integer(f, i));
      if (ValueKindOf(d.type) == ValueKind::Dictionary) {
        for (const DictionaryEntry& e : t.Dictionary(f)) cv.dictionary.emplace_back(e.code, e.text);
      }
      break;
    case ValueKind::Real:
      cv.numbers.reserve(n);
      for (int32_t i = 0; i < n; ++i) cv.numbers.push_back(t.Real(f, i));
      break;
    case ValueKind::Text:
      if (d.type == field_type::kHeapText) {
        cv.heap = t.Heap(f);
        cv.integers.reserve(n);
        for (int32_t i = 0; i < n; ++i) cv.integers.push_back(t.HeapOffset(f, i));
      } else {
        cv.texts.reserve(n);
        for (int32_t i = 0; i < n; ++i) cv.texts.push_back(t.Text(f, i));
      }
      break;
    case ValueKind::Blob:
      cv.blobs.reserve(n);
      for (int32_t i = 0; i < n; ++i) {
        const ByteSpan b = t.Blob(f, i);
        cv.blobs.emplace_back(b.begin(), b.end());
      }
      break;
    case ValueKind::TextList:
      cv.lists.reserve(n);
      for (int32_t i = 0; i < n; ++i) cv.lists.push_back(t.TextList(f, i));
      break;
    case ValueKind::None:
      break;
  }
  return cv;
}

// A dictionary value carries both its code and its text. A heap text also carries the heap's
// current length and the record's offset in it.
FieldValue ValueOf(const StationTable& t, int f, int32_t i) {
  const StationField& d = t.field(f);
  FieldValue v;
  switch (ValueKindOf(d.type)) {
    case ValueKind::Integer:
      v.integer = t.Integer(f, i);
      break;
    case ValueKind::Dictionary:
      v.integer = t.Integer(f, i);
      v.text = t.Text(f, i);
      break;
    case ValueKind::Real:
      v.number = t.Real(f, i);
      break;
    case ValueKind::Text:
      v.text = t.Text(f, i);
      if (d.type == field_type::kHeapText) {
        v.heap_length = static_cast<int32_t>(t.Heap(f).size());
        v.heap_offset = t.HeapOffset(f, i);
      }
      break;
    case ValueKind::Blob: {
      const ByteSpan b = t.Blob(f, i);
      v.blob.assign(b.begin(), b.end());
      break;
    }
    case ValueKind::TextList:
      v.list = t.TextList(f, i);
      break;
    case ValueKind::None:
      break;
  }
  return v;
}

// Dictionary fields go through SetText, so the code comes from a lookup by text, or from a new
// entry, and v.integer is not used. A type 24 text also goes through SetText, which appends it to
// that field's heap.
void StoreValue(StationTable& t, int f, int32_t i, const FieldValue& v) {
  switch (ValueKindOf(t.field(f).type)) {
    case ValueKind::Integer:
      t.SetInteger(f, i, v.integer);
      break;
    case ValueKind::Real:
      t.SetReal(f, i, v.number);
      break;
    case ValueKind::Text:
    case ValueKind::Dictionary:  // change images carry the dictionary text
      t.SetText(f, i, v.text);
      break;
    case ValueKind::Blob:
      t.SetBlob(f, i, v.blob);
      break;
    case ValueKind::TextList:
      t.SetTextList(f, i, v.list);
      break;
    case ValueKind::None:
      break;
  }
}

}  // namespace

Bytes FullTableImage(const StationTable& table) {
  FullTableImageWriter writer(table.name(), table.record_count(), table.field_count());
  for (int f = 1; f <= table.field_count(); ++f) writer.AddField(table.field(f), ColumnOf(table, f));
  return writer.Take();
}

Bytes RecordUpdateImage(const StationTable& table, int32_t index, const std::vector<int>& fields) {
  RecordUpdateImageWriter writer(table.name(), index, table.record_count());
  // An empty list writes every field. A non-empty list is written in the order given.
  if (fields.empty()) {
    for (int f = 1; f <= table.field_count(); ++f) {
      writer.AddEntry(table.field(f), ValueOf(table, f, index));
    }
  } else {
    for (int f : fields) writer.AddEntry(table.field(f), ValueOf(table, f, index));
  }
  return writer.Take();
}

Bytes DeletionMarkImage(const StationTable& table, int32_t key) {
  return WriteDeletionMark(table.name(), key);
}

StationChange ApplyChangeImage(Station& station, bool existing_record, ByteSpan image,
                               DateTime now) {
  StationChange result;
  // Only the table name is read here, so that the named table's descriptors can drive the full
  // decode below.
  ByteReader header(image);
  if (!ReadShortStringSlot(header, kTableNameSlot, &result.table)) {
    result.status = ImageStatus::Broken(0, "change image shorter than its table name");
    return result;
  }
  StationTable* table = station.Find(result.table);
  if (table == nullptr) {
    result.status = ImageStatus::Broken(0, "no table \"" + result.table + "\" at the station");
    return result;
  }
  ChangeImage change;
  result.status = ReadChangeImage(
      image, existing_record,
      [table](std::string_view name) -> const FieldDescriptor* {
        const int f = table->FieldNumber(name);
        return f == 0 ? nullptr : &table->field(f);
      },
      &change);
  if (!result.status.ok()) return result;

  int32_t index = -1;
  if (existing_record) {
    // An image without a key looks up key 0. A missing record returns an ok status, index -1 and
    // an empty update.
    index = table->FindKey(change.key.value_or(0));
    if (index < 0) return result;  // the record is gone: nothing to change
  } else {
    // The new key is one above the highest field 1 value, scanned before the append: keys 3, 7 and
    // 5 give 8, and an empty table gives 1.
    int64_t highest = 0;
    for (int32_t i = 0; i < table->record_count(); ++i) highest = std::max(highest, table->Integer(1, i));
    index = table->AppendRecord();
    table->SetInteger(common_field::kKey, index, highest + 1);
  }

  std::vector<int> fields;
  for (const auto& [name, value] : change.entries) {
    const int f = table->FieldNumber(name);
    // The record key is the station's to give, not the client's.
    if (f == common_field::kKey) continue;
    StoreValue(*table, f, index, value);
    // A field is listed once even when several entries name it, and the last entry's value is the
    // one kept.
    if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
  }
  const int changed = table->FieldNumber("r_dt");
  if (changed != 0 && table->field(changed).type == field_type::kCardinal) {
    table->SetInteger(changed, index, SecondsSince2000(now));
    if (std::find(fields.begin(), fields.end(), changed) == fields.end()) fields.push_back(changed);
  }
  // This sort puts the entries in field-number order. If an edit leaves the list empty, with only
  // a key entry and no "r_dt", the empty list makes the update carry every field.
  std::sort(fields.begin(), fields.end());
  if (!existing_record) fields.clear();  // a new record travels whole
  result.index = index;
  result.record_update = RecordUpdateImage(*table, index, fields);
  return result;
}

// Builds each table's full image only to measure it, so this costs as much as writing them all.
uint64_t FullTableImagesSize(const Station& station) {
  uint64_t total = 0;
  for (const StationTable& t : station.tables) total += FullTableImage(t).size();
  return total;
}

}  // namespace gate
