#pragma once

// The technician's requests ("zayavki") and assignments ("zadachp", with the
// task part "zadachpo" and the task "zadach" they belong to), read out of
// the station's tables into plain values, and the plain scans that the
// endpoint's index (tech_table_index.h) answers for without scanning.
//
// Every function here must be called with the table lock held. A null table
// stands for one that has not arrived yet and reads as empty. Records are
// visited in view order; "read as text" is the table engine's text image of
// the field (date-times in the system's default format, empty when unset).
// A read the engine cannot convert throws TechReadError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatesvc/technician/tech_replies.h"
#include "tables/station_fields.h"

namespace gate {

class TGFBaseC;

// A record found by its key: its view position and physical record number.
struct KeyedRecord {
  int32_t position = 0;
  int32_t record = 0;
  bool operator==(const KeyedRecord&) const = default;
};

// The first record in view order whose key (field 1) is `key`.
std::optional<KeyedRecord> FindRecordByKey(TGFBaseC* table, int32_t key);

// The records, in view order, whose text field `login_field` equals `login`
// exactly (field 14 of "zayavki", field 8 of "zadachp").
std::vector<int32_t> RecordsOfLogin(TGFBaseC* table, int login_field, std::string_view login);

// The entry of one "zayavki" record.
TechRequestEntry RequestEntryAt(TGFBaseC* zayavki, int32_t record);

// The task part key of an assignment (field 7) and the task key of a task
// part (field 7).
int32_t AssignmentPartAt(TGFBaseC* zadachp, int32_t record);
int32_t PartTaskAt(TGFBaseC* zadachpo, int32_t record);

// The entry of an assignment with the task it belongs to.
TechAssignmentEntry AssignmentEntryAt(TGFBaseC* zadachp, int32_t record, TGFBaseC* zadach, int32_t task_record);

}  // namespace gate
