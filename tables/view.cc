// The view of a table (visible records in display order), its cursor and the
// edit cycle whose changes travel to the message server as change images.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/cp1251.h"
#include "tables/change_images.h"
#include "tables/table.h"

namespace gate {

namespace {

// Start values of the sort key range: a sort field that is not of type 1
// therefore pads its keys to 8 characters.
constexpr int64_t kSortMinStart = 1048575;
// Min starts high and max low, so the first integer key replaces both; for other key types neither
// moves, and the padding width becomes the length of "-1048575".
constexpr int64_t kSortMaxStart = -1048575;

// Applies one of the six comparison operators; an unknown operator code clears *known, and Refresh
// then counts the condition as neither passed nor failed.
template <class T>
bool Compare(uint8_t oper, T v, T c, bool* known) {
  *known = true;
  switch (oper) {
    case FilterCondition::kEqual: return v == c;
    case FilterCondition::kNotEqual: return v != c;
    case FilterCondition::kLess: return v < c;
    case FilterCondition::kGreater: return v > c;
    case FilterCondition::kLessEqual: return v <= c;
    case FilterCondition::kGreaterEqual: return v >= c;
    default: *known = false; return false;
  }
}

// The text match modes behind the equal and not-equal text operators; an unknown mode never
// matches. Refresh passes the record text lowered and the wanted text as the filter holds it.
bool TextMatches(uint8_t match, std::string_view text, std::string_view wanted) {
  switch (match) {
    case FilterCondition::kContains: return text.find(wanted) != std::string_view::npos;
    case FilterCondition::kEndsWith: return text.ends_with(wanted);
    case FilterCondition::kBeginsWith: return text.starts_with(wanted);
    case FilterCondition::kEquals: return text == wanted;
    default: return false;
  }
}

}  // namespace

// Rebuilds view_, the 1-based record numbers in display order, from scratch: deleted records drop
// out, then filters and the master link apply, then keys sort. Does nothing while an edit has
// switched refresh off, or when there are no fields.
void TGFBaseC::Refresh() {
  if (!refresh_enabled_ || fields_.empty()) return;
  NoteChange();

  FieldGFB* sort_field = FindField(sort_);
  // A missing sort field turns sorting off, which keeps the later uses of sort_field to cases
  // where it was found.
  if (sort_field == nullptr) sorted_ = false;
  FieldGFB* slave = FindField(slave_field_);

  // The flag byte of field 2, when field 2 keeps bytes.
  const Column<uint8_t>* flags = nullptr;
  // Bit 0 of field 2's byte marks a deleted record; when field 2 keeps no bytes, no record counts
  // as deleted.
  if (fields_.size() >= 2) {
    const FieldGFB& f2 = *fields_[1];
    if (f2.storage_ == Storage::kByte || f2.storage_ == Storage::kDictByte) flags = &f2.data_.bytes;
  }

  std::vector<const FieldGFB*> conditions;
  // Only active filters of integer, text and byte fields take part; filters on other types are
  // ignored.
  if (filtered_) {
    for (const auto& f : fields_) {
      if (f->filter_.active && (f->type_ == field_type::kInteger || f->type_ == field_type::kText ||
                                f->type_ == field_type::kByte)) {
        conditions.push_back(f.get());
      }
    }
  }

  bool use_master = false;
  int64_t master_value = 0;
  // A detail table keeps only records whose slave field equals the master field of the master's
  // current record.
  if (master_ != nullptr && slave != nullptr && master_->HasField(master_field_)) {
    use_master = true;
    master_value = master_->FieldByName(master_field_)->AsInteger();
  }

  const size_t n = physical_count_ > 0 ? static_cast<size_t>(physical_count_) : 0;
  view_.clear();
  view_.reserve(n);
  std::vector<std::string> keys;
  int64_t key_min = kSortMinStart;
  int64_t key_max = kSortMaxStart;
  const bool integer_keys = sorted_ && sort_field->type_ == field_type::kInteger;

  const bool flags_only = conditions.empty() && !use_master && !sorted_;
  // Each number is written at out[visible], but visible advances only for a clear flag, so a
  // deleted record is overwritten by the next. Flags {0,1,0}: 1 goes to slot 0, 2 to slot 1, 3
  // over it, giving {1,3}.
  if (flags_only) {
    // The usual case in the service: only the deletion flags decide. One
    // branch-free pass.
    view_.resize(n);
    int32_t* out = view_.data();
    size_t visible = 0;
    const size_t flagged = flags != nullptr ? std::min(n, flags->size()) : 0;
    const uint8_t* flag = flagged != 0 ? flags->data() : nullptr;
    for (size_t r = 0; r < flagged; ++r) {
      out[visible] = static_cast<int32_t>(r + 1);
      visible += (flag[r] & 1) ^ 1;
    }
    for (size_t r = flagged; r < n; ++r) out[visible++] = static_cast<int32_t>(r + 1);
    view_.resize(visible);
  }

  for (size_t r = 0; r < n && !flags_only; ++r) {
    if (flags != nullptr && r < flags->size() && ((*flags)[r] & 1) != 0) continue;

    if (!conditions.empty()) {
      int passed = 0;
      int failed = 0;
      int evaluated = 0;
      for (const FieldGFB* f : conditions) {
        const FilterCondition& fc = f->filter_;
        bool known = false;
        bool pass = false;
        if (f->type_ == field_type::kText) {
          const std::string text = Cp1251Lower(f->TextAt(r));
          // Equal and not-equal on text use the filter's match mode, with not-equal inverting it;
          // the other operators compare the lowered text byte by byte.
          if (fc.oper == FilterCondition::kEqual || fc.oper == FilterCondition::kNotEqual) {
            known = true;
            pass = TextMatches(fc.match, text, fc.text) == (fc.oper == FilterCondition::kEqual);
          } else {
            pass = Compare<std::string_view>(fc.oper, text, fc.text, &known);
          }
        } else if (f->type_ == field_type::kInteger) {
          pass = Compare<int32_t>(fc.oper, ValueAt(f->data_.integers, r), fc.integer, &known);
        } else {
          pass = Compare<uint8_t>(fc.oper, ValueAt(f->data_.bytes, r), fc.byte, &known);
        }
        ++evaluated;
        if (known) pass ? ++passed : ++failed;
      }
      // Mode 0 drops a record on any failed condition, mode 1 keeps it only when one passed; other
      // modes keep it. Unknown-operator conditions count as neither, so in mode 1 a record whose
      // conditions are all unknown is dropped.
      if (evaluated > 0) {
        if (filter_oper_ == 0 && failed > 0) continue;
        if (filter_oper_ == 1 && passed == 0) continue;
      }
    }

    if (use_master && slave->IntegerAt(r) != master_value) continue;

    view_.push_back(static_cast<int32_t>(r + 1));
    // keys[k] belongs to view_[k]; integer keys also widen the range that sets the padding width.
    if (sorted_) {
      if (integer_keys) {
        const int32_t v = ValueAt(sort_field->data_.integers, r);
        key_min = std::min<int64_t>(key_min, v);
        key_max = std::max<int64_t>(key_max, v);
        keys.push_back(std::to_string(v));
      } else {
        keys.push_back(sort_field->StringAtRecord(static_cast<int32_t>(r + 1)));
      }
    }
  }

  if (sorted_) {
    // Zero padding to the widest key makes text order follow number order for non-negative keys: 7
    // and 12 give width 2, so "07" sorts before "12".
    if (sort_field->type_ != field_type::kText && sort_field->type_ != field_type::kDictWord) {
      const size_t width = std::max(std::to_string(key_max).size(), std::to_string(key_min).size());
      for (std::string& key : keys) {
        if (key.size() < width) key.insert(0, width - key.size(), '0');
      }
    }
    // The stable sort keeps records with equal keys in record order.
    for (std::string& key : keys) key = Cp1251Lower(key);
    std::vector<size_t> order(view_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<int32_t> sorted_view(view_.size());
    for (size_t k = 0; k < order.size(); ++k) sorted_view[k] = view_[order[k]];
    view_ = std::move(sorted_view);
  }

  count_ = static_cast<int32_t>(view_.size());
  if (count_ == 0) access_record_ = -1;
  if (OnRefresh) OnRefresh(*this);
}

// Ignored while editing or on an empty view. Positions below 1 go to the first row; a position
// past the end is stored but leaves the cursor. Details refresh either way.
void TGFBaseC::SetRecordIndex(int32_t p) {
  if (editing_ || count_ <= 0 || view_.empty()) return;
  if (p < 1) {
    view_position_ = 1;
    cursor_ = view_[0];
  } else {
    view_position_ = p;
    if (p <= count_ && static_cast<size_t>(p) <= view_.size()) cursor_ = view_[p - 1];
  }
  // Detail tables follow the cursor.
  for (TGFBaseC* detail : details_) detail->Refresh();
}

// Unlike SetRecordIndex, this also sets the accessed record and does not refresh detail tables.
void TGFBaseC::First() {
  if (count_ <= 0 || view_.empty()) return;
  view_position_ = 1;
  cursor_ = view_[0];
  access_record_ = view_[0];
}

// During an edit the refresh here does nothing, so the change shows only at a refresh after
// editing ends.
void TGFBaseC::SetSorted(bool on) {
  sorted_ = on;
  Refresh();
}

void TGFBaseC::SetFiltered(bool on) {
  filtered_ = on;
  Refresh();
}

// Unlinks from the old master's detail list before linking, so setting the same master twice
// leaves one entry.
void TGFBaseC::SetMasterTable(TGFBaseC* master) {
  if (master_ != nullptr) {
    auto& d = master_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  master_ = master;
  if (master_ != nullptr) master_->details_.push_back(this);
  Refresh();
}

void TGFBaseC::SetMasterField(std::string_view name) {
  master_field_ = std::string(name);
  Refresh();
}

void TGFBaseC::SetSlaveField(std::string_view name) {
  slave_field_ = std::string(name);
  Refresh();
}

// edit_existing_ false makes Post send an append image without a key.
void TGFBaseC::Append() {
  editing_ = true;
  edit_existing_ = false;
  refresh_enabled_ = false;
}

void TGFBaseC::Edit() {
  editing_ = true;
  edit_existing_ = true;
  refresh_enabled_ = false;
  edited_key_ = FieldByName("n_abs")->AsInteger();
  for (const auto& f : fields_) {
    f->pending_.changed = false;
    if (f->type_ == field_type::kDateTime) {
      // A date-time value splits into whole days and the day fraction: 45000.75 gives date 45000
      // and time 0.75; without a cursor record both are 0.
      const double v = cursor_ >= 1 ? ValueAt(f->data_.date_times, static_cast<size_t>(cursor_) - 1) : 0;
      f->pending_.date = std::trunc(v);
      f->pending_.time = v - f->pending_.date;
    }
  }
}

void TGFBaseC::Cancel() {
  refresh_enabled_ = true;
  editing_ = false;
  for (const auto& f : fields_) f->pending_.changed = false;
}

// Only fields marked changed enter the change image. Returns whether the send handler took it,
// false without a handler or outside an edit; local records and the view stay unchanged.
bool TGFBaseC::Post() {
  if (!editing_) {
    refresh_enabled_ = true;
    return false;
  }
  editing_ = false;
  ChangeImageWriter image(name_, edit_existing_ ? std::optional<int32_t>(edited_key_) : std::nullopt);
  for (const auto& f : fields_) {
    // In a detail table the integer slave field always takes the master's current value, so an
    // appended record joins the master record.
    if (master_ != nullptr && f->type_ == field_type::kInteger && f->name_ == slave_field_) {
      f->pending_.integer = master_->FieldByName(master_field_)->AsInteger();
      f->pending_.changed = true;
    }
    if (!f->pending_.changed) continue;
    image.AddEntry(f->Descriptor(), f->PendingImageValue());
    f->pending_.changed = false;
  }
  const Bytes bytes = image.Finish(user_name_);
  bool taken = false;
  if (OnNetDataSend) {
    taken = OnNetDataSend(*this, edit_existing_ ? kCommandEditRecord : kCommandAppendRecord, bytes);
  }
  refresh_enabled_ = true;
  return taken;
}

void TGFBaseC::EndEdit() {
  for (TGFBaseC* detail : details_) detail->Refresh();
}

void TGFBaseC::SendDelete() {
  DeleteImage image;
  image.table_name = name_;
  image.key = FieldByName("n_abs")->AsInteger();
  image.user_name = user_name_;
  const Bytes bytes = WriteDeleteImage(image);
  if (OnNetDataSend) OnNetDataSend(*this, kCommandDeleteRecord, bytes);
}

void TGFBaseC::SendDictionaryValue(std::string_view name, uint32_t code) {
  DictionaryValueImage image;
  image.table_name = name_;
  image.field_name = std::string(name);
  // For a field not found, the image keeps its default type and subsize; only the subsize's low
  // byte is sent.
  if (const FieldGFB* f = FindField(name)) {
    image.type = f->type_;
    image.subsize_low = static_cast<uint8_t>(f->subsize_);
  }
  image.code = code;
  const Bytes bytes = WriteDictionaryValueImage(image);
  if (OnNetDataSend) OnNetDataSend(*this, kCommandDictionaryValue, bytes);
}

}  // namespace gate
