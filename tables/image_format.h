#pragma once

// Byte layouts shared by every table image, written once: the field
// descriptor, the value image of one value of each type (in its record-update
// and change-image forms), the name slots and the commands under which a table
// hands its images on. The full-table, record-update and deletion-mark
// layouts are in tables/images.h (reading, gatesvc's side) and
// tables/image_writer.h (writing, the station's side).
//
// All integers are little-endian; a text slot of n bytes holds a length byte
// and at most n - 1 Windows-1251 characters. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/bytes.h"

namespace gate {

inline constexpr size_t kTableNameSlot = 9;    // at most 8 characters
inline constexpr size_t kFieldNameSlot = 16;   // at most 15 characters
inline constexpr size_t kFieldDescriptorSize = 33;
inline constexpr size_t kDeletionMarkSize = 13;
inline constexpr size_t kDictionaryValueImageSize = 30;

// Commands of the images a table hands to `OnNetDataSend`.
inline constexpr int32_t kCommandAppendRecord = 0x02200007;   // change image of a new record
inline constexpr int32_t kCommandEditRecord = 0x02200008;     // change image of an existing record
inline constexpr int32_t kCommandDeleteRecord = 0x02200009;   // delete image
inline constexpr int32_t kCommandDictionaryValue = 0x02200049;

// The name of the end entry of every change image.
inline constexpr std::string_view kChangeImageEndName = "SYSUSER";

// Widths above this in a descriptor (Size, Subsize) are not accepted from the
// network: no station field is that wide, and every width multiplies into
// memory per record.
inline constexpr int32_t kMaxFieldWidth = 65535;
// A text list's record (Size slots of Subsize bytes) above this is not
// accepted either: each slot within bounds, the list could still ask for
// 4 GB per record, which editing one record would write out whole.
inline constexpr int64_t kMaxTextListWidth = int64_t{1} << 20;

struct FieldDescriptor {
  int32_t id = 0;        // kept, not interpreted
  std::string name;      // at most 15 characters
  uint8_t type = 0;
  int32_t size = 0;      // value width; bytes per blob; texts per type 23 record
  int32_t subsize = 0;   // text slot width of types 15, 16 and 23
};

// 33 bytes: id, name slot, type, Size, Subsize, 4 bytes not read (written 0).
void PutFieldDescriptor(ByteWriter& out, const FieldDescriptor& d);
bool ReadFieldDescriptor(ByteReader& in, FieldDescriptor* d);

// Why a descriptor that came from the network cannot be loaded (an unknown
// type code, a negative or absurd Size, a text slot without room for its
// length byte), or nullptr when it can.
const char* DescriptorProblem(const FieldDescriptor& d);

// One value of one field, in the form that suits its type:
//   integer: types 1, 3, 4, 5, 8, 10, 12, 13, 14, 18, 19, 20, 21, 25, and the
//            record code of 15 / 16;
//   number:  6, 7, 9;
//   text:    2, 24, and the dictionary text of 15 / 16;
//   blob:    11, 22 (exactly Size bytes are written; missing bytes are 0);
//   list:    23 (exactly Size texts are written; missing texts are empty);
//   heap_length, heap_offset: 24 in a record update.
struct FieldValue {
  int64_t integer = 0;
  double number = 0;
  std::string text;
  Bytes blob;
  std::vector<std::string> list;
  int32_t heap_length = 0;
  int32_t heap_offset = 0;
};

// Dictionary and heap fields travel differently to gatesvc (record update:
// code and text, heap length, offset and text) and from it (change image:
// text only).
enum class ValueImageForm { kRecordUpdate, kChange };

// Writes / reads the value image of a field described by `d` (whose
// descriptor has passed DescriptorProblem). Reading is bounds-checked and
// fails on an image cut inside the value.
void PutValueImage(ByteWriter& out, const FieldDescriptor& d, const FieldValue& v,
                   ValueImageForm form);
bool ReadValueImage(ByteReader& in, const FieldDescriptor& d, ValueImageForm form,
                    FieldValue* v);

}  // namespace gate
