/*
 * Finds records by key or by login, and copies the list fields of the request and assignment
 * tables into TechListValues. TechListColumn decides once, from the field at record 0, how a field
 * is read. The two list readers hold one column per reply value, and their CopyEntry calls append
 * values in the order the replies are written, so the order of the calls is the reply's layout.
 * Date-time columns keep a pointer into the table's storage taken at construction.
 */
#include "gatesvc/technician/tech_task_tables.h"

#include "tables/field.h"
#include "tables/table.h"

namespace gate {
std::optional<KeyedRecord> FindRecordByKey(TGFBaseC* table, int32_t key) {
  if (table == nullptr) return std::nullopt;
  FieldReader keys(table, common_field::kKey);
  int32_t p = 0;
  for (const int32_t r : ViewOf(table)) {
    // Positions count from 1: the first record in view order is position 1, whatever its physical
    // record number.
    ++p;
    if (keys.Integer(r) == key) return KeyedRecord{p, r};
  }
  return std::nullopt;
}

std::vector<int32_t> RecordsOfLogin(TGFBaseC* table, int login_field, std::string_view login) {
  std::vector<int32_t> out;
  if (table == nullptr) return out;
  FieldReader logins(table, login_field);
  for (const int32_t r : ViewOf(table)) {
    // The comparison is exact, with no trimming or case folding.
    if (logins.Text(r) == login) out.push_back(r);
  }
  return out;
}

TechListColumn::TechListColumn(TGFBaseC* table, int number)
    : table_(table), number_(number), reader_(table, number) {
  // Record 0 is read only to learn the field's type and, for date-times, the column's storage. The
  // mode stays kEngine for a field that is none, for a table that is editing, and for any type
  // other than the three.
  const FieldGFB* f = table->FieldAtRecord(number, 0);
  if (f->IsNone() || table->Editing()) return;
  switch (f->type()) {
    case field_type::kText: mode_ = Mode::kText; break;
    case field_type::kInteger: mode_ = Mode::kInteger; break;
    case field_type::kDateTime:
      mode_ = Mode::kDateTime;
      // The pointer and size address the column's vector directly, so they hold only while the
      // table is not changed.
      date_times_ = f->data().date_times.data();
      size_ = f->data().date_times.size();
      break;
    default: break;
  }
}

void TechListColumn::CopyTo(int32_t r, TechListValues* values) {
  switch (mode_) {
    case Mode::kText: values->AddText(reader_.Text(r)); return;
    case Mode::kInteger: values->AddInteger(reader_.Integer(r)); return;
    case Mode::kDateTime: {
      // Physical record 1 is element 0. Record 0 wraps to a huge index and, like any record past
      // the column's end, is written as 0.
      const size_t i = static_cast<size_t>(r) - 1;
      values->AddDateTime(i < size_ ? date_times_[i] : 0);
      return;
    }
    // This is the slowest path: a field lookup and a text conversion for every record.
    case Mode::kEngine: values->AddText(table_->FieldAtRecord(number_, r)->AsString()); return;
  }
}

RequestListReader::RequestListReader(TGFBaseC* zayavki)
    : key_(zayavki, common_field::kKey),
      number_(zayavki, zayavki_field::kNumber),
      object_(zayavki, zayavki_field::kObjectName),
      address_(zayavki, zayavki_field::kObjectAddress),
      time_(zayavki, zayavki_field::kTime),
      text_(zayavki, zayavki_field::kText),
      state_(zayavki, zayavki_field::kTechState),
      result_(zayavki, zayavki_field::kResult) {}

void RequestListReader::CopyEntry(int32_t record, TechListValues* values) {
  key_.CopyTo(record, values);
  number_.CopyTo(record, values);
  object_.CopyTo(record, values);
  address_.CopyTo(record, values);
  time_.CopyTo(record, values);
  text_.CopyTo(record, values);
  // The state is written as an integer read by a FieldReader, not through a column, so a
  // non-number throws instead of being copied as text.
  values->AddInteger(state_.Integer(record));
  result_.CopyTo(record, values);
}

AssignmentListReader::AssignmentListReader(TGFBaseC* zadachp, TGFBaseC* zadachpo, TGFBaseC* zadach)
    : part_(zadachp, zadachp_field::kPart),
      task_(zadachpo, zadachpo_field::kTask),
      key_(zadachp, common_field::kKey),
      number_(zadach, zadach_field::kObjectNumber),
      object_(zadach, zadach_field::kObjectName),
      address_head_(zadach, zadach_field::kAddressHead),
      address_tail_(zadach, zadach_field::kAddressTail),
      deadline_(zadachp, zadachp_field::kDeadline),
      text_(zadachp, zadachp_field::kText),
      given_(zadachp, zadachp_field::kGivenTime),
      received_(zadachp, zadachp_field::kReceiptTime),
      result_(zadachp, zadachp_field::kResult),
      result_time_(zadachp, zadachp_field::kResultTime) {}

void AssignmentListReader::CopyEntry(int32_t assignment_record, int32_t task_record, TechListValues* values) {
  key_.CopyTo(assignment_record, values);
  // The task fields come from the task record; all the others come from the assignment record.
  number_.CopyTo(task_record, values);
  object_.CopyTo(task_record, values);
  address_head_.CopyTo(task_record, values);
  address_tail_.CopyTo(task_record, values);
  deadline_.CopyTo(assignment_record, values);
  text_.CopyTo(assignment_record, values);
  given_.CopyTo(assignment_record, values);
  received_.CopyTo(assignment_record, values);
  result_.CopyTo(assignment_record, values);
  result_time_.CopyTo(assignment_record, values);
}

}  // namespace gate
