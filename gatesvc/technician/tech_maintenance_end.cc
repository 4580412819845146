/*
 * Builds the station library calls that end an object's maintenance or instruction, and checks
 * that the asking technician holds that part of the object. ReadEndObslRequest turns the flat JSON
 * into EndObslAsked. The two Build functions copy the host and password MD5 from RemoteAccess and
 * the technician's login into the call. MaintainsObject and InstructsObject share HoldsObject,
 * which walks only the object records the index lists for the technician while the caller holds
 * the table lock.
 */
#include "gatesvc/technician/tech_maintenance_end.h"

#include "common/flatjson.h"
#include "gatesvc/replica/field_reader.h"
#include "gatesvc/technician/tech_request.h"
#include "gatesvc/technician/tech_table_index.h"
#include "tables/table.h"

namespace gate {
namespace {

// Every call is given midnight as its time of day, whatever the request holds.
constexpr char kStartOfDay[] = "00:00:00";

enum class Part { kMaintenance, kInstruction };

// True at the first listed record where the part's flag is set, its login matches and field 7
// equals `number`. For maintenance, field 42 "tech1@#x" matches "tech1".
bool HoldsObject(TechTableIndex& index, TGFBaseC* objects, std::string_view technician, int32_t number, Part part) {
  // A table that has not arrived holds no object, so the end is refused.
  if (objects == nullptr) return false;
  FieldReader flags(objects, object_field::kStateFlags);
  FieldReader numbers(objects, object_field::kNumber);
  FieldReader maintenance(objects, object_field::kMaintenance);
  FieldReader instruction(objects, object_field::kInstruction);
  // The technician's own objects are few; the index lists them.
  for (const int32_t r : index.ObjectRecordsOf(objects, technician)) {
    const ObjectState state = ObjectStateAt(flags, r);
    const bool holds = part == Part::kMaintenance
                           ? state.maintenance && MaintenanceLogin(maintenance.Text(r)) == technician
                           : state.instruction && instruction.Text(r) == technician;
    // The number is read only for held records, so Integer's TechReadError can come only from one
    // of them.
    if (holds && numbers.Integer(r) == number) return true;
  }
  return false;
}

}  // namespace

EndObslAsked ReadEndObslRequest(std::string_view text) {
  EndObslAsked r;
  r.number = IntegerParameter(JsonValue(text, "number"));
  // "true" or "01" count as not instructed.
  r.instructed = JsonValue(text, "instr") == "1";
  r.remarks = JsonValue(text, "zam");
  r.instruction_time = JsonValue(text, "instrtime");
  return r;
}

SetObslExCall BuildSetObslExCall(const RemoteAccess& access, std::string_view technician,
                                 const EndObslAsked& request) {
  SetObslExCall c;
  c.server_host = access.server_host;
  c.port = kRemoteAccessPort;
  c.password_md5 = access.password_md5;
  // A number that was not an integer arrives here as 0 and is sent as "0".
  c.object_number = std::to_string(request.number);
  c.time_of_day = kStartOfDay;
  c.technician = std::string(technician);
  c.reserved_integer = 0;
  c.reserved_text = "0";
  c.ended_by = std::string(technician);
  c.remarks = request.remarks;
  c.remarks_by = std::string(technician);
  c.instructed = request.instructed ? "1" : "0";
  c.instruction_time = request.instruction_time;
  return c;
}

SetInstrCall BuildSetInstrCall(const RemoteAccess& access, std::string_view technician, int32_t number) {
  SetInstrCall c;
  c.server_host = access.server_host;
  c.port = kRemoteAccessPort;
  c.password_md5 = access.password_md5;
  c.object_number = std::to_string(number);
  c.time_of_day = kStartOfDay;
  c.technician = std::string(technician);
  c.ended_by = std::string(technician);
  return c;
}

bool MaintainsObject(TechTableIndex& index, TGFBaseC* objects, std::string_view technician, int32_t number) {
  return HoldsObject(index, objects, technician, number, Part::kMaintenance);
}

bool InstructsObject(TechTableIndex& index, TGFBaseC* objects, std::string_view technician, int32_t number) {
  return HoldsObject(index, objects, technician, number, Part::kInstruction);
}

}  // namespace gate
