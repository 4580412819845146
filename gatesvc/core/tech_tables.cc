#include "gatesvc/core/tech_tables.h"

#include "tables/field.h"
#include "tables/table.h"

namespace gate {
namespace {

// "lkuser"
constexpr int kLogin = 7;
constexpr int kPassword = 8;
constexpr int kAccountKind = 9;
constexpr int32_t kTechnicianAccount = 1;

// "object"
constexpr int kNumber = 7;
constexpr int kName = 8;
constexpr int kAddress = 12;
constexpr int kDeviceKind = 15;
constexpr int kStateFlags = 29;
constexpr int kMaintenance = 42;
constexpr int kSettings = 93;
constexpr int kInstruction = 160;
constexpr std::string_view kKeyName = "n_abs";
constexpr std::string_view kStartName = "bobsl";
constexpr std::string_view kStartTimeName = "bobslt";
constexpr uint8_t kUnderMaintenance = 0x20;  // byte 0 of field 29
constexpr uint8_t kUnderInstruction = 0x02;  // byte 1 of field 29
constexpr std::string_view kLoginSeparator = "@#";

// "obslrt"
constexpr int kZone = 7;
constexpr int kZoneDescription = 8;
constexpr int kTestMarks = 9;
constexpr int kEquipment = 10;
constexpr int kZoneKind = 12;
constexpr int kZoneSuffix = 13;
constexpr std::string_view kObjectName = "object";

// "evclass"
constexpr int kClassCode = 1;
constexpr int kClassName = 7;
constexpr int kTextColour = 9;
constexpr int kBackColour = 10;

int32_t Integer(FieldGFB* f) {
  int32_t v = 0;
  if (!f->TryAsInteger(&v)) {
    throw TechReadError("field " + f->name() + " of " + f->table()->NameTable() + " is not a number");
  }
  return v;
}

struct StateFlags {
  bool maintenance = false;
  bool instruction = false;
};

StateFlags StateAt(TGFBaseC* objects, int32_t p) {
  const Bytes b = objects->FieldByNumberAt(kStateFlags, p)->AsBytes();
  const uint8_t b0 = b.size() > 0 ? b[0] : 0;
  const uint8_t b1 = b.size() > 1 ? b[1] : 0;
  return {(b0 & kUnderMaintenance) != 0, (b1 & kUnderInstruction) != 0};
}

// Field 42 up to its first "@#"; empty when it has none.
std::string MaintenanceLogin(std::string_view field) {
  const size_t sep = field.find(kLoginSeparator);
  return sep == std::string_view::npos ? std::string() : std::string(field.substr(0, sep));
}

uint32_t Colour(FieldGFB* f) { return static_cast<uint32_t>(f->AsRaw().value_or(0)); }

}  // namespace

bool FindTechnicianAccount(TGFBaseC* lkuser, std::string_view user, std::string_view password) {
  if (lkuser == nullptr) return false;
  for (int32_t p = 1; p <= lkuser->Count(); ++p) {
    if (lkuser->FieldByNumberAt(kLogin, p)->AsString() == user &&
        lkuser->FieldByNumberAt(kPassword, p)->AsString() == password &&
        Integer(lkuser->FieldByNumberAt(kAccountKind, p)) == kTechnicianAccount) {
      return true;
    }
  }
  return false;
}

std::vector<TechObjectEntry> ObjectsOfTechnician(TGFBaseC* objects, std::string_view user) {
  std::vector<TechObjectEntry> out;
  if (objects == nullptr) return out;
  for (int32_t p = 1; p <= objects->Count(); ++p) {
    const StateFlags state = StateAt(objects, p);
    if (!state.maintenance && !state.instruction) continue;
    const bool by_maintenance =
        state.maintenance && MaintenanceLogin(objects->FieldByNumberAt(kMaintenance, p)->AsString()) == user;
    const bool by_instruction =
        !by_maintenance && state.instruction && objects->FieldByNumberAt(kInstruction, p)->AsString() == user;
    if (!by_maintenance && !by_instruction) continue;
    TechObjectEntry e;
    e.name = objects->FieldByNumberAt(kName, p)->AsString();
    e.address = objects->FieldByNumberAt(kAddress, p)->AsString();
    e.number = objects->FieldByNumberAt(kNumber, p)->AsString();
    e.instr = state.instruction;
    e.obsl = state.maintenance;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<MaintainedObject> FindMaintainedObject(TGFBaseC* objects, int32_t number) {
  if (objects == nullptr) return std::nullopt;
  for (int32_t p = 1; p <= objects->Count(); ++p) {
    if (!StateAt(objects, p).maintenance) continue;
    if (Integer(objects->FieldByNumberAt(kNumber, p)) != number) continue;
    MaintainedObject o;
    o.key = Integer(objects->FieldByNameAt(kKeyName, p));
    o.number = number;
    o.device_kind = Integer(objects->FieldByNumberAt(kDeviceKind, p));
    o.start = objects->FieldByNameAt(kStartName, p)->AsDateTime();
    o.start_time = objects->FieldByNameAt(kStartTimeName, p)->AsDateTime();
    o.settings = objects->FieldByNumberAt(kSettings, p)->AsBytes();
    return o;
  }
  return std::nullopt;
}

std::vector<CardZone> CardZonesOf(TGFBaseC* obslrt, int32_t object_key) {
  std::vector<CardZone> out;
  if (obslrt == nullptr) return out;
  for (int32_t p = 1; p <= obslrt->Count(); ++p) {
    if (Integer(obslrt->FieldByNameAt(kObjectName, p)) != object_key) continue;
    CardZone z;
    z.zone = obslrt->FieldByNumberAt(kZone, p)->AsString();
    z.suffix = obslrt->FieldByNumberAt(kZoneSuffix, p)->AsString();
    z.description = obslrt->FieldByNumberAt(kZoneDescription, p)->AsString();
    z.equipment = obslrt->FieldByNumberAt(kEquipment, p)->AsString();
    z.test_marks = Integer(obslrt->FieldByNumberAt(kTestMarks, p));
    z.zone_kind = Integer(obslrt->FieldByNumberAt(kZoneKind, p));
    out.push_back(std::move(z));
  }
  return out;
}

void LookUpEventClasses(TGFBaseC* evclass,
                        std::unordered_map<int32_t, std::optional<EventClassLook>>* wanted) {
  if (evclass == nullptr || wanted->empty()) return;
  size_t missing = wanted->size();
  for (int32_t p = 1; p <= evclass->Count() && missing > 0; ++p) {
    auto it = wanted->find(Integer(evclass->FieldByNumberAt(kClassCode, p)));
    if (it == wanted->end() || it->second.has_value()) continue;
    EventClassLook look;
    look.name = evclass->FieldByNumberAt(kClassName, p)->AsString();
    look.text_colour = Colour(evclass->FieldByNumberAt(kTextColour, p));
    look.back_colour = Colour(evclass->FieldByNumberAt(kBackColour, p));
    it->second = std::move(look);
    --missing;
  }
}

}  // namespace gate
