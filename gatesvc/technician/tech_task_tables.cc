#include "gatesvc/technician/tech_task_tables.h"

#include "gatesvc/technician/tech_field_reader.h"
#include "tables/field.h"
#include "tables/table.h"

namespace gate {
namespace {

std::string TextAt(TGFBaseC* table, int field, int32_t record) {
  return table->FieldAtRecord(field, record)->AsString();
}

}  // namespace

std::optional<KeyedRecord> FindRecordByKey(TGFBaseC* table, int32_t key) {
  if (table == nullptr) return std::nullopt;
  FieldReader keys(table, task_field::kKey);
  int32_t p = 0;
  for (const int32_t r : ViewOf(table)) {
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
    if (logins.Text(r) == login) out.push_back(r);
  }
  return out;
}

TechRequestEntry RequestEntryAt(TGFBaseC* zayavki, int32_t record) {
  using namespace task_field;
  TechRequestEntry e;
  e.key = TextAt(zayavki, kKey, record);
  e.number = TextAt(zayavki, kRequestNumber, record);
  e.object = TextAt(zayavki, kRequestObject, record);
  e.address = TextAt(zayavki, kRequestAddress, record);
  e.time = TextAt(zayavki, kRequestTime, record);
  e.text = TextAt(zayavki, kRequestText, record);
  e.state = ReadInteger(zayavki->FieldAtRecord(kRequestState, record));
  e.result = TextAt(zayavki, kRequestResult, record);
  return e;
}

int32_t AssignmentPartAt(TGFBaseC* zadachp, int32_t record) {
  return ReadInteger(zadachp->FieldAtRecord(task_field::kAssignmentPart, record));
}

int32_t PartTaskAt(TGFBaseC* zadachpo, int32_t record) {
  return ReadInteger(zadachpo->FieldAtRecord(task_field::kPartTask, record));
}

TechAssignmentEntry AssignmentEntryAt(TGFBaseC* zadachp, int32_t record, TGFBaseC* zadach, int32_t task_record) {
  using namespace task_field;
  TechAssignmentEntry e;
  e.key = TextAt(zadachp, kKey, record);
  e.number = TextAt(zadach, kTaskNumber, task_record);
  e.object = TextAt(zadach, kTaskObject, task_record);
  e.address = TextAt(zadach, kTaskAddressHead, task_record) + " - " + TextAt(zadach, kTaskAddressTail, task_record);
  e.deadline = TextAt(zadachp, kAssignmentDeadline, record);
  e.text = TextAt(zadachp, kAssignmentText, record);
  e.given = TextAt(zadachp, kAssignmentGivenTime, record);
  e.received = TextAt(zadachp, kAssignmentReceiptTime, record);
  e.result = TextAt(zadachp, kAssignmentResult, record);
  e.result_time = TextAt(zadachp, kAssignmentResultTime, record);
  return e;
}

}  // namespace gate
