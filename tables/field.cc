/*
 * FieldGFB holds every record's value of one field of a TGFBaseC table. The values sit in the
 * typed columns of data_ that match the storage kind StorageOf derives from the field type. Reads
 * take the table's current record from access_record_, which is 1-based with anything below 1
 * meaning none, and convert the stored value to the requested type. Some reads prefer the pending
 * value while the table is editing. Setters change only pending_, and only while the table is
 * editing; PendingImageValue then packs that pending value into a FieldValue for a change image.
 * Some failed text conversions are reported to the table through NoteConversionFailure and read as
 * 0.
 */
#include "tables/field.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/cp1251.h"
#include "platform/float_text.h"
#include "platform/int_text.h"
#include "tables/table.h"
#include "tables/value_text.h"

namespace gate {

namespace {

// Date-times beyond 31.12.9999 have no text (the host refuses to format them).
constexpr double kLastFormattableDay = 2958466.0;

const std::string& NotFoundText() {
  static const std::string text = Ansi("Запись не найдена");
  return text;
}

std::string DateTimeText(double v) {
  // The negated comparisons also reject NaN; zero and negative values give an empty text.
  if (!(v > 0) || !(v < kLastFormattableDay)) return {};
  return FormatDateTime(v);
}

DateTime SecondsToDateTime(uint32_t seconds) {
  // A seconds count becomes a fraction of days added to kSecondsOriginDay. For example,
  // kSecondsPerDay seconds gives the day after the origin.
  return kSecondsOriginDay + static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
}

// Keeps at most 255 characters, the capacity of a short string.
std::string CutToShortString(std::string_view s) { return std::string(s.substr(0, 255)); }

}  // namespace

FieldGFB::FieldGFB(TGFBaseC* table, const FieldDescriptor& d)
    : table_(table),
      id_(d.id),
      name_(d.name),
      type_(d.type),
      size_(d.size),
      subsize_(d.subsize),
      storage_(StorageOf(d.type)) {
  // The blob width is clamped to 0..kMaxFieldWidth, so a negative Size gives a zero-width column
  // that reads as empty.
  if (storage_ == Storage::kBlob) data_.blobs.Reset(static_cast<size_t>(std::clamp(size_, 0, kMaxFieldWidth)));
}

// A placeholder field: none_ makes every read return its default and every setter do nothing.
FieldGFB::FieldGFB(TGFBaseC* table, NoneTag) : table_(table), none_(true) {}

int32_t FieldGFB::Record() const { return table_->access_record_; }

// A pending value counts only while the table is editing. Once editing has ended, the first read
// through here clears the flag, so the old pending data is no longer used.
bool FieldGFB::UsePending() {
  if (!pending_.changed) return false;
  if (table_->editing_) return true;
  pending_.changed = false;
  return false;
}

bool FieldGFB::Writable() const { return !none_ && table_->editing_; }

size_t FieldGFB::DictionarySize() const {
  // Word-coded dictionaries keep their code list in cardinals and byte-coded ones in words. The
  // record codes themselves are in words and bytes (see CodeAt), and the dictionary texts share
  // index k in texts.
  if (storage_ == Storage::kDictWord) return data_.cardinals.size();
  if (storage_ == Storage::kDictByte) return data_.words.size();
  return 0;
}

uint32_t FieldGFB::DictionaryCode(size_t k) const {
  if (storage_ == Storage::kDictWord) return ValueAt(data_.cardinals, k);
  if (storage_ == Storage::kDictByte) return ValueAt(data_.words, k);
  return 0;
}

std::string_view FieldGFB::DictionaryTextOf(uint32_t code) const {
  const size_t n = DictionarySize();
  // Linear search: the first matching code wins, and an unknown code gives an empty text.
  for (size_t k = 0; k < n; ++k) {
    if (DictionaryCode(k) == code) return data_.texts.Get(k);
  }
  return {};
}

std::string_view FieldGFB::TextAt(size_t i) const { return data_.texts.Get(i); }

std::string_view FieldGFB::HeapTextAt(size_t i) const {
  // A heap text is an offset into heap, kept in integers; the byte at that offset is the text's
  // length.
  const int32_t offset = ValueAt(data_.integers, i);
  const Bytes& heap = data_.heap;
  if (offset < 0 || static_cast<size_t>(offset) >= heap.size()) return {};
  // The length is clamped to the bytes left in the heap. At offset 10 of a 15-byte heap with a
  // length byte of 9, only 4 characters are returned.
  const size_t len = std::min<size_t>(heap[offset], heap.size() - offset - 1);
  return {reinterpret_cast<const char*>(heap.data()) + offset + 1, len};
}

uint32_t FieldGFB::CodeAt(size_t i) const {
  if (storage_ == Storage::kDictWord) return ValueAt(data_.words, i);
  if (storage_ == Storage::kDictByte) return ValueAt(data_.bytes, i);
  return 0;
}

int64_t FieldGFB::IntegerAt(size_t i) const {
  switch (storage_) {
    case Storage::kInt32: return ValueAt(data_.integers, i);
    case Storage::kByte: return ValueAt(data_.bytes, i);
    case Storage::kBoolean: return ValueAt(data_.booleans, i);
    case Storage::kWord: return ValueAt(data_.words, i);
    case Storage::kCardinal: return ValueAt(data_.cardinals, i);
    case Storage::kInt64: return ValueAt(data_.int64s, i);
    case Storage::kChar: return ValueAt(data_.chars, i);
    case Storage::kDictWord:
    // Dictionary fields read as their code, not their text.
    case Storage::kDictByte: return CodeAt(i);
    default: return 0;
  }
}

// --- Reads ------------------------------------------------------------------

bool FieldGFB::TryAsInteger(int32_t* out) {
  *out = 0;
  // A placeholder field, or a missing current record, reads as 0 and counts as success.
  if (none_) return true;
  const int32_t r = Record();
  if (r < 1) return true;
  // Records are 1-based, so the column index is record - 1.
  const size_t i = static_cast<size_t>(r) - 1;
  // Only the kinds that setters fill consult the pending value; text, date-time and dictionary
  // reads always come from stored data.
  switch (type_) {
    case field_type::kInteger:
      *out = UsePending() ? pending_.integer : ValueAt(data_.integers, i);
      return true;
    case field_type::kByte:
      *out = UsePending() ? pending_.byte : ValueAt(data_.bytes, i);
      return true;
    case field_type::kBoolean:
      *out = UsePending() ? (pending_.boolean ? 1 : 0) : ValueAt(data_.booleans, i);
      return true;
    case field_type::kWord:
      *out = UsePending() ? pending_.word : ValueAt(data_.words, i);
      return true;
    case field_type::kCardinal:
      *out = static_cast<int32_t>(UsePending() ? pending_.cardinal : ValueAt(data_.cardinals, i));
      return true;
    // Floating values go through TruncToInt64 and are then narrowed to 32 bits.
    case field_type::kSingle:
      *out = static_cast<int32_t>(TruncToInt64(UsePending() ? pending_.single : ValueAt(data_.singles, i)));
      return true;
    case field_type::kDouble:
      *out = static_cast<int32_t>(TruncToInt64(UsePending() ? pending_.dbl : ValueAt(data_.doubles, i)));
      return true;
    case field_type::kText:
      *out = Int32TextOr(TextAt(i), 0);
      return true;
    case field_type::kDateTime:
      *out = static_cast<int32_t>(TruncToInt64(ValueAt(data_.date_times, i)));
      return true;
    case field_type::kDictWord:
    case field_type::kDictByte:
      *out = static_cast<int32_t>(CodeAt(i));
      return true;
    case field_type::kHeapText: {
      int32_t v = 0;
      // Only heap text reports an integer parse failure to the caller.
      if (!ParseInt32Text(HeapTextAt(i), &v)) return false;
      *out = v;
      return true;
    }
    default:
      return true;
  }
}

int32_t FieldGFB::AsInteger() {
  int32_t v = 0;
  if (!TryAsInteger(&v)) {
    // The failing heap text is passed along, so the table can report it.
    table_->NoteConversionFailure(*this, HeapTextAt(static_cast<size_t>(Record()) - 1));
    return 0;
  }
  return v;
}

int64_t FieldGFB::AsInt64() {
  if (none_) return 0;
  const int32_t r = Record();
  if (r < 1) return 0;
  const size_t i = static_cast<size_t>(r) - 1;
  // Integer kinds go through IntegerAt; AsInt64 never consults pending values.
  switch (type_) {
    case field_type::kInteger:
    case field_type::kByte:
    case field_type::kBoolean:
    case field_type::kWord:
    case field_type::kCardinal:
    case field_type::kInt64:
      return IntegerAt(i);
    case field_type::kSingle: return TruncToInt64(ValueAt(data_.singles, i));
    case field_type::kDouble: return TruncToInt64(ValueAt(data_.doubles, i));
    case field_type::kDateTime: return TruncToInt64(ValueAt(data_.date_times, i));
    case field_type::kText: return Int64TextOr(TextAt(i), 0);
    case field_type::kHeapText: return Int64TextOr(HeapTextAt(i), 0);
    default: return 0;
  }
}

bool FieldGFB::AsBoolean() {
  if (none_) return false;
  const int32_t r = Record();
  if (r < 1) return false;
  const size_t i = static_cast<size_t>(r) - 1;
  switch (type_) {
    // Numeric kinds are true only for exactly 1, and text only for "T"; a stored 2 reads as false.
    case field_type::kInteger: return ValueAt(data_.integers, i) == 1;
    case field_type::kByte: return ValueAt(data_.bytes, i) == 1;
    case field_type::kWord: return ValueAt(data_.words, i) == 1;
    case field_type::kText: return TextAt(i) == "T";
    // A stored boolean is true for any nonzero byte.
    case field_type::kBoolean: return UsePending() ? pending_.boolean : ValueAt(data_.booleans, i) != 0;
    default: return false;
  }
}

DateTime FieldGFB::AsDateTime() {
  if (none_) return 0;
  const int32_t r = Record();
  if (r < 1) return 0;
  const size_t i = static_cast<size_t>(r) - 1;
  switch (type_) {
    case field_type::kDateTime:
      return UsePending() ? PendingDateTime() : ValueAt(data_.date_times, i);
    case field_type::kSeconds2000:
      // Seconds2000 fields keep their seconds count in cardinals and convert it on read.
      return SecondsToDateTime(UsePending() ? pending_.cardinal : ValueAt(data_.cardinals, i));
    default:
      return 0;
  }
}

bool FieldGFB::TryAsFloat(float* out) {
  *out = 0;
  if (none_) return true;
  const int32_t r = Record();
  if (r < 1) return true;
  const size_t i = static_cast<size_t>(r) - 1;
  double v = 0;
  switch (type_) {
    case field_type::kInteger:
    case field_type::kByte:
    case field_type::kBoolean:
    case field_type::kWord:
    case field_type::kCardinal:
      v = static_cast<double>(IntegerAt(i));
      break;
    case field_type::kDouble: v = ValueAt(data_.doubles, i); break;
    case field_type::kDateTime: v = ValueAt(data_.date_times, i); break;
    case field_type::kSingle: v = UsePending() ? pending_.single : ValueAt(data_.singles, i); break;
    case field_type::kText:
      // Only plain text reports a float parse failure; heap text falls to the default case and
      // reads 0.
      if (!ParseFloatText(TextAt(i), &v)) return false;
      break;
    default:
      return true;
  }
  *out = ToSingle(v);
  return true;
}

float FieldGFB::AsFloat() {
  float v = 0;
  if (!TryAsFloat(&v)) {
    // The failing plain text is passed along, so the table can report it.
    table_->NoteConversionFailure(*this, TextAt(static_cast<size_t>(Record()) - 1));
    return 0;
  }
  return v;
}

Bytes FieldGFB::AsBytes() {
  // The result has the field's clamped Size, zero-filled. The one exception is a placeholder
  // field, which gets an empty vector.
  const size_t size = static_cast<size_t>(std::clamp(size_, 0, kMaxFieldWidth));
  Bytes out(size, 0);
  if (none_) return {};
  const int32_t r = Record();
  // No current record, or physical_count_ below 1, gives all zeros.
  if (r < 1 || table_->physical_count_ < 1) return out;
  if (storage_ != Storage::kBlob) return out;
  if (UsePending()) {
    // A pending blob shorter than Size leaves the remaining bytes zero.
    std::copy_n(pending_.blob.begin(), std::min(size, pending_.blob.size()), out.begin());
    return out;
  }
  const ByteSpan blob = data_.blobs.Get(static_cast<size_t>(r) - 1);
  std::copy_n(blob.begin(), std::min(size, blob.size()), out.begin());
  return out;
}

std::optional<int32_t> FieldGFB::AsRaw() {
  // nullopt marks a placeholder field or a field of another type; a raw field with no current
  // record gives 0.
  if (none_ || type_ != field_type::kRawInteger) return std::nullopt;
  const int32_t r = Record();
  if (r < 1) return 0;
  return ValueAt(data_.integers, static_cast<size_t>(r) - 1);
}

std::string FieldGFB::AsString() {
  if (none_) return {};
  return StringAtRecord(Record());
}

std::string FieldGFB::StringAtRecord(int32_t r) const {
  // With no current record, or physical_count_ below 1, the result is the not-found text rather
  // than an empty string.
  if (r < 1 || table_->physical_count_ < 1) return NotFoundText();
  const size_t i = static_cast<size_t>(r) - 1;
  switch (type_) {
    case field_type::kInteger: return std::to_string(ValueAt(data_.integers, i));
    case field_type::kByte: return std::to_string(ValueAt(data_.bytes, i));
    case field_type::kWord: return std::to_string(ValueAt(data_.words, i));
    case field_type::kInt64: return std::to_string(ValueAt(data_.int64s, i));
    case field_type::kText: return std::string(TextAt(i));
    case field_type::kHeapText: return std::string(HeapTextAt(i));
    case field_type::kBoolean: return ValueAt(data_.booleans, i) != 0 ? "T" : "F";
    case field_type::kSingle: return FormatFloatGeneral(ValueAt(data_.singles, i));
    case field_type::kDouble: return FormatFloatGeneral(ValueAt(data_.doubles, i));
    case field_type::kCardinal:
      // A cardinal field named r_dt is shown as a date-time from seconds, the same way
      // kSeconds2000 is.
      if (name_ == "r_dt") return DateTimeText(SecondsToDateTime(ValueAt(data_.cardinals, i)));
      return std::to_string(ValueAt(data_.cardinals, i));
    case field_type::kDateTime: return DateTimeText(ValueAt(data_.date_times, i));
    case field_type::kSeconds2000: return DateTimeText(SecondsToDateTime(ValueAt(data_.cardinals, i)));
    case field_type::kRawInteger: return HexAtLeast4(ValueAt(data_.integers, i));
    case field_type::kBlob:
    case field_type::kFlagBlob: {
      const ByteSpan blob = data_.blobs.Get(i);
      const size_t width = data_.blobs.width();
      std::string out;
      // Blob bytes become decimal numbers, each followed by a space; flag blobs become T for byte
      // 1 and F otherwise. Bytes 1, 0, 255 give "1 0 255 " or "TFF".
      out.reserve(type_ == field_type::kBlob ? width * 4 : width);
      for (size_t k = 0; k < width; ++k) {
        // Beyond the stored entries the bytes read as 0, so the text always spans the full width.
        const uint8_t b = k < blob.size() ? blob[k] : 0;
        if (type_ == field_type::kBlob) {
          out += std::to_string(b);
          out.push_back(' ');
        } else {
          out.push_back(b == 1 ? 'T' : 'F');
        }
      }
      return out;
    }
    case field_type::kDictWord:
    case field_type::kDictByte: {
      const uint32_t code = CodeAt(i);
      // Code 0 means no value and gives an empty text without a dictionary lookup.
      return code == 0 ? std::string() : std::string(DictionaryTextOf(code));
    }
    case field_type::kTextList: {
      // Each record owns Size consecutive entries in text_lists, each shown quoted and followed by
      // a space. With Size 3, record index 2 uses entries 6, 7 and 8; entries past length_ show as
      // empty quotes.
      const size_t per_record = static_cast<size_t>(std::max(size_, 0));
      std::string out;
      for (size_t k = 0; k < per_record; ++k) {
        out.push_back('"');
        if (i < length_) out.append(data_.text_lists.Get(i * per_record + k));
        out.append("\" ");
      }
      return out;
    }
    default:
      return {};
  }
}

// --- Pending writes -----------------------------------------------------------

void FieldGFB::SetInteger(int32_t v) {
  // Every setter does nothing unless the field is real and the table is editing.
  if (!Writable()) return;
  // changed is set before the switch, so a type this setter does not handle is still marked
  // changed, with its earlier pending values.
  pending_.changed = true;
  switch (type_) {
    case field_type::kInteger:
    case field_type::kRawInteger: pending_.integer = v; break;
    case field_type::kText: pending_.text = std::to_string(v); break;
    // Out-of-range values, whether negative or too large, become 255 for a byte and 65535 for a
    // word.
    case field_type::kByte: pending_.byte = v < 0 || v > 255 ? 255 : static_cast<uint8_t>(v); break;
    case field_type::kBoolean: pending_.boolean = v == 1; break;
    case field_type::kWord: pending_.word = v < 0 || v > 65535 ? 65535 : static_cast<uint16_t>(v); break;
    case field_type::kSingle: pending_.single = static_cast<float>(v); break;
    case field_type::kDouble: pending_.dbl = v; break;
    case field_type::kCardinal:
    // Negative values become 0 for cardinals and seconds.
    case field_type::kSeconds2000: pending_.cardinal = v < 0 ? 0 : static_cast<uint32_t>(v); break;
    case field_type::kDateTime:
      // The integer sets the whole-day part and clears the time of day.
      pending_.date = v;
      pending_.time = 0;
      break;
    default: break;
  }
}

void FieldGFB::SetInt64(int64_t v) {
  if (!Writable()) return;
  pending_.changed = true;
  switch (type_) {
    // Narrowed to 32 bits by the cast.
    case field_type::kInteger: pending_.integer = static_cast<int32_t>(v); break;
    case field_type::kText: pending_.text = std::to_string(v); break;
    case field_type::kBoolean: pending_.boolean = v == 1; break;
    case field_type::kSingle: pending_.single = static_cast<float>(v); break;
    case field_type::kDouble: pending_.dbl = static_cast<double>(v); break;
    case field_type::kCardinal:
    case field_type::kSeconds2000: pending_.cardinal = v < 0 ? 0 : static_cast<uint32_t>(v); break;
    // Here negatives become 0 and large values saturate at 255, unlike SetInteger, which maps both
    // to 255.
    case field_type::kByte: pending_.byte = v < 0 ? 0 : static_cast<uint8_t>(std::min<int64_t>(v, 255)); break;
    case field_type::kWord: pending_.word = v < 0 ? 0 : static_cast<uint16_t>(std::min<int64_t>(v, 65535)); break;
    case field_type::kDateTime:
      pending_.date = static_cast<double>(v);
      pending_.time = 0;
      break;
    case field_type::kInt64: pending_.int64 = v; break;
    default: break;
  }
}

void FieldGFB::SetBoolean(bool b) {
  if (!Writable()) return;
  pending_.changed = true;
  switch (type_) {
    case field_type::kInteger: pending_.integer = b ? 1 : 0; break;
    case field_type::kByte: pending_.byte = b ? 1 : 0; break;
    case field_type::kBoolean: pending_.boolean = b; break;
    case field_type::kText: pending_.text.assign(1, b ? 'T' : 'F'); break;
    default: break;
  }
}

void FieldGFB::SetDateTime(DateTime t) {
  if (!Writable()) return;
  pending_.changed = true;
  if (type_ == field_type::kDateTime) {
    // Split into whole days and the fraction of a day: 45000.75 gives date 45000 and time 0.75.
    pending_.date = std::trunc(t);
    pending_.time = t - pending_.date;
  } else if (type_ == field_type::kSeconds2000) {
    const DateTimeParts parts = DecodeDateTime(t);
    // Seconds are counted from kSecondsOriginDay: whole days times kSecondsPerDay, plus the
    // decoded hour, minute and second.
    const double days = std::trunc(t) - kSecondsOriginDay;
    const double seconds = days * kSecondsPerDay + parts.hour * 3600 + parts.minute * 60 + parts.second;
    // A moment before 2000 (or past 2136) has no seconds count; the nearest one is sent.
    pending_.cardinal = !(seconds > 0) ? 0
                        : seconds >= 4294967295.0 ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(seconds);
  }
}

void FieldGFB::SetString(std::string_view s) {
  if (!Writable()) return;
  pending_.changed = true;
  switch (type_) {
    // Unparsable text sets 0. Byte, word and cardinal take the parsed int32 cut to their width by
    // the cast, so 300 becomes 44 for a byte.
    case field_type::kInteger: pending_.integer = Int32TextOr(s, 0); break;
    case field_type::kByte: pending_.byte = static_cast<uint8_t>(Int32TextOr(s, 0)); break;
    case field_type::kWord: pending_.word = static_cast<uint16_t>(Int32TextOr(s, 0)); break;
    case field_type::kCardinal: pending_.cardinal = static_cast<uint32_t>(Int32TextOr(s, 0)); break;
    case field_type::kText:
    case field_type::kHeapText: pending_.text = CutToShortString(s); break;
    case field_type::kBoolean: pending_.boolean = s == "T"; break;
    case field_type::kSingle: {
      double v = 0;
      pending_.single = ParseFloatText(s, &v) ? ToSingle(v) : 0.0f;
      break;
    }
    case field_type::kDouble: {
      double v = 0;
      if (ParseFloatText(s, &v)) {
        pending_.dbl = v;
      } else {
        // Only doubles clear changed on unparsable text; the other kinds store 0 and stay changed.
        pending_.changed = false;
      }
      break;
    }
    case field_type::kDateTime: {
      DateTime t = 0;
      // Only the time-of-day part is replaced; the pending date keeps whatever it held.
      pending_.time = ParseTime(s, &t) ? t : 0;
      break;
    }
    case field_type::kDictWord:
    case field_type::kDictByte: {
      // The text is kept for the image. The code is found by a case-insensitive match, through
      // Cp1251Lower, against the dictionary texts; no match gives code 0.
      pending_.text = CutToShortString(s);
      const std::string wanted = Cp1251Lower(s);
      uint32_t code = 0;
      for (size_t k = 0; k < DictionarySize(); ++k) {
        if (Cp1251Lower(data_.texts.Get(k)) == wanted) {
          code = DictionaryCode(k);
          break;
        }
      }
      if (type_ == field_type::kDictWord) {
        pending_.word = static_cast<uint16_t>(code);
      } else {
        pending_.byte = static_cast<uint8_t>(code);
      }
      break;
    }
    default: break;
  }
}

void FieldGFB::SetBytes(ByteSpan bytes) {
  if (!Writable()) return;
  pending_.changed = true;
  // changed is already set, so a non-blob field, or one with Size below 1, is still marked changed
  // without a blob.
  if (storage_ != Storage::kBlob || size_ < 1) return;
  const size_t size = data_.blobs.width();
  // The pending blob always has the column width: shorter input is zero-padded and longer input is
  // cut.
  pending_.blob.assign(size, 0);
  std::copy_n(bytes.begin(), std::min(size, bytes.size()), pending_.blob.begin());
}

void FieldGFB::SetFilterText(std::string_view s) {
  filter_.text = Cp1251Lower(s);
  // The stored text is lowercased for case-insensitive matching, and the filter is active only for
  // a nonempty text.
  filter_.active = !s.empty();
}

// Maps each storage kind to the FieldValue member that the change image writes for it; dictionary
// fields send their text, not their code.
FieldValue FieldGFB::PendingImageValue() const {
  FieldValue v;
  switch (storage_) {
    case Storage::kInt32: v.integer = pending_.integer; break;
    case Storage::kText:
    case Storage::kDictWord:
    case Storage::kDictByte:
    case Storage::kHeap: v.text = pending_.text; break;
    case Storage::kByte: v.integer = pending_.byte; break;
    case Storage::kBoolean: v.integer = pending_.boolean ? 1 : 0; break;
    case Storage::kWord: v.integer = pending_.word; break;
    case Storage::kSingle: v.number = pending_.single; break;
    case Storage::kDouble: v.number = pending_.dbl; break;
    case Storage::kCardinal: v.integer = pending_.cardinal; break;
    case Storage::kDateTime: v.number = PendingDateTime(); break;
    case Storage::kBlob: v.blob = pending_.blob; break;
    case Storage::kInt64: v.integer = pending_.int64; break;
    case Storage::kChar: v.integer = pending_.character; break;
    case Storage::kTextList: v.list = pending_.list; break;
    case Storage::kNone: break;
  }
  return v;
}

// Rebuilds the descriptor from the values copied at construction.
FieldDescriptor FieldGFB::Descriptor() const {
  FieldDescriptor d;
  d.id = id_;
  d.name = name_;
  d.type = type_;
  d.size = size_;
  d.subsize = subsize_;
  return d;
}

// Sums capacities rather than sizes, so reserved but unused space counts too.
size_t FieldGFB::MemoryBytes() const {
  const Stru_Data& c = data_;
  return sizeof(FieldGFB) + MemoryOf(c.integers) + c.texts.MemoryBytes() + MemoryOf(c.bytes) +
         MemoryOf(c.booleans) + MemoryOf(c.words) + MemoryOf(c.singles) + MemoryOf(c.doubles) +
         MemoryOf(c.cardinals) + MemoryOf(c.date_times) + c.blobs.MemoryBytes() +
         MemoryOf(c.int64s) + MemoryOf(c.chars) + c.text_lists.MemoryBytes() + c.heap.capacity() +
         c.histogram.MemoryBytes() + name_.capacity();
}

}  // namespace gate
