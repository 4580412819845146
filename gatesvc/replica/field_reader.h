#pragma once

// How the endpoints read the station's tables: a reader that takes one field
// of every record of a scan, the view's records, and the object state read
// by the technician and device answers alike (field numbers in
// tables/station_fields.h).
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
#include <stdexcept>
#include <string_view>

#include "tables/station_fields.h"

namespace gate {

class FieldGFB;
class TGFBaseC;
class TextColumn;

// A read that the table engine cannot convert (an integer read of a text
// that is not a number); the request that met it gets its failure answer.
class FieldReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// AsInteger, throwing FieldReadError where the engine notes a conversion
// failure.
int32_t ReadInteger(FieldGFB* f);

class FieldReader {
 public:
  FieldReader(TGFBaseC* table, int number);
  FieldReader(TGFBaseC* table, std::string_view name);

  // `r` is a physical record number.
  std::string_view Text(int32_t r);
  int32_t Integer(int32_t r);  // throws FieldReadError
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
