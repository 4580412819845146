#pragma once

// The technician's requests ("zayavki") and assignments ("zadachp", with the
// task part "zadachpo" and the task "zadach" they belong to), read out of
// the station's tables into plain values, and the plain scans that the
// endpoint's index (tech_table_index.h) answers for without scanning.
//
// Every function here, and every member of the readers, must be called with
// the table lock held; a reader lives within one lock scope. A null table
// stands for one that has not arrived yet and reads as empty. Records are
// visited in view order; "read as text" is the table engine's text image of
// the field (date-times in the system's default format, empty when unset).
// A read the engine cannot convert throws TechReadError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatesvc/replica/field_reader.h"
#include "gatesvc/technician/tech_list_values.h"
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

// Copies one field of a table into a list as the table engine shows it as
// text (a date-time as its number, tech_list_values.h). Texts, integers and
// date-times come straight from the column, texts and integers through a
// FieldReader; any other type, and any field of a table that is editing,
// through the engine. Made once per request and field, so a list does not
// look its fields up for each record.
class TechListColumn {
 public:
  TechListColumn(TGFBaseC* table, int number);
  // `r` is a physical record number.
  void CopyTo(int32_t r, TechListValues* values);

 private:
  enum class Mode { kEngine, kText, kInteger, kDateTime };

  TGFBaseC* const table_;
  const int number_;
  Mode mode_ = Mode::kEngine;
  FieldReader reader_;
  const DateTime* date_times_ = nullptr;
  size_t size_ = 0;
};

// The request list: for each "zayavki" record the values ReplyForGetZayavki
// writes, in its order (tech_replies.h). `zayavki` is not null.
class RequestListReader {
 public:
  explicit RequestListReader(TGFBaseC* zayavki);
  // Throws TechReadError when field 25 cannot be read as an integer.
  void CopyEntry(int32_t record, TechListValues* values);

 private:
  TechListColumn key_, number_, object_, address_, time_, text_;
  FieldReader state_;
  TechListColumn result_;
};

// The assignment list: the links of an assignment to its task part and task,
// and for each assignment the values ReplyForGetPoruch writes, in its order.
// The three tables are not null.
class AssignmentListReader {
 public:
  AssignmentListReader(TGFBaseC* zadachp, TGFBaseC* zadachpo, TGFBaseC* zadach);
  // The task part key of an assignment (field 7) and the task key of a task
  // part (field 7); both throw TechReadError when the field is not a number.
  int32_t PartOf(int32_t assignment_record) { return part_.Integer(assignment_record); }
  int32_t TaskOf(int32_t part_record) { return task_.Integer(part_record); }
  void CopyEntry(int32_t assignment_record, int32_t task_record, TechListValues* values);

 private:
  FieldReader part_, task_;
  TechListColumn key_, number_, object_, address_head_, address_tail_, deadline_, text_, given_, received_,
      result_, result_time_;
};

}  // namespace gate
