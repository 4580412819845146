// Loading tables from the message server's images: the full load, the column
// blocks, record updates and deletion marks.

#include "tables/images.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/byte_reader.h"
#include "common/copy_bytes.h"
#include "common/short_string.h"
#include "tables/table.h"

namespace gate {

namespace {

// Builds the label that starts the message of every broken status about one field, for example:
// field "adr" (type 2).
std::string FieldLabel(const FieldGFB& f) {
  return "field \"" + f.name() + "\" (type " + std::to_string(f.type()) + ")";
}

// Copies up to n values of T from the reader into a fresh column; answers how
// many whole values the image held.
template <class T>
size_t LoadFixed(Column<T>& column, ByteReader& in, size_t n) {
  // Reads only whole values the image still holds, so the column never outgrows its bytes. For
  // example, with n = 100 int32 values and 250 bytes left, k = 62, and the 2 trailing bytes stay
  // unread for the caller to report as a cut.
  const size_t k = std::min(n, in.remaining() / sizeof(T));
  column.resize(k);
  ByteSpan raw;
  in.ReadSpan(k * sizeof(T), &raw);
  CopyBytes(column.data(), raw.data(), k * sizeof(T));
  return k;
}

// Descriptor widths arrive as signed numbers; zero or negative widths count as 0 bytes, so they
// never turn into huge unsigned sizes.
size_t Width(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// a * b, or SIZE_MAX when that does not fit (a length no image backs).
size_t Times(size_t a, size_t b) {
  // Saturates instead of wrapping. A saturated length is at least the reader's remaining bytes, so
  // Pull then asks for the image up to its end rather than for a wrapped small length.
  if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
  return a * b;
}

// Asks `need` for the next `bytes` of the reader's image (at most up to its
// end); true when there is nobody to ask.
bool Pull(const ImageNeed& need, const ByteReader& in, size_t bytes) {
  if (!need) return true;
  // Clamps the requested end to the image size. For example, at position 100 of a 500-byte image,
  // asking for 1000 bytes asks for end 500.
  return need(bytes >= in.remaining() ? in.size() : in.position() + bytes);
}

constexpr const char* kNotArrived = "the rest of the image did not arrive";

}  // namespace

// --- Column maintenance of a field --------------------------------------------

void FieldGFB::ResetColumns() {
  // Keeps the blob width across the reset, because assigning a fresh Stru_Data would lose it and
  // later blob reads and BytesPerRecord depend on it.
  const size_t blob_width = data_.blobs.width();
  data_ = Stru_Data{};
  data_.blobs.Reset(blob_width);
  length_ = 0;
}

// Only grows a column and never shrinks it. New dictionary-coded records hold code 0, so the
// histogram's count for code 0 rises by the number of records added. A text list grows by
// Width(size_) slots per record.
void FieldGFB::GrowColumns(size_t n) {
  if (n <= length_) return;
  switch (storage_) {
    case Storage::kInt32:
    case Storage::kHeap: GrowTo(data_.integers, n); break;
    case Storage::kText: data_.texts.Resize(n); break;
    case Storage::kByte: GrowTo(data_.bytes, n); break;
    case Storage::kBoolean: GrowTo(data_.booleans, n); break;
    case Storage::kWord: GrowTo(data_.words, n); break;
    case Storage::kSingle: GrowTo(data_.singles, n); break;
    case Storage::kDouble: GrowTo(data_.doubles, n); break;
    case Storage::kCardinal: GrowTo(data_.cardinals, n); break;
    case Storage::kDateTime: GrowTo(data_.date_times, n); break;
    case Storage::kBlob: data_.blobs.Resize(n); break;
    case Storage::kInt64: GrowTo(data_.int64s, n); break;
    case Storage::kChar: GrowTo(data_.chars, n); break;
    case Storage::kDictWord:
      GrowTo(data_.words, n);
      data_.histogram.Add(0, static_cast<int64_t>(n - length_));
      break;
    case Storage::kDictByte:
      GrowTo(data_.bytes, n);
      data_.histogram.Add(0, static_cast<int64_t>(n - length_));
      break;
    case Storage::kTextList: data_.text_lists.Resize(n * Width(size_)); break;
    case Storage::kNone: break;
  }
  length_ = n;
}

// Storage cost of one record, used to budget growth from record updates and to size full-load
// pulls. Texts, heap offsets and each text of a list count 4 bytes. Dictionary codes count 2 or 1
// bytes, and their dictionaries are not counted.
size_t FieldGFB::BytesPerRecord() const {
  switch (storage_) {
    case Storage::kText:
    case Storage::kHeap: return 4;
    case Storage::kBlob: return data_.blobs.width();
    case Storage::kDictWord: return 2;
    case Storage::kDictByte: return 1;
    case Storage::kTextList: return 4 * Width(size_);
    default: return static_cast<size_t>(FixedWidth(storage_));
  }
}

// Codes and texts are parallel arrays: codes sit in cardinals for word storage and in words for
// byte storage, and texts[k] belongs to code k. A known code gets its text replaced, even for code
// 0. An unknown code 0 adds no entry.
void FieldGFB::AddDictionaryEntry(uint32_t code, std::string_view text) {
  const size_t n = DictionarySize();
  for (size_t k = 0; k < n; ++k) {
    if (DictionaryCode(k) == code) {
      data_.texts.Set(k, text);
      return;
    }
  }
  if (code == 0) return;
  if (storage_ == Storage::kDictWord) {
    data_.cardinals.push_back(code);
  } else {
    data_.words.push_back(static_cast<uint16_t>(code));
  }
  data_.texts.Append(text);
}

// Precondition: i is below length_, so the caller must call GrowColumns(i + 1) first. Integer
// casts keep only the low bytes, so a kWord value of 70000 stores 4464.
void FieldGFB::StoreValue(size_t i, const FieldValue& v) {
  switch (storage_) {
    case Storage::kInt32: data_.integers[i] = static_cast<int32_t>(v.integer); break;
    case Storage::kText: data_.texts.Set(i, v.text); break;
    case Storage::kByte: data_.bytes[i] = static_cast<uint8_t>(v.integer); break;
    case Storage::kBoolean: data_.booleans[i] = static_cast<uint8_t>(v.integer); break;
    case Storage::kWord: data_.words[i] = static_cast<uint16_t>(v.integer); break;
    case Storage::kSingle: data_.singles[i] = ToSingle(v.number); break;
    case Storage::kDouble: data_.doubles[i] = v.number; break;
    case Storage::kCardinal: data_.cardinals[i] = static_cast<uint32_t>(v.integer); break;
    case Storage::kDateTime: data_.date_times[i] = v.number; break;
    case Storage::kBlob: data_.blobs.Set(i, v.blob); break;
    case Storage::kInt64: data_.int64s[i] = v.integer; break;
    case Storage::kChar: data_.chars[i] = static_cast<uint8_t>(v.integer); break;
    // Moves one histogram count from the record's old code to its new one before overwriting the
    // code, so the histogram keeps matching the column.
    case Storage::kDictWord: {
      const uint16_t code = static_cast<uint16_t>(v.integer);
      data_.histogram.Add(data_.words[i], -1);
      data_.histogram.Add(code, 1);
      data_.words[i] = code;
      AddDictionaryEntry(code, v.text);
      break;
    }
    case Storage::kDictByte: {
      const uint8_t code = static_cast<uint8_t>(v.integer);
      data_.histogram.Add(data_.bytes[i], -1);
      data_.histogram.Add(code, 1);
      data_.bytes[i] = code;
      AddDictionaryEntry(code, v.text);
      break;
    }
    // Writes exactly Width(size_) slots. List entries beyond that are ignored, and missing ones
    // become empty texts.
    case Storage::kTextList: {
      const size_t per_record = Width(size_);
      for (size_t k = 0; k < per_record; ++k) {
        data_.text_lists.Set(i * per_record + k,
                              k < v.list.size() ? std::string_view(v.list[k]) : std::string_view());
      }
      break;
    }
    // Resizes the heap to the length the update names, zero-filling any growth. It then writes a
    // length byte and the text at the offset and stores the offset as the record's value. For
    // example, offset 10 with "abc" gives heap[10] = 3 and "abc" at 11..13, which needs a heap
    // length of at least 14.
    case Storage::kHeap: {
      // Checked by the caller: 0 <= offset, offset + length + 1 <= heap_length.
      Bytes& heap = data_.heap;
      heap.resize(static_cast<size_t>(v.heap_length), 0);
      const size_t at = static_cast<size_t>(v.heap_offset);
      heap[at] = static_cast<uint8_t>(v.text.size());
      std::memcpy(heap.data() + at + 1, v.text.data(), v.text.size());
      data_.integers[i] = v.heap_offset;
      break;
    }
    case Storage::kNone: break;
  }
}

// --- Full load --------------------------------------------------------------------

ImageStatus TGFBaseC::LoadColumn(int field_index, ByteReader& in, const ImageNeed& need) {
  // Noted as changed before any check, so a call that fails still counts as a change.
  NoteChange();
  if (field_index < 0 || field_index >= FieldCount()) {
    return ImageStatus::Broken(in.position(), "no field " + std::to_string(field_index + 1));
  }
  FieldGFB& f = *fields_[field_index];
  // The column is emptied before the descriptor is checked, so a field with a bad descriptor is
  // left with no records at all.
  f.ResetColumns();
  if (const char* problem = DescriptorProblem(f.Descriptor())) {
    return ImageStatus::Broken(in.position(), FieldLabel(f) + ": " + problem);
  }
  // A negative record count loads as zero records.
  const size_t n = physical_count_ > 0 ? static_cast<size_t>(physical_count_) : 0;
  if (n == 0) return ImageStatus::Ok();  // a column block of no records is empty
  Stru_Data& c = f.data_;
  // Builds messages such as "column cut after 17 of 100", with the offset where reading stopped.
  auto cut = [&](size_t k, size_t of, const char* what) {
    return ImageStatus::Broken(in.position(), FieldLabel(f) + ": " + what + " cut after " +
                                                  std::to_string(k) + " of " + std::to_string(of));
  };

  // The block's bytes as the image carries them: fixed slots per record, and
  // for a dictionary or a heap a length-prefixed second part.
  size_t image_record_bytes = f.BytesPerRecord();
  // In the image, a text occupies a full slot of Size bytes, and a text list occupies Size times
  // Subsize bytes per record. These widths differ from the in-memory widths BytesPerRecord gives.
  // For dictionaries and heaps this covers only the first part (codes or offsets).
  if (f.storage_ == Storage::kText) image_record_bytes = Width(f.size_);
  if (f.storage_ == Storage::kTextList) image_record_bytes = Times(Width(f.size_), Width(f.subsize_));
  // The whole first part is requested before any of it is read, so an image that is still arriving
  // is loaded one block at a time.
  if (!Pull(need, in, Times(n, image_record_bytes))) {
    return ImageStatus::Broken(in.position(), FieldLabel(f) + ": " + kNotArrived);
  }

  size_t k = 0;
  switch (f.storage_) {
    case Storage::kInt32: k = LoadFixed(c.integers, in, n); break;
    case Storage::kByte: k = LoadFixed(c.bytes, in, n); break;
    case Storage::kBoolean: k = LoadFixed(c.booleans, in, n); break;
    case Storage::kWord: k = LoadFixed(c.words, in, n); break;
    case Storage::kSingle: k = LoadFixed(c.singles, in, n); break;
    case Storage::kDouble: k = LoadFixed(c.doubles, in, n); break;
    case Storage::kCardinal: k = LoadFixed(c.cardinals, in, n); break;
    case Storage::kDateTime: k = LoadFixed(c.date_times, in, n); break;
    case Storage::kInt64: k = LoadFixed(c.int64s, in, n); break;
    case Storage::kChar: k = LoadFixed(c.chars, in, n); break;
    case Storage::kText: {
      const size_t slot = Width(f.size_);
      // Takes as many whole slots as remain, just as LoadFixed does for fixed values.
      k = std::min(n, in.remaining() / slot);
      ByteSpan raw;
      in.ReadSpan(k * slot, &raw);
      c.texts.AssignSlots(raw.data(), k, slot);
      break;
    }
    case Storage::kBlob: {
      const size_t width = c.blobs.width();
      // A blob width of 0 reads no bytes, so every one of the n records is taken as present.
      k = width == 0 ? n : std::min(n, in.remaining() / width);
      ByteSpan raw;
      in.ReadSpan(k * width, &raw);
      c.blobs.Assign(raw.data(), k);
      break;
    }
    case Storage::kTextList: {
      const size_t per_record = Width(f.size_);
      const size_t slot = Width(f.subsize_);
      const size_t record_bytes = per_record * slot;
      // As with blobs, a record width of 0 yields all n records without reading bytes.
      k = record_bytes == 0 ? n : std::min(n, in.remaining() / record_bytes);
      ByteSpan raw;
      in.ReadSpan(k * record_bytes, &raw);
      if (record_bytes != 0) c.text_lists.AssignSlots(raw.data(), k * per_record, slot);
      break;
    }
    case Storage::kDictWord:
    case Storage::kDictByte: {
      const bool word = f.storage_ == Storage::kDictWord;
      if (word) {
        k = LoadFixed(c.words, in, n);
        // Recounts the histogram from the codes that were actually read, so it matches the column
        // even when the codes are cut.
        c.histogram.Recount(c.words);
      } else {
        k = LoadFixed(c.bytes, in, n);
        c.histogram.Recount(c.bytes);
      }
      // length_ is set before a cut is reported, so the codes that were read stay usable.
      f.length_ = k;
      if (k < n) return cut(k, n, "record codes");
      const size_t at = in.position();
      if (!Pull(need, in, 4)) return ImageStatus::Broken(at, FieldLabel(f) + ": " + kNotArrived);
      int32_t count = 0;
      if (!in.ReadI32LE(&count)) return ImageStatus::Broken(at, FieldLabel(f) + ": cut before the dictionary count");
      if (count < 0) return ImageStatus::Broken(at, FieldLabel(f) + ": negative dictionary count " + std::to_string(count));
      const size_t slot = Width(f.subsize_);
      // Each dictionary entry is a 4-byte code (word storage) or a 2-byte code (byte storage),
      // followed by a text slot. For example, word storage with Subsize 16 uses 20-byte entries,
      // so a count of 3 needs 60 bytes.
      const size_t entry = (word ? 4 : 2) + slot;
      if (!Pull(need, in, Times(static_cast<size_t>(count), entry))) {
        return ImageStatus::Broken(in.position(), FieldLabel(f) + ": " + kNotArrived);
      }
      // Only whole entries that remain are read, so a count that is too large cannot allocate
      // beyond the image.
      const size_t entries = std::min(static_cast<size_t>(count), in.remaining() / entry);
      if (word) {
        c.cardinals.resize(entries);
      } else {
        c.words.resize(entries);
      }
      for (size_t e = 0; e < entries; ++e) {
        if (word) {
          in.ReadU32LE(&c.cardinals[e]);
        } else {
          in.ReadU16LE(&c.words[e]);
        }
        ByteSpan raw;
        in.ReadSpan(slot, &raw);
        // The length byte is clamped to the slot. With a 16-byte slot, a length byte of 200 yields
        // 15 characters.
        const size_t len = std::min<size_t>(raw[0], slot - 1);
        c.texts.Append(AsStringView(raw.subspan(1, len)));
      }
      if (entries < static_cast<size_t>(count)) return cut(entries, static_cast<size_t>(count), "dictionary");
      return ImageStatus::Ok();
    }
    case Storage::kHeap: {
      k = LoadFixed(c.integers, in, n);
      // As for dictionaries, the offsets read so far stay as the column's length even if the heap
      // part breaks.
      f.length_ = k;
      if (k < n) return cut(k, n, "heap offsets");
      const size_t at = in.position();
      if (!Pull(need, in, 4)) return ImageStatus::Broken(at, FieldLabel(f) + ": " + kNotArrived);
      int32_t length = 0;
      if (!in.ReadI32LE(&length)) return ImageStatus::Broken(at, FieldLabel(f) + ": cut before the heap length");
      if (length < 0) return ImageStatus::Broken(at, FieldLabel(f) + ": negative heap length " + std::to_string(length));
      if (!Pull(need, in, static_cast<size_t>(length))) {
        return ImageStatus::Broken(in.position(), FieldLabel(f) + ": " + kNotArrived);
      }
      const size_t have = std::min(static_cast<size_t>(length), in.remaining());
      ByteSpan raw;
      in.ReadSpan(have, &raw);
      c.heap.assign(raw.begin(), raw.end());
      // An empty heap becomes a single zero byte, so offset 0 then reads a zero length byte
      // instead of lying outside the heap.
      if (length == 0) c.heap.assign(1, 0);
      if (have < static_cast<size_t>(length)) return cut(have, static_cast<size_t>(length), "heap bytes");
      return ImageStatus::Ok();
    }
    case Storage::kNone:
      break;
  }
  // Shared ending for the fixed-width, text, blob and text-list storages.
  f.length_ = k;
  if (k < n) return cut(k, n, "column");
  return ImageStatus::Ok();
}

ImageStatus LoadFullTable(TGFBaseC& table, ByteSpan image, const FullTableLimits& limits) {
  // An image still arriving: each piece is asked for before it is read. The
  // first refusal ends the load with the table cleared (the caller drops a
  // table loaded apart).
  bool lost = false;
  // Latches the first refusal. After that every request fails without asking again, and the loop
  // below sees `lost` and ends with the table cleared, whatever status LoadColumn returned.
  const ImageNeed need = [&](size_t end) {
    if (lost) return false;
    if (!limits.need || limits.need(end)) return true;
    lost = true;
    return false;
  };
  const auto not_arrived = [&](size_t at) {
    table.Clear();
    return ImageStatus::Broken(at, std::string(kNotArrived) + "; table left empty");
  };
  // Asks for the header, or for the whole image when the image is shorter. A header that fails to
  // read returns before Clear, leaving the table untouched.
  if (!need(std::min(image.size(), kFullTableHeaderSize))) return not_arrived(0);
  FullTableHeader header;
  ImageStatus status = ReadFullTableHeader(image, &header);
  if (!status.ok()) return status;
  table.Clear();
  const size_t after_header = image.size() - kFullTableHeaderSize;
  if (header.record_count < 0) {
    return ImageStatus::Broken(9, "negative record count " + std::to_string(header.record_count));
  }
  // Every record needs at least one byte of some column. For example, a count of 1,000,000 with
  // 5,000 bytes after the header is refused, and the table stays cleared.
  if (static_cast<size_t>(header.record_count) > after_header) {
    return ImageStatus::Broken(9, "record count " + std::to_string(header.record_count) +
                                      " larger than the " + std::to_string(after_header) +
                                      " bytes of columns that follow");
  }
  table.SetCount(header.record_count);
  if (header.field_count < 0) {
    return ImageStatus::Broken(13, "negative field count " + std::to_string(header.field_count));
  }
  ByteReader in(image);
  in.Seek(kFullTableHeaderSize);
  size_t column_bytes = 0;
  // The records must be backed by what the columns read, whatever ended
  // the load; a table without fields has no view to pay for.
  const auto backed = [&](ImageStatus result) {
    const size_t records = static_cast<size_t>(header.record_count);
    if (table.FieldCount() == 0 || column_bytes >= records) return result;
    table.Clear();
    ImageStatus refused = ImageStatus::Broken(
        9, "record count " + std::to_string(records) + " not backed by the " +
               std::to_string(column_bytes) + " bytes its columns hold; table left empty");
    return result.ok() ? refused : ImageStatus::Broken(result.offset(), result.message() + "; " + refused.message());
  };
  for (int32_t k = 0; k < header.field_count; ++k) {
    const size_t at = in.position();
    // Checked before each field, so a stop leaves a cleared table even when earlier fields loaded.
    if (limits.stop && limits.stop()) {
      table.Clear();
      return ImageStatus::Broken(at, "loading stopped at field " + std::to_string(k + 1) +
                                         ": the service is stopping; table left empty");
    }
    // The field at index max_fields is refused, so an image can create at most max_fields fields.
    if (k >= limits.max_fields) {
      return backed(ImageStatus::Broken(at, "more than " + std::to_string(limits.max_fields) +
                                                " fields in one image"));
    }
    if (!Pull(need, in, kFieldDescriptorSize)) return not_arrived(at);
    FieldDescriptor d;
    if (!ReadFieldDescriptor(in, &d)) {
      return backed(ImageStatus::Broken(at, "cut inside the descriptor of field " +
                                                std::to_string(k + 1) + " of " +
                                                std::to_string(header.field_count)));
    }
    if (const char* problem = DescriptorProblem(d)) {
      return backed(ImageStatus::Broken(at, "field \"" + d.name + "\" (type " + std::to_string(d.type) +
                                                ", Size " + std::to_string(d.size) + ", Subsize " +
                                                std::to_string(d.subsize) + "): " + problem));
    }
    const size_t column_start = in.position();
    status = table.LoadColumn(table.AddField(d), in, need);
    // A refusal from `need` during LoadColumn takes precedence over the status LoadColumn
    // returned.
    if (lost) return not_arrived(in.position());
    column_bytes += in.position() - column_start;
    // Reported after every column block, including a broken one, before its status is checked.
    if (limits.consumed) limits.consumed(in.position());
    if (!status.ok()) return backed(status);
  }
  return backed(ImageStatus::Ok());
}

// --- Record updates and deletion marks -----------------------------------------

ImageStatus TGFBaseC::ApplyRecordImage(ByteSpan image) {
  // Noted as changed even when the header is rejected.
  NoteChange();
  RecordUpdateHeader header;
  ImageStatus status = ReadRecordUpdateHeader(image, &header);
  if (!status.ok()) return status;
  const int32_t i = header.record_index;
  const int32_t c = header.record_count;
  if (i < 0 || i >= c) {
    return ImageStatus::Broken(9, "record index " + std::to_string(i) + " not below the record count " +
                                      std::to_string(c) + " or negative; not applied");
  }
  const size_t new_count = static_cast<size_t>(c);
  // What the new records cost: a view entry each, and when the key column
  // lacks record i, an entry in every column of every field.
  const bool extend = KeyColumnLength() <= static_cast<size_t>(i);
  size_t per_record = sizeof(int32_t);
  if (extend) {
    for (const auto& f : fields_) per_record += f->BytesPerRecord();
  }
  // Records counted as already present are the larger of the key column length and the current
  // count, so only records beyond both are charged.
  const size_t stored = std::max<size_t>(KeyColumnLength(), physical_count_ > 0 ? physical_count_ : 0);
  const size_t added = new_count > stored ? new_count - stored : 0;
  size_t budget = max_update_growth_;
  // The test divides instead of multiplying, so it cannot overflow. For example, with 100 bytes
  // per record, 1,000,000 added records exceed a 64 MiB budget and nothing is applied.
  if (added != 0 && per_record > budget / added) {
    return ImageStatus::Broken(13, "record count " + std::to_string(c) + " would add " +
                                       std::to_string(added) + " records of " +
                                       std::to_string(per_record) + " bytes; not applied");
  }
  budget -= added * per_record;
  // The count takes the image's value even when it is lower than before.
  physical_count_ = c;
  if (extend) {
    for (const auto& f : fields_) f->GrowColumns(new_count);
  }
  ByteReader in(image);
  in.Seek(kRecordUpdateHeaderSize);
  // The budget left after extending is shared by all entries of this image.
  return ApplyEntries(in, static_cast<size_t>(i), budget);
}

ImageStatus TGFBaseC::ApplyEntries(ByteReader& in, size_t i, size_t budget) {
  // Entries are applied one by one until the image ends. The first bad entry stops the loop, and
  // earlier entries stay applied.
  while (!in.AtEnd()) {
    const size_t at = in.position();
    std::string name;
    if (!ReadShortStringSlot(in, kFieldNameSlot, &name)) {
      return ImageStatus::Broken(at, "record update: cut inside a field name");
    }
    FieldGFB* f = FindField(name);
    if (f == nullptr) {
      return ImageStatus::Broken(at, "record update names field \"" + name +
                                         "\" that the table lacks; the rest is not applied");
    }
    const FieldDescriptor d = f->Descriptor();
    if (const char* problem = DescriptorProblem(d)) {
      return ImageStatus::Broken(at, FieldLabel(*f) + ": " + problem);
    }
    FieldValue v;
    if (!ReadValueImage(in, d, ValueImageForm::kRecordUpdate, &v)) {
      return ImageStatus::Broken(at + kFieldNameSlot,
                                 "record update: cut inside the value of " + FieldLabel(*f));
    }
    // A column that is shorter than the record (an earlier image was cut).
    size_t growth = f->length_ <= i ? (i + 1 - f->length_) * f->BytesPerRecord() : 0;
    if (f->storage_ == Storage::kHeap) {
      if (v.heap_length < 0) {
        return ImageStatus::Broken(at + kFieldNameSlot, FieldLabel(*f) + ": negative heap length");
      }
      const size_t length = static_cast<size_t>(v.heap_length);
      // The length byte and the text must both fit inside the named heap length. Offset 10 with
      // "abc" needs at least 14 bytes.
      if (v.heap_offset < 0 || static_cast<size_t>(v.heap_offset) + v.text.size() + 1 > length) {
        return ImageStatus::Broken(at + kFieldNameSlot + 4,
                                   FieldLabel(*f) + ": heap offset " + std::to_string(v.heap_offset) +
                                       " outside the heap of " + std::to_string(length) + " bytes");
      }
      // Only heap growth is charged against the budget; a shorter heap length costs nothing.
      if (length > f->data_.heap.size()) growth += length - f->data_.heap.size();
    }
    if (growth > budget) {
      return ImageStatus::Broken(at, FieldLabel(*f) + ": storing record " + std::to_string(i + 1) +
                                         " would grow the table by " + std::to_string(growth) +
                                         " bytes; the rest is not applied");
    }
    budget -= growth;
    // Growing first satisfies StoreValue's precondition that i lies within the column.
    f->GrowColumns(i + 1);
    f->StoreValue(i, v);
  }
  return ImageStatus::Ok();
}

// Finds the first record whose "n_abs" value equals `key` and sets bit 0 of that record in every
// "p_d" field stored as bytes or dictionary bytes. It returns false when there is no "n_abs" field
// or no record matches.
bool TGFBaseC::MarkDeleted(int32_t key) {
  NoteChange();
  const FieldGFB* key_field = FindField("n_abs");
  if (key_field == nullptr) return false;
  const size_t n = physical_count_ > 0 ? static_cast<size_t>(physical_count_) : 0;
  size_t found = n;
  if (key_field->storage_ == Storage::kInt32) {
    // The common case: one scan over the key column.
    const Column<int32_t>& keys = key_field->data_.integers;
    const size_t stored = std::min(n, keys.size());
    found = static_cast<size_t>(std::find(keys.begin(), keys.begin() + stored, key) - keys.begin());
    // Records beyond a short key column read 0, so a key of 0 matches the first of them. For
    // example, 10 records with 7 stored keys give found = 7.
    if (found == stored) found = (key == 0 && stored < n) ? stored : n;  // records beyond read 0
  } else {
    for (size_t r = 0; r < n; ++r) {
      if (key_field->IntegerAt(r) == key) {
        found = r;
        break;
      }
    }
  }
  if (found >= n) return false;
  for (const auto& f : fields_) {
    if (f->name_ != "p_d") continue;
    if (f->storage_ == Storage::kByte) {
      // The "p_d" column may be shorter than the record count, so it is grown to cover the found
      // record before the bit is set.
      f->GrowColumns(found + 1);
      f->data_.bytes[found] |= 1;
    } else if (f->storage_ == Storage::kDictByte) {
      f->GrowColumns(found + 1);
      const uint8_t old = f->data_.bytes[found];
      const uint8_t marked = old | 1;
      // Moves one histogram count from the old code to the marked code, keeping the histogram in
      // step with the column.
      f->data_.histogram.Add(old, -1);
      f->data_.histogram.Add(marked, 1);
      f->data_.bytes[found] = marked;
    }
  }
  return true;
}

}  // namespace gate
