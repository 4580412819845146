/*
 * Implements the core of TGFBaseC: construction, master/detail unlinking on destruction, the field
 * list with its name index, and lookups that set the access record before returning a field or the
 * none field. It also holds the column swap used for loading apart and the change count. Every
 * step that may change data first calls NoteChange, which draws a fresh value from one atomic
 * sequence shared by all tables.
 */
#include "tables/table.h"

#include <algorithm>
#include <atomic>

#include "tables/images.h"

namespace gate {

namespace {

// Tables live on several threads (each under its own lock), so the shared
// sequence is atomic; relaxed order suffices, as a table's own value is
// only read under the lock that guards the table.
uint64_t NextChangeCount() {
  static std::atomic<uint64_t> sequence{0};
  // fetch_add returns the previous value, so the first value handed out is 1.
  return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The none field is built up front so lookups can always return it instead of null. change_count_
// comes from the shared sequence, so a new table starts above any earlier table's value.
TGFBaseC::TGFBaseC(std::string_view name)
    : name_(name),
      none_(new FieldGFB(this, FieldGFB::NoneTag{})),
      max_update_growth_(kMaxRecordUpdateGrowth),
      change_count_(NextChangeCount()) {}

// Removes this table from its master's detail list and clears each detail's master pointer, so no
// table keeps a pointer to a destroyed one.
TGFBaseC::~TGFBaseC() {
  if (master_ != nullptr) {
    auto& d = master_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  for (TGFBaseC* detail : details_) detail->master_ = nullptr;
}

void TGFBaseC::NoteChange() { change_count_ = NextChangeCount(); }

void TGFBaseC::SetCount(int32_t n) {
  NoteChange();
  physical_count_ = n;
  count_ = n;
}

void TGFBaseC::Clear() {
  NoteChange();
  physical_count_ = 0;
  count_ = 0;
  fields_.clear();
  field_index_.clear();
  view_ = {};
}

// After the swap, each field's back-pointer is reset to the table that now owns it, because reads
// use that table's access record and conversion-error state.
void TGFBaseC::SwapColumns(TGFBaseC& loaded) {
  NoteChange();
  loaded.NoteChange();
  std::swap(physical_count_, loaded.physical_count_);
  std::swap(count_, loaded.count_);
  fields_.swap(loaded.fields_);
  field_index_.swap(loaded.field_index_);
  view_.swap(loaded.view_);
  for (const auto& f : fields_) f->table_ = this;
  for (const auto& f : loaded.fields_) f->table_ = &loaded;
}

// try_emplace stores the current field count as the new index. For fields a and b, AddField(c)
// returns 2, while AddField(a) returns 0 and adds nothing. NoteChange runs even for a duplicate
// name.
int TGFBaseC::AddField(const FieldDescriptor& d) {
  NoteChange();
  const auto [it, added] = field_index_.try_emplace(d.name, static_cast<int>(fields_.size()));
  if (!added) return it->second;
  fields_.push_back(std::make_unique<FieldGFB>(this, d));
  return it->second;
}

FieldGFB* TGFBaseC::FindField(std::string_view name) const {
  const auto it = field_index_.find(name);
  return it == field_index_.end() ? nullptr : fields_[static_cast<size_t>(it->second)].get();
}

// With an empty view the access record keeps its previous value.
void TGFBaseC::AtCursor() {
  if (count_ > 0) access_record_ = cursor_;
}

void TGFBaseC::AtViewPosition(int32_t p) {
  // The view may be shorter than Count between a Count write and the rebuild.
  if (p >= 1 && p <= count_ && static_cast<size_t>(p) <= view_.size()) access_record_ = view_[p - 1];
}

FieldGFB* TGFBaseC::FieldByName(std::string_view name) {
  AtCursor();
  return FieldOrNone(FindField(name));
}

FieldGFB* TGFBaseC::FieldByNumber(int n) {
  AtCursor();
  return NumberOrNone(n);
}

FieldGFB* TGFBaseC::FieldByNameAt(std::string_view name, int32_t p) {
  AtViewPosition(p);
  return FieldOrNone(FindField(name));
}

FieldGFB* TGFBaseC::FieldByNumberAt(int n, int32_t p) {
  AtViewPosition(p);
  return NumberOrNone(n);
}

FieldGFB* TGFBaseC::FieldAtRecord(int n, int32_t r) {
  access_record_ = r;
  return NumberOrNone(n);
}

// Converts the 0-based index to the 1-based field number, so 0 can mean absent.
int TGFBaseC::FieldNumber(std::string_view name) const {
  const auto it = field_index_.find(name);
  return it == field_index_.end() ? 0 : it->second + 1;
}

uint8_t TGFBaseC::FieldType(std::string_view name) const {
  const FieldGFB* f = FindField(name);
  return f != nullptr ? f->type_ : 0;
}

int32_t TGFBaseC::FieldSize(std::string_view name) const {
  const FieldGFB* f = FindField(name);
  return f != nullptr ? f->size_ : 0;
}

int32_t TGFBaseC::FieldSubSize(std::string_view name) const {
  const FieldGFB* f = FindField(name);
  return f != nullptr ? f->subsize_ : 0;
}

void TGFBaseC::DictionaryList(std::string_view name,
                              std::vector<std::pair<std::string, uint32_t>>* list) const {
  list->clear();
  const FieldGFB* f = FindField(name);
  if (f == nullptr) return;
  const size_t n = f->DictionarySize();
  list->reserve(n);
  for (size_t k = 0; k < n; ++k) {
    list->emplace_back(std::string(f->DictionaryText(k)), f->DictionaryCode(k));
  }
}

size_t TGFBaseC::KeyColumnLength() const {
  return fields_.empty() ? 0 : fields_[0]->length_;
}

// Only the first failure is kept until ClearConversionError, and its text names the access record
// that was being read.
void TGFBaseC::NoteConversionFailure(const FieldGFB& f, std::string_view text) {
  if (!conversion_error_.empty()) return;
  conversion_error_ = "table \"" + name_ + "\" field \"" + f.name_ + "\" record " +
                      std::to_string(access_record_) + ": \"" + std::string(text) +
                      "\" is not a number";
}

size_t TGFBaseC::MemoryBytes() const {
  // Counts the view's capacity rather than its size, since that is what it holds in memory.
  size_t bytes = sizeof(TGFBaseC) + view_.capacity() * sizeof(int32_t);
  for (const auto& f : fields_) bytes += f->MemoryBytes();
  return bytes;
}

}  // namespace gate
