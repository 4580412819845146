/*
 * Writes the three images the message server sends (full table, record update, deletion mark) and
 * reads back their fixed headers. A full-table writer emits the table name, record count and field
 * count, then one field descriptor and one column block per AddField call. PutColumnBlock picks
 * the binary layout from the storage class of the field's type and pads records beyond the end of
 * a ColumnValues member with 0 or empty. Blob and text-list columns reuse the value image in
 * change form, while record-update entries use the record-update form. The header readers stop at
 * the first value cut short and report where it broke.
 */
#include "tables/station_images.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "common/short_string.h"
#include "tables/field_type.h"

namespace gate {

namespace {

// Returns a value-initialised T past the end, so a column with fewer values than records is padded
// with 0.
template <class T>
T At(const std::vector<T>& v, size_t i) {
  return i < v.size() ? v[i] : T{};
}

// The view points into `v`, so it is valid only while the vector lives; past the end it is empty.
std::string_view TextAt(const std::vector<std::string>& v, size_t i) {
  return i < v.size() ? std::string_view(v[i]) : std::string_view();
}

// A zero or negative width from a descriptor becomes 0 instead of wrapping to a huge size_t.
size_t Width(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// Layout: n 32-bit offsets, then the 32-bit heap length, then the heap bytes. A supplied heap is
// copied as it is, and `integers` serve as its offsets.
void PutHeap(ByteWriter& out, const ColumnValues& values, size_t n) {
  if (values.heap.has_value()) {
    for (size_t i = 0; i < n; ++i) out.PutI32LE(static_cast<int32_t>(At(values.integers, i)));
    out.PutI32LE(static_cast<int32_t>(values.heap->size()));
    out.PutBytes(*values.heap);
    return;
  }
  // The built heap starts with a zero byte at offset 0, so every empty text gets offset 0 and
  // shares it. For texts {"", "ab"} the offsets are 0 and 1, and "ab" is stored from offset 1.
  ByteWriter heap;
  heap.PutU8(0);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view text = TextAt(values.texts, i);
    if (text.empty()) {
      out.PutI32LE(0);
      continue;
    }
    // The offset is taken before the text is appended, so it points at the start of this record's
    // text.
    out.PutI32LE(static_cast<int32_t>(heap.size()));
    PutVariableText(heap, text);
  }
  out.PutI32LE(static_cast<int32_t>(heap.size()));
  out.PutBytes(heap.bytes());
}

}  // namespace

void PutColumnBlock(ByteWriter& out, const FieldDescriptor& d, const ColumnValues& values,
                    int32_t records) {
  // With no records nothing is written, not even the dictionary count or the heap length.
  if (records <= 0) return;
  const size_t n = static_cast<size_t>(records);
  const Storage storage = StorageOf(d.type);
  switch (storage) {
    case Storage::kInt32:
      for (size_t i = 0; i < n; ++i) out.PutI32LE(static_cast<int32_t>(At(values.integers, i)));
      break;
    case Storage::kText:
      for (size_t i = 0; i < n; ++i) PutShortStringSlot(out, TextAt(values.texts, i), Width(d.size));
      break;
    case Storage::kByte:
    case Storage::kBoolean:
    case Storage::kChar:
      for (size_t i = 0; i < n; ++i) out.PutU8(static_cast<uint8_t>(At(values.integers, i)));
      break;
    case Storage::kWord:
      for (size_t i = 0; i < n; ++i) out.PutU16LE(static_cast<uint16_t>(At(values.integers, i)));
      break;
    case Storage::kSingle:
      // The stored double is narrowed to 32-bit float.
      for (size_t i = 0; i < n; ++i) out.PutF32LE(ToSingle(At(values.numbers, i)));
      break;
    case Storage::kDouble:
    case Storage::kDateTime:
      for (size_t i = 0; i < n; ++i) out.PutF64LE(At(values.numbers, i));
      break;
    case Storage::kCardinal:
      for (size_t i = 0; i < n; ++i) out.PutU32LE(static_cast<uint32_t>(At(values.integers, i)));
      break;
    case Storage::kBlob:
      for (size_t i = 0; i < n; ++i) {
        FieldValue v;
        // A record past the end of `blobs` is written from a default FieldValue.
        if (i < values.blobs.size()) v.blob = values.blobs[i];
        PutValueImage(out, d, v, ValueImageForm::kChange);
      }
      break;
    case Storage::kInt64:
      for (size_t i = 0; i < n; ++i) out.PutI64LE(At(values.integers, i));
      break;
    // Codes come first, then the dictionary count and entries. Word dictionaries write 16-bit
    // codes per record and 32-bit codes in entries; byte dictionaries write 8-bit and 16-bit
    // codes.
    case Storage::kDictWord:
    case Storage::kDictByte:
      for (size_t i = 0; i < n; ++i) {
        const int64_t code = At(values.integers, i);
        if (storage == Storage::kDictWord) {
          out.PutU16LE(static_cast<uint16_t>(code));
        } else {
          out.PutU8(static_cast<uint8_t>(code));
        }
      }
      out.PutI32LE(static_cast<int32_t>(values.dictionary.size()));
      for (const auto& [code, text] : values.dictionary) {
        if (storage == Storage::kDictWord) {
          out.PutU32LE(code);
        } else {
          out.PutU16LE(static_cast<uint16_t>(code));
        }
        PutShortStringSlot(out, text, Width(d.subsize));
      }
      break;
    case Storage::kTextList:
      for (size_t i = 0; i < n; ++i) {
        FieldValue v;
        if (i < values.lists.size()) v.list = values.lists[i];
        PutValueImage(out, d, v, ValueImageForm::kChange);
      }
      break;
    case Storage::kHeap:
      PutHeap(out, values, n);
      break;
    case Storage::kNone:
      break;
  }
}

// records_ sizes every column block that AddField writes; field_count is written as given and is
// not checked against the number of AddField calls.
FullTableImageWriter::FullTableImageWriter(std::string_view table_name, int32_t record_count,
                                           int32_t field_count)
    : records_(record_count) {
  PutShortStringSlot(out_, table_name, kTableNameSlot);
  out_.PutI32LE(record_count);
  out_.PutI32LE(field_count);
}

void FullTableImageWriter::AddField(const FieldDescriptor& d, const ColumnValues& values) {
  PutFieldDescriptor(out_, d);
  PutColumnBlock(out_, d, values, records_);
}

RecordUpdateImageWriter::RecordUpdateImageWriter(std::string_view table_name,
                                                 int32_t record_index, int32_t record_count) {
  PutShortStringSlot(out_, table_name, kTableNameSlot);
  out_.PutI32LE(record_index);
  out_.PutI32LE(record_count);
}

void RecordUpdateImageWriter::AddEntry(const FieldDescriptor& d, const FieldValue& v) {
  PutShortStringSlot(out_, d.name, kFieldNameSlot);
  PutValueImage(out_, d, v, ValueImageForm::kRecordUpdate);
}

Bytes WriteDeletionMark(std::string_view table_name, int32_t key) {
  ByteWriter out(kDeletionMarkSize);
  PutShortStringSlot(out, table_name, kTableNameSlot);
  out.PutI32LE(key);
  return out.Take();
}

// A cut table name reports offset 0; the later checks report the reader's position when the read
// failed.
ImageStatus ReadFullTableHeader(ByteSpan image, FullTableHeader* out) {
  ByteReader in(image);
  if (!ReadShortStringSlot(in, kTableNameSlot, &out->table_name)) {
    return ImageStatus::Broken(0, "full table: cut inside the table name");
  }
  if (!in.ReadI32LE(&out->record_count)) {
    return ImageStatus::Broken(in.position(), "full table: cut inside the record count");
  }
  if (!in.ReadI32LE(&out->field_count)) {
    return ImageStatus::Broken(in.position(), "full table: cut inside the field count");
  }
  return ImageStatus::Ok();
}

ImageStatus ReadRecordUpdateHeader(ByteSpan image, RecordUpdateHeader* out) {
  ByteReader in(image);
  if (!ReadShortStringSlot(in, kTableNameSlot, &out->table_name)) {
    return ImageStatus::Broken(0, "record update: cut inside the table name");
  }
  if (!in.ReadI32LE(&out->record_index)) {
    return ImageStatus::Broken(in.position(), "record update: cut inside the record index");
  }
  if (!in.ReadI32LE(&out->record_count)) {
    return ImageStatus::Broken(in.position(), "record update: cut inside the record count");
  }
  return ImageStatus::Ok();
}

ImageStatus ReadDeletionMark(ByteSpan image, DeletionMark* out) {
  ByteReader in(image);
  if (!ReadShortStringSlot(in, kTableNameSlot, &out->table_name)) {
    return ImageStatus::Broken(0, "deletion mark: cut inside the table name");
  }
  if (!in.ReadI32LE(&out->key)) {
    return ImageStatus::Broken(in.position(), "deletion mark: cut inside the key");
  }
  return ImageStatus::Ok();
}

}  // namespace gate
