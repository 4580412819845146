/*
 * Reads one field of many records either straight from the field's column arrays or, for other
 * types and editing tables, through the engine for each record. The constructor picks the mode
 * once from the field object at record 0; every read then maps record r to column index r-1.
 */
#include "gatesvc/replica/field_reader.h"

#include <algorithm>

#include "tables/field.h"
#include "tables/table.h"

namespace gate {

// The message names the field and its table.
int32_t ReadInteger(FieldGFB* f) {
  int32_t v = 0;
  if (!f->TryAsInteger(&v)) {
    throw FieldReadError("field " + f->name() + " of " + f->table()->NameTable() + " is not a number");
  }
  return v;
}

FieldReader::FieldReader(TGFBaseC* table, int number) : table_(table), number_(number) {
  FieldGFB* f = table->FieldAtRecord(number, 0);
  // Mode stays kEngine for a none field or an editing table, so every read then goes through
  // FieldAtRecord.
  if (f->IsNone() || table->Editing()) return;
  const Stru_Data& d = f->data();
  switch (f->type()) {
    case field_type::kText:
      mode_ = Mode::kText;
      texts_ = &d.texts;
      break;
    case field_type::kInteger:
      mode_ = Mode::kInteger;
      integers_ = d.integers.data();
      size_ = d.integers.size();
      break;
    case field_type::kByte:
      mode_ = Mode::kByte;
      bytes_ = d.bytes.data();
      size_ = d.bytes.size();
      break;
    default:
      // A blob column is read as one contiguous array of width_-byte entries starting at the first
      // blob; a zero width leaves size_ 0, so every read gives 0.
      if (f->storage() == Storage::kBlob) {
        mode_ = Mode::kBlob;
        width_ = d.blobs.width();
        size_ = width_ == 0 ? 0 : d.blobs.size();
        bytes_ = size_ == 0 ? nullptr : d.blobs.Get(0).data();
      }
  }
}

FieldReader::FieldReader(TGFBaseC* table, std::string_view name) : FieldReader(table, table->FieldNumber(name)) {}

std::string_view FieldReader::Text(int32_t r) {
  if (mode_ == Mode::kText) return texts_->Get(Index(r));
  scratch_ = table_->FieldAtRecord(number_, r)->AsString();
  return scratch_;
}

int32_t FieldReader::Integer(int32_t r) {
  const size_t i = Index(r);
  // Records outside the column (r of 0, or beyond size_) read as 0 here rather than going to the
  // engine.
  if (mode_ == Mode::kInteger) return i < size_ ? integers_[i] : 0;
  if (mode_ == Mode::kByte) return i < size_ ? bytes_[i] : 0;
  return ReadInteger(table_->FieldAtRecord(number_, r));
}

uint8_t FieldReader::BlobByte(int32_t r, size_t k) {
  const size_t i = Index(r);
  if (mode_ == Mode::kBlob) return i < size_ && k < width_ ? bytes_[i * width_ + k] : 0;
  // The engine path copies the field's bytes on each call.
  const Bytes b = table_->FieldAtRecord(number_, r)->AsBytes();
  return k < b.size() ? b[k] : 0;
}

std::span<const int32_t> ViewOf(TGFBaseC* table) {
  const std::vector<int32_t>& view = table->View();
  // A negative Count counts as 0, and the span never passes the view's end: Count 5 with a view of
  // 3 gives 3 entries.
  const size_t count = static_cast<size_t>(std::max(table->Count(), 0));
  return std::span<const int32_t>(view.data(), std::min(count, view.size()));
}

ObjectState ObjectStateAt(FieldReader& state_flags, int32_t r) {
  return {(state_flags.BlobByte(r, 0) & object_field::kUnderMaintenanceBit) != 0,
          (state_flags.BlobByte(r, 1) & object_field::kUnderInstructionBit) != 0};
}

std::string_view MaintenanceLogin(std::string_view field) {
  // "abc@#def" gives "abc"; a field without the separator gives empty, not the whole field.
  const size_t sep = field.find(object_field::kLoginSeparator);
  return sep == std::string_view::npos ? std::string_view() : field.substr(0, sep);
}

}  // namespace gate
