/*
 * Scans the station's "lkuser", "object", "obslrt" and "evclass" tables in view order and copies
 * what the technician endpoint needs into plain values. The scanning functions build their
 * FieldReaders once per call and test each record. The per-record functions then read chosen
 * records through the table engine, and the list functions pair the two: records first, then one
 * entry each. ObjectListReader instead keeps its columns for a whole list. A null table gives an
 * empty or absent result in the scanning functions, while the per-record functions and the reader
 * need a non-null table.
 */
#include "gatesvc/technician/tech_tables.h"

#include "gatesvc/replica/field_reader.h"
#include "tables/field.h"
#include "tables/table.h"

namespace gate {
namespace {


// An unset raw value reads as colour 0.
uint32_t Colour(FieldGFB* f) { return static_cast<uint32_t>(f->AsRaw().value_or(0)); }

}  // namespace

bool FindTechnicianAccount(TGFBaseC* lkuser, std::string_view user, std::string_view password) {
  if (lkuser == nullptr) return false;
  FieldReader login(lkuser, lkuser_field::kLogin);
  FieldReader secret(lkuser, lkuser_field::kPassword);
  FieldReader kind(lkuser, lkuser_field::kKind);
  // The first record matching all three conditions ends the scan; a matching login and password
  // with another account kind keeps it going.
  for (const int32_t r : ViewOf(lkuser)) {
    if (login.Text(r) == user && secret.Text(r) == password && kind.Integer(r) == lkuser_field::kTechnician) {
      return true;
    }
  }
  return false;
}

std::vector<int32_t> ObjectRecordsOfTechnician(TGFBaseC* objects, std::string_view user) {
  std::vector<int32_t> out;
  if (objects == nullptr) return out;
  FieldReader flags(objects, object_field::kStateFlags);
  FieldReader maintenance(objects, object_field::kMaintenance);
  FieldReader instruction(objects, object_field::kInstruction);
  for (const int32_t r : ViewOf(objects)) {
    const ObjectState state = ObjectStateAt(flags, r);
    // Records with neither flag are skipped before any text is read from fields 42 or 160.
    if (!state.maintenance && !state.instruction) continue;
    // A record that satisfies both conditions is still added only once.
    if ((state.maintenance && MaintenanceLogin(maintenance.Text(r)) == user) ||
        (state.instruction && instruction.Text(r) == user)) {
      out.push_back(r);
    }
  }
  return out;
}

TechObjectEntry ObjectEntryAt(TGFBaseC* objects, int32_t record) {
  FieldReader flags(objects, object_field::kStateFlags);
  const ObjectState state = ObjectStateAt(flags, record);
  TechObjectEntry e;
  // There is no null check here, so `objects` must not be null; these values are the engine's text
  // images, not FieldReader reads.
  e.name = objects->FieldAtRecord(object_field::kName, record)->AsString();
  e.address = objects->FieldAtRecord(object_field::kAddress, record)->AsString();
  e.number = objects->FieldAtRecord(object_field::kNumber, record)->AsString();
  e.instr = state.instruction;
  e.obsl = state.maintenance;
  return e;
}

ObjectListReader::ObjectListReader(TGFBaseC* objects)
    : name_(objects, object_field::kName),
      address_(objects, object_field::kAddress),
      number_(objects, object_field::kNumber),
      flags_(objects, object_field::kStateFlags) {}

void ObjectListReader::CopyEntry(int32_t record, TechListValues* values) {
  name_.CopyTo(record, values);
  address_.CopyTo(record, values);
  number_.CopyTo(record, values);
  const ObjectState state = ObjectStateAt(flags_, record);
  // Instruction comes before maintenance, the order the list reply expects, each written as "1" or
  // "0".
  values->AddText(state.instruction ? "1" : "0");
  values->AddText(state.maintenance ? "1" : "0");
}

std::vector<TechObjectEntry> ObjectsOfTechnician(TGFBaseC* objects, std::string_view user) {
  std::vector<TechObjectEntry> out;
  // Works in two passes: the record scan, then one ObjectEntryAt per match, and each ObjectEntryAt
  // makes its own flags reader.
  for (const int32_t r : ObjectRecordsOfTechnician(objects, user)) out.push_back(ObjectEntryAt(objects, r));
  return out;
}

std::optional<int32_t> FindMaintainedObjectRecord(TGFBaseC* objects, int32_t number) {
  if (objects == nullptr) return std::nullopt;
  FieldReader flags(objects, object_field::kStateFlags);
  FieldReader numbers(objects, object_field::kNumber);
  for (const int32_t r : ViewOf(objects)) {
    // The number is read only for maintained records, because of the short-circuit, so a
    // non-number in field 7 of any other record does not throw.
    if (ObjectStateAt(flags, r).maintenance && numbers.Integer(r) == number) return r;
  }
  return std::nullopt;
}

MaintainedObject MaintainedObjectAt(TGFBaseC* objects, int32_t record, int32_t number) {
  MaintainedObject o;
  // The key and both start fields are found by name through FieldNumber; the other fields are
  // addressed by number.
  o.key = ReadInteger(objects->FieldAtRecord(objects->FieldNumber(common_field::kKeyName), record));
  o.number = number;
  o.device_kind = ReadInteger(objects->FieldAtRecord(object_field::kDeviceKind, record));
  o.start = objects->FieldAtRecord(objects->FieldNumber(object_field::kMaintenanceStartName), record)->AsDateTime();
  o.start_time = objects->FieldAtRecord(objects->FieldNumber(object_field::kMaintenanceStartTimeName), record)->AsDateTime();
  o.settings = objects->FieldAtRecord(object_field::kDeviceSettings, record)->AsBytes();
  return o;
}

std::optional<MaintainedObject> FindMaintainedObject(TGFBaseC* objects, int32_t number) {
  const std::optional<int32_t> r = FindMaintainedObjectRecord(objects, number);
  if (!r) return std::nullopt;
  return MaintainedObjectAt(objects, *r, number);
}

std::vector<int32_t> CardRecordsOfObject(TGFBaseC* obslrt, int32_t object_key) {
  std::vector<int32_t> out;
  if (obslrt == nullptr) return out;
  FieldReader owner(obslrt, obslrt_field::kObjectName);
  for (const int32_t r : ViewOf(obslrt)) {
    // Every matching row is kept, in view order; a key that no row has gives an empty list.
    if (owner.Integer(r) == object_key) out.push_back(r);
  }
  return out;
}

CardZone CardZoneAt(TGFBaseC* obslrt, int32_t record) {
  CardZone z;
  z.zone = obslrt->FieldAtRecord(obslrt_field::kZone, record)->AsString();
  z.suffix = obslrt->FieldAtRecord(obslrt_field::kZoneSuffix, record)->AsString();
  z.description = obslrt->FieldAtRecord(obslrt_field::kDescription, record)->AsString();
  z.equipment = obslrt->FieldAtRecord(obslrt_field::kEquipment, record)->AsString();
  z.test_marks = ReadInteger(obslrt->FieldAtRecord(obslrt_field::kTestMarks, record));
  z.zone_kind = ReadInteger(obslrt->FieldAtRecord(obslrt_field::kZoneKind, record));
  return z;
}

std::vector<CardZone> CardZonesOf(TGFBaseC* obslrt, int32_t object_key) {
  std::vector<CardZone> out;
  for (const int32_t r : CardRecordsOfObject(obslrt, object_key)) out.push_back(CardZoneAt(obslrt, r));
  return out;
}

void LookUpEventClasses(TGFBaseC* evclass,
                        std::unordered_map<int32_t, std::optional<EventClassLook>>* wanted) {
  if (evclass == nullptr || wanted->empty()) return;
  // Counts the entries still to fill, so the scan can stop as soon as all of them are filled.
  size_t missing = wanted->size();
  FieldReader codes(evclass, evclass_field::kCode);
  for (const int32_t r : ViewOf(evclass)) {
    if (missing == 0) break;
    auto it = wanted->find(codes.Integer(r));
    // Codes not wanted and codes already filled are skipped, so of several records with one code
    // only the first is taken.
    if (it == wanted->end() || it->second.has_value()) continue;
    EventClassLook look;
    look.name = evclass->FieldAtRecord(evclass_field::kName, r)->AsString();
    look.text_colour = Colour(evclass->FieldAtRecord(evclass_field::kTextColour, r));
    look.back_colour = Colour(evclass->FieldAtRecord(evclass_field::kBackColour, r));
    it->second = std::move(look);
    // Example: wanted {3, 5} starts with missing 2. A record of code 5 fills its entry (1 left), a
    // later 5 is skipped, and a 3 fills its entry (0 left), so the next iteration breaks.
    --missing;
  }
}

}  // namespace gate
