#pragma once

// The values the technician endpoint reads out of the station's tables,
// copied into plain structs so that replies are built after the table lock is
// released.
//
// Every function here must be called with the table lock held (the caller
// takes it; a table's access record is shared state). A null table stands for
// one that has not arrived yet and reads as empty. Records are visited in view
// order, positions 1 to `Count`; fields are addressed by number and, where
// the station names them, by name.
//
// A read that the table engine cannot convert (an integer read of a text that
// is not a number) throws `TechReadError`; the endpoint answers such a request
// with the empty reply, as it does any failure.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "gatesvc/replica/field_reader.h"
#include "gatesvc/technician/tech_replies.h"
#include "gatesvc/technician/tech_task_tables.h"
#include "platform/date_time.h"

namespace gate {

class TGFBaseC;

using TechReadError = FieldReadError;

// True at the first "lkuser" record whose login (field 7) and password
// (field 8) equal the given ones exactly and whose account kind (field 9) is 1.
bool FindTechnicianAccount(TGFBaseC* lkuser, std::string_view user, std::string_view password);

// The "object" records that belong to the technician: under maintenance
// (field 29 byte 0 bit 0x20) with field 42 up to its first "@#" equal to the
// login, or under instruction (byte 1 bit 0x02) with field 160 equal to it.
std::vector<TechObjectEntry> ObjectsOfTechnician(TGFBaseC* objects, std::string_view user);
// The same objects as physical record numbers, in view order, and the entry
// of one record.
std::vector<int32_t> ObjectRecordsOfTechnician(TGFBaseC* objects, std::string_view user);
TechObjectEntry ObjectEntryAt(TGFBaseC* objects, int32_t record);

// The object list: for each "object" record the values the list reply of
// GetObjectsObsl writes, in its order (tech_replies.h), copied without a
// text of its own per value. `objects` is not null.
class ObjectListReader {
 public:
  explicit ObjectListReader(TGFBaseC* objects);
  void CopyEntry(int32_t record, TechListValues* values);

 private:
  TechListColumn name_, address_, number_;
  FieldReader flags_;
};

// The first "object" record under maintenance whose number (field 7) is
// `number`.
struct MaintainedObject {
  int32_t key = 0;               // "n_abs"
  int32_t number = 0;            // field 7
  int32_t device_kind = 0;       // field 15
  DateTime start = 0;            // "bobsl"
  DateTime start_time = 0;       // "bobslt": its time of day bounds the events
  Bytes settings{};              // field 93
};
std::optional<MaintainedObject> FindMaintainedObject(TGFBaseC* objects, int32_t number);
// The same object's physical record number, and the values of a record.
std::optional<int32_t> FindMaintainedObjectRecord(TGFBaseC* objects, int32_t number);
MaintainedObject MaintainedObjectAt(TGFBaseC* objects, int32_t record, int32_t number);

// The "obslrt" rows whose field "object" is `object_key`.
std::vector<CardZone> CardZonesOf(TGFBaseC* obslrt, int32_t object_key);
// The same rows as physical record numbers, in view order, and the zone of
// one row.
std::vector<int32_t> CardRecordsOfObject(TGFBaseC* obslrt, int32_t object_key);
CardZone CardZoneAt(TGFBaseC* obslrt, int32_t record);

// Name and colours of an event class.
struct EventClassLook {
  std::string name{};       // field 7
  uint32_t text_colour = 0; // field 9
  uint32_t back_colour = 0; // field 10
};

// Fills in, for each code of `wanted`, the first "evclass" record whose class
// code (field 1) it is; codes without a record stay nullopt. One pass over
// the table however many codes are wanted.
void LookUpEventClasses(TGFBaseC* evclass,
                        std::unordered_map<int32_t, std::optional<EventClassLook>>* wanted);

}  // namespace gate
