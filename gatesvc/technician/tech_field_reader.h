#pragma once

// How the technician endpoint reads the station's tables: the fields it uses,
// by number (and by name where the station names them), and a reader that
// takes one field of every record of a scan.
//
// A reader gives the values of `FieldAtRecord` and the table engine's reads.
// For the field types the station uses here (integer, byte, text, byte blob)
// it takes them straight from the column, so a scan of a large table neither
// looks the field up for each record nor copies a text; any other type, and
// any table that is editing (pending values may apply), goes through the
// engine. The caller holds the table lock for the reader's whole life.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gatesvc/technician/tech_tables.h"

namespace gate {

class FieldGFB;
class TGFBaseC;
class TextColumn;

namespace tech_field {
// "lkuser"
inline constexpr int kLogin = 7;
inline constexpr int kPassword = 8;
inline constexpr int kAccountKind = 9;
inline constexpr int32_t kTechnicianAccount = 1;

// "object"
inline constexpr int kNumber = 7;
inline constexpr int kName = 8;
inline constexpr int kAddress = 12;
inline constexpr int kDeviceKind = 15;
inline constexpr int kStateFlags = 29;
inline constexpr int kMaintenance = 42;
inline constexpr int kSettings = 93;
inline constexpr int kInstruction = 160;
inline constexpr std::string_view kKeyName = "n_abs";
inline constexpr std::string_view kStartName = "bobsl";
inline constexpr std::string_view kStartTimeName = "bobslt";
inline constexpr uint8_t kUnderMaintenance = 0x20;  // byte 0 of field 29
inline constexpr uint8_t kUnderInstruction = 0x02;  // byte 1 of field 29
inline constexpr std::string_view kLoginSeparator = "@#";

// "obslrt"
inline constexpr int kZone = 7;
inline constexpr int kZoneDescription = 8;
inline constexpr int kTestMarks = 9;
inline constexpr int kEquipment = 10;
inline constexpr int kZoneKind = 12;
inline constexpr int kZoneSuffix = 13;
inline constexpr std::string_view kObjectName = "object";

// "evclass"
inline constexpr int kClassCode = 1;
inline constexpr int kClassName = 7;
inline constexpr int kTextColour = 9;
inline constexpr int kBackColour = 10;
}  // namespace tech_field

// AsInteger, throwing TechReadError where the engine notes a conversion
// failure.
int32_t ReadInteger(FieldGFB* f);

class FieldReader {
 public:
  FieldReader(TGFBaseC* table, int number);
  FieldReader(TGFBaseC* table, std::string_view name);

  // `r` is a physical record number.
  std::string_view Text(int32_t r);
  int32_t Integer(int32_t r);  // throws TechReadError
  // Byte k of a byte blob, 0 beyond its end.
  uint8_t BlobByte(int32_t r, size_t k);

 private:
  enum class Mode { kEngine, kText, kInteger, kByte, kBlob };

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
std::span<const int32_t> ViewOf(TGFBaseC* table);

// Field 29 of an object: under maintenance (byte 0 bit 0x20), under
// instruction (byte 1 bit 0x02).
struct ObjectState {
  bool maintenance = false;
  bool instruction = false;
};
ObjectState ObjectStateAt(FieldReader& state_flags, int32_t r);

// Field 42 up to its first "@#"; empty when it has none.
std::string_view MaintenanceLogin(std::string_view field);

}  // namespace gate
