#include "gatesvc/technician/tech_tables.h"

#include "gatesvc/technician/tech_field_reader.h"
#include "tables/field.h"
#include "tables/table.h"

namespace gate {
namespace {

using namespace tech_field;

uint32_t Colour(FieldGFB* f) { return static_cast<uint32_t>(f->AsRaw().value_or(0)); }

}  // namespace

bool FindTechnicianAccount(TGFBaseC* lkuser, std::string_view user, std::string_view password) {
  if (lkuser == nullptr) return false;
  FieldReader login(lkuser, kLogin);
  FieldReader secret(lkuser, kPassword);
  FieldReader kind(lkuser, kAccountKind);
  for (const int32_t r : ViewOf(lkuser)) {
    if (login.Text(r) == user && secret.Text(r) == password && kind.Integer(r) == kTechnicianAccount) {
      return true;
    }
  }
  return false;
}

std::vector<int32_t> ObjectRecordsOfTechnician(TGFBaseC* objects, std::string_view user) {
  std::vector<int32_t> out;
  if (objects == nullptr) return out;
  FieldReader flags(objects, kStateFlags);
  FieldReader maintenance(objects, kMaintenance);
  FieldReader instruction(objects, kInstruction);
  for (const int32_t r : ViewOf(objects)) {
    const ObjectState state = ObjectStateAt(flags, r);
    if (!state.maintenance && !state.instruction) continue;
    if ((state.maintenance && MaintenanceLogin(maintenance.Text(r)) == user) ||
        (state.instruction && instruction.Text(r) == user)) {
      out.push_back(r);
    }
  }
  return out;
}

TechObjectEntry ObjectEntryAt(TGFBaseC* objects, int32_t record) {
  FieldReader flags(objects, kStateFlags);
  const ObjectState state = ObjectStateAt(flags, record);
  TechObjectEntry e;
  e.name = objects->FieldAtRecord(kName, record)->AsString();
  e.address = objects->FieldAtRecord(kAddress, record)->AsString();
  e.number = objects->FieldAtRecord(kNumber, record)->AsString();
  e.instr = state.instruction;
  e.obsl = state.maintenance;
  return e;
}

std::vector<TechObjectEntry> ObjectsOfTechnician(TGFBaseC* objects, std::string_view user) {
  std::vector<TechObjectEntry> out;
  for (const int32_t r : ObjectRecordsOfTechnician(objects, user)) out.push_back(ObjectEntryAt(objects, r));
  return out;
}

std::optional<int32_t> FindMaintainedObjectRecord(TGFBaseC* objects, int32_t number) {
  if (objects == nullptr) return std::nullopt;
  FieldReader flags(objects, kStateFlags);
  FieldReader numbers(objects, kNumber);
  for (const int32_t r : ViewOf(objects)) {
    if (ObjectStateAt(flags, r).maintenance && numbers.Integer(r) == number) return r;
  }
  return std::nullopt;
}

MaintainedObject MaintainedObjectAt(TGFBaseC* objects, int32_t record, int32_t number) {
  MaintainedObject o;
  o.key = ReadInteger(objects->FieldAtRecord(objects->FieldNumber(kKeyName), record));
  o.number = number;
  o.device_kind = ReadInteger(objects->FieldAtRecord(kDeviceKind, record));
  o.start = objects->FieldAtRecord(objects->FieldNumber(kStartName), record)->AsDateTime();
  o.start_time = objects->FieldAtRecord(objects->FieldNumber(kStartTimeName), record)->AsDateTime();
  o.settings = objects->FieldAtRecord(kSettings, record)->AsBytes();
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
  FieldReader owner(obslrt, kObjectName);
  for (const int32_t r : ViewOf(obslrt)) {
    if (owner.Integer(r) == object_key) out.push_back(r);
  }
  return out;
}

CardZone CardZoneAt(TGFBaseC* obslrt, int32_t record) {
  CardZone z;
  z.zone = obslrt->FieldAtRecord(kZone, record)->AsString();
  z.suffix = obslrt->FieldAtRecord(kZoneSuffix, record)->AsString();
  z.description = obslrt->FieldAtRecord(kZoneDescription, record)->AsString();
  z.equipment = obslrt->FieldAtRecord(kEquipment, record)->AsString();
  z.test_marks = ReadInteger(obslrt->FieldAtRecord(kTestMarks, record));
  z.zone_kind = ReadInteger(obslrt->FieldAtRecord(kZoneKind, record));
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
  size_t missing = wanted->size();
  FieldReader codes(evclass, kClassCode);
  for (const int32_t r : ViewOf(evclass)) {
    if (missing == 0) break;
    auto it = wanted->find(codes.Integer(r));
    if (it == wanted->end() || it->second.has_value()) continue;
    EventClassLook look;
    look.name = evclass->FieldAtRecord(kClassName, r)->AsString();
    look.text_colour = Colour(evclass->FieldAtRecord(kTextColour, r));
    look.back_colour = Colour(evclass->FieldAtRecord(kBackColour, r));
    it->second = std::move(look);
    --missing;
  }
}

}  // namespace gate
