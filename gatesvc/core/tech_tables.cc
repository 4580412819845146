/*
 * Answers technician requests by reading the station tables "lkuser", "object", "obslrt" and
 * "evclass" at fixed field numbers. It checks a technician login, lists the objects a technician
 * holds in maintenance or instruction, finds a maintained object by number along with its card
 * zones, and names event classes. Each function walks the table's records in view order through
 * ViewOf. It reads the field it tests on every record through a FieldReader, and reads the other
 * fields with FieldAtRecord only for records that match. A null table reads as empty, and Integer
 * throws TechReadError for a field that is not a number.
 */
#include "gatesvc/core/tech_tables.h"

#include <algorithm>
#include <span>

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
// The flags are bits of a byte blob; StateOf tests this bit in byte 0 and the next one in byte 1.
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

// Throws rather than reading 0, so a damaged record stops the request instead of matching a wrong
// value.
int32_t Integer(FieldGFB* f) {
  int32_t v = 0;
  if (!f->TryAsInteger(&v)) {
    throw TechReadError("field " + f->name() + " of " + f->table()->NameTable() + " is not a number");
  }
  return v;
}

// Reads one field of every record of a scan. The values are those of
// `FieldAtRecord` and the table engine's reads; for the field types the
// station uses here (integer, byte, text, byte blob) they are taken straight
// from the column, so a scan of a large table neither looks the field up nor
// copies a text per record. While the table is editing, pending values may
// apply, and every read goes through the engine.
class FieldReader {
 public:
  // Record 0 is read only to learn the field's type and storage; a direct mode keeps pointers into
  // the column data for later records.
  FieldReader(TGFBaseC* table, int number) : table_(table), number_(number) {
    FieldGFB* f = table->FieldAtRecord(number, 0);
    // A missing field or a table in editing stays in kEngine mode, so every read goes through
    // FieldAtRecord.
    if (f->IsNone() || table->Editing()) return;
    const Stru_Data& d = f->data();
    switch (f->type()) {
      case field_type::kText:
        mode_ = Mode::kText;
        texts_ = &d.texts;
        break;
      case field_type::kInteger:
        mode_ = Mode::kInteger;
        integers_ = d.integers.data();
        size_ = d.integers.size();
        break;
      case field_type::kByte:
        mode_ = Mode::kByte;
        bytes_ = d.bytes.data();
        size_ = d.bytes.size();
        break;
      default:
        if (f->storage() == Storage::kBlob) {
          mode_ = Mode::kBlob;
          width_ = d.blobs.width();
          // A zero width forces size 0, so BlobByte never multiplies by it and returns 0 for every
          // byte.
          size_ = width_ == 0 ? 0 : d.blobs.size();
          bytes_ = size_ == 0 ? nullptr : d.blobs.Get(0).data();
        }
    }
  }
  FieldReader(TGFBaseC* table, std::string_view name) : FieldReader(table, table->FieldNumber(name)) {}

  // `r` is a physical record number.
  std::string_view Text(int32_t r) {
    // In kText mode the view points into the column. Otherwise it points into scratch_ and is
    // valid only until the next Text call on this reader.
    if (mode_ == Mode::kText) return texts_->Get(Index(r));
    scratch_ = table_->FieldAtRecord(number_, r)->AsString();
    return scratch_;
  }

  int32_t Integer(int32_t r) {
    const size_t i = Index(r);
    // A record past the column's end reads as 0 rather than throwing.
    if (mode_ == Mode::kInteger) return i < size_ ? integers_[i] : 0;
    if (mode_ == Mode::kByte) return i < size_ ? bytes_[i] : 0;
    return gate::Integer(table_->FieldAtRecord(number_, r));
  }

  // Byte k of a byte blob, 0 beyond its end.
  uint8_t BlobByte(int32_t r, size_t k) {
    const size_t i = Index(r);
    // The blob is one flat array of fixed-width rows: width 4, record 3, k 1 reads bytes_[2 * 4 +
    // 1], which is bytes_[9].
    if (mode_ == Mode::kBlob) return i < size_ && k < width_ ? bytes_[i * width_ + k] : 0;
    const Bytes b = table_->FieldAtRecord(number_, r)->AsBytes();
    return k < b.size() ? b[k] : 0;
  }

 private:
  // Values straight from the column for the types the station uses here;
  // anything else, and a table that is editing, through the engine's reads.
  enum class Mode { kEngine, kText, kInteger, kByte, kBlob };

  // Record numbers start at 1, so record 1 is column index 0.
  static size_t Index(int32_t r) { return static_cast<size_t>(r) - 1; }

  TGFBaseC* const table_;
  const int number_;
  Mode mode_ = Mode::kEngine;
  const TextColumn* texts_ = nullptr;
  const int32_t* integers_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t width_ = 0;
  std::string scratch_;
};

// Physical record numbers of the view, positions 1 to Count.
std::span<const int32_t> ViewOf(TGFBaseC* table) {
  const std::vector<int32_t>& view = table->View();
  // A negative Count reads as 0, and the span never runs past the view: Count 5 with a view of 3
  // gives 3 records.
  const size_t count = static_cast<size_t>(std::max(table->Count(), 0));
  return std::span<const int32_t>(view.data(), std::min(count, view.size()));
}

struct StateFlags {
  bool maintenance = false;
  bool instruction = false;
};

StateFlags StateOf(FieldReader& flags, int32_t r) {
  return {(flags.BlobByte(r, 0) & kUnderMaintenance) != 0, (flags.BlobByte(r, 1) & kUnderInstruction) != 0};
}

// Field 42 up to its first "@#"; empty when it has none.
std::string_view MaintenanceLogin(std::string_view field) {
  const size_t sep = field.find(kLoginSeparator);
  // "tech1@#x" gives "tech1".
  return sep == std::string_view::npos ? std::string_view() : field.substr(0, sep);
}

// A field with no raw value gives colour 0.
uint32_t Colour(FieldGFB* f) { return static_cast<uint32_t>(f->AsRaw().value_or(0)); }

}  // namespace

// True at the first view record whose login and password equal the given ones byte for byte and
// whose kind is the technician account.
bool FindTechnicianAccount(TGFBaseC* lkuser, std::string_view user, std::string_view password) {
  if (lkuser == nullptr) return false;
  FieldReader login(lkuser, kLogin);
  FieldReader secret(lkuser, kPassword);
  FieldReader kind(lkuser, kAccountKind);
  for (const int32_t r : ViewOf(lkuser)) {
    // The kind is read only after login and password match, so a non-numeric kind throws only for
    // that account.
    if (login.Text(r) == user && secret.Text(r) == password && kind.Integer(r) == kTechnicianAccount) {
      return true;
    }
  }
  return false;
}

// An object is listed when it is under maintenance and the login before "@#" in field 42 equals
// the user, or under instruction and field 160 equals the user. Both flags are reported, and
// objects come in view order.
std::vector<TechObjectEntry> ObjectsOfTechnician(TGFBaseC* objects, std::string_view user) {
  std::vector<TechObjectEntry> out;
  if (objects == nullptr) return out;
  FieldReader flags(objects, kStateFlags);
  FieldReader maintenance(objects, kMaintenance);
  FieldReader instruction(objects, kInstruction);
  for (const int32_t r : ViewOf(objects)) {
    const StateFlags state = StateOf(flags, r);
    if (!state.maintenance && !state.instruction) continue;
    // Separate readers keep the two Text views from sharing one scratch buffer.
    const bool mine = (state.maintenance && MaintenanceLogin(maintenance.Text(r)) == user) ||
                      (state.instruction && instruction.Text(r) == user);
    if (!mine) continue;
    TechObjectEntry e;
    e.name = objects->FieldAtRecord(kName, r)->AsString();
    e.address = objects->FieldAtRecord(kAddress, r)->AsString();
    e.number = objects->FieldAtRecord(kNumber, r)->AsString();
    e.instr = state.instruction;
    e.obsl = state.maintenance;
    out.push_back(std::move(e));
  }
  return out;
}

// Returns the first record in view order that is under maintenance and has that number. The key
// and start fields are looked up by name on each hit.
std::optional<MaintainedObject> FindMaintainedObject(TGFBaseC* objects, int32_t number) {
  if (objects == nullptr) return std::nullopt;
  FieldReader flags(objects, kStateFlags);
  FieldReader numbers(objects, kNumber);
  for (const int32_t r : ViewOf(objects)) {
    // Flags are tested first, so the number is read only for records under maintenance.
    if (!StateOf(flags, r).maintenance || numbers.Integer(r) != number) continue;
    MaintainedObject o;
    o.key = Integer(objects->FieldAtRecord(objects->FieldNumber(kKeyName), r));
    o.number = number;
    o.device_kind = Integer(objects->FieldAtRecord(kDeviceKind, r));
    o.start = objects->FieldAtRecord(objects->FieldNumber(kStartName), r)->AsDateTime();
    o.start_time = objects->FieldAtRecord(objects->FieldNumber(kStartTimeName), r)->AsDateTime();
    o.settings = objects->FieldAtRecord(kSettings, r)->AsBytes();
    return o;
  }
  return std::nullopt;
}

// The owner column is found by its name "object". Every record whose owner equals object_key gives
// a zone, in view order, with no duplicates removed.
std::vector<CardZone> CardZonesOf(TGFBaseC* obslrt, int32_t object_key) {
  std::vector<CardZone> out;
  if (obslrt == nullptr) return out;
  FieldReader owner(obslrt, kObjectName);
  for (const int32_t r : ViewOf(obslrt)) {
    // In kEngine mode a non-numeric owner throws through Integer.
    if (owner.Integer(r) != object_key) continue;
    CardZone z;
    z.zone = obslrt->FieldAtRecord(kZone, r)->AsString();
    z.suffix = obslrt->FieldAtRecord(kZoneSuffix, r)->AsString();
    z.description = obslrt->FieldAtRecord(kZoneDescription, r)->AsString();
    z.equipment = obslrt->FieldAtRecord(kEquipment, r)->AsString();
    z.test_marks = Integer(obslrt->FieldAtRecord(kTestMarks, r));
    z.zone_kind = Integer(obslrt->FieldAtRecord(kZoneKind, r));
    out.push_back(std::move(z));
  }
  return out;
}

// Fills each wanted code that has no value yet from the first evclass record carrying it. Codes
// that already have a value and codes with no record are left unchanged.
void LookUpEventClasses(TGFBaseC* evclass,
                        std::unordered_map<int32_t, std::optional<EventClassLook>>* wanted) {
  if (evclass == nullptr || wanted->empty()) return;
  // missing starts at every wanted entry, so the scan ends early only when all of them are filled
  // here. Entries filled beforehand make it run to the end.
  size_t missing = wanted->size();
  FieldReader codes(evclass, kClassCode);
  for (const int32_t r : ViewOf(evclass)) {
    if (missing == 0) break;
    auto it = wanted->find(codes.Integer(r));
    // Codes not wanted are skipped. A duplicate record of a code is also skipped, because the
    // first one already filled it.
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
