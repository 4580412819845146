#include "gatesvc/technician/tech_task_tables.h"

#include "gatesvc/replica/field_reader.h"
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
  FieldReader keys(table, common_field::kKey);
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
  TechRequestEntry e;
  e.key = TextAt(zayavki, common_field::kKey, record);
  e.number = TextAt(zayavki, zayavki_field::kNumber, record);
  e.object = TextAt(zayavki, zayavki_field::kObjectName, record);
  e.address = TextAt(zayavki, zayavki_field::kObjectAddress, record);
  e.time = TextAt(zayavki, zayavki_field::kTime, record);
  e.text = TextAt(zayavki, zayavki_field::kText, record);
  e.state = ReadInteger(zayavki->FieldAtRecord(zayavki_field::kTechState, record));
  e.result = TextAt(zayavki, zayavki_field::kResult, record);
  return e;
}

int32_t AssignmentPartAt(TGFBaseC* zadachp, int32_t record) {
  return ReadInteger(zadachp->FieldAtRecord(zadachp_field::kPart, record));
}

int32_t PartTaskAt(TGFBaseC* zadachpo, int32_t record) {
  return ReadInteger(zadachpo->FieldAtRecord(zadachpo_field::kTask, record));
}

TechAssignmentEntry AssignmentEntryAt(TGFBaseC* zadachp, int32_t record, TGFBaseC* zadach, int32_t task_record) {
  TechAssignmentEntry e;
  e.key = TextAt(zadachp, common_field::kKey, record);
  e.number = TextAt(zadach, zadach_field::kObjectNumber, task_record);
  e.object = TextAt(zadach, zadach_field::kObjectName, task_record);
  e.address = TextAt(zadach, zadach_field::kAddressHead, task_record) + " - " + TextAt(zadach, zadach_field::kAddressTail, task_record);
  e.deadline = TextAt(zadachp, zadachp_field::kDeadline, record);
  e.text = TextAt(zadachp, zadachp_field::kText, record);
  e.given = TextAt(zadachp, zadachp_field::kGivenTime, record);
  e.received = TextAt(zadachp, zadachp_field::kReceiptTime, record);
  e.result = TextAt(zadachp, zadachp_field::kResult, record);
  e.result_time = TextAt(zadachp, zadachp_field::kResultTime, record);
  return e;
}

}  // namespace gate
