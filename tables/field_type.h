#pragma once

// Field type codes as the station's field descriptors give them, and the
// storage each code uses. Codes 10, 12, 14, 19 (32-bit) and 20 (64-bit) are
// plain integers that only travel; 21 is a 32-bit value read raw (colours).
// Code 17 is not used; codes outside 1..25 are not stored.

#include <cstdint>
#include <limits>

namespace gate {

namespace field_type {
inline constexpr uint8_t kInteger = 1;      // 32-bit signed; the key "n_abs"
inline constexpr uint8_t kText = 2;         // short string in a slot of Size bytes
inline constexpr uint8_t kByte = 3;         // the flag byte "p_d"
inline constexpr uint8_t kBoolean = 4;
inline constexpr uint8_t kWord = 5;         // 16-bit unsigned
inline constexpr uint8_t kSingle = 6;
inline constexpr uint8_t kDouble = 7;
inline constexpr uint8_t kCardinal = 8;     // 32-bit unsigned; "r_dt" holds seconds as type 25
inline constexpr uint8_t kDateTime = 9;     // days since 30.12.1899 as a double
inline constexpr uint8_t kInteger10 = 10;
inline constexpr uint8_t kBlob = 11;        // Size bytes; text: decimal bytes each followed by a space
inline constexpr uint8_t kInteger12 = 12;
inline constexpr uint8_t kInt64 = 13;
inline constexpr uint8_t kInteger14 = 14;
inline constexpr uint8_t kDictWord = 15;    // 16-bit record codes, dictionary of (32-bit code, text)
inline constexpr uint8_t kDictByte = 16;    // 8-bit record codes, dictionary of (16-bit code, text)
inline constexpr uint8_t kChar = 18;
inline constexpr uint8_t kInteger19 = 19;
inline constexpr uint8_t kInt64_20 = 20;
inline constexpr uint8_t kRawInteger = 21;  // 32-bit; text: at least 4 hex digits; AsRaw
inline constexpr uint8_t kFlagBlob = 22;    // Size bytes; text: "T" for 1, "F" otherwise
inline constexpr uint8_t kTextList = 23;    // Size texts per record, each a slot of Subsize bytes
inline constexpr uint8_t kHeapText = 24;    // offset into the field's shared heap of short strings
inline constexpr uint8_t kSeconds2000 = 25; // 32-bit seconds since 01.01.2000 00:00:00 local
}  // namespace field_type

// The column a type code keeps its per-record values in.
enum class Storage : uint8_t {
  kNone,      // not a stored type
  kInt32,     // 1, 10, 12, 14, 19, 21
  kText,      // 2
  kByte,      // 3
  kBoolean,   // 4
  kWord,      // 5
  kSingle,    // 6
  kDouble,    // 7
  kCardinal,  // 8, 25
  kDateTime,  // 9
  kBlob,      // 11, 22
  kInt64,     // 13, 20
  kDictWord,  // 15
  kDictByte,  // 16
  kChar,      // 18
  kTextList,  // 23
  kHeap,      // 24
};

constexpr Storage StorageOf(uint8_t type) {
  switch (type) {
    case 1: case 10: case 12: case 14: case 19: case 21: return Storage::kInt32;
    case 2: return Storage::kText;
    case 3: return Storage::kByte;
    case 4: return Storage::kBoolean;
    case 5: return Storage::kWord;
    case 6: return Storage::kSingle;
    case 7: return Storage::kDouble;
    case 8: case 25: return Storage::kCardinal;
    case 9: return Storage::kDateTime;
    case 11: case 22: return Storage::kBlob;
    case 13: case 20: return Storage::kInt64;
    case 15: return Storage::kDictWord;
    case 16: return Storage::kDictByte;
    case 18: return Storage::kChar;
    case 23: return Storage::kTextList;
    case 24: return Storage::kHeap;
    default: return Storage::kNone;
  }
}

// Bytes of one value of a fixed-width storage in every image; 0 for the
// storages whose width comes from Size / Subsize or that carry lengths.
constexpr int FixedWidth(Storage s) {
  switch (s) {
    case Storage::kInt32: case Storage::kSingle: case Storage::kCardinal: return 4;
    case Storage::kByte: case Storage::kBoolean: case Storage::kChar: return 1;
    case Storage::kWord: return 2;
    case Storage::kDouble: case Storage::kDateTime: case Storage::kInt64: return 8;
    default: return 0;
  }
}

// A double as a single: values beyond the single range become the infinity
// of their sign, as the processor rounds them (a plain cast would be
// undefined for them).
inline float ToSingle(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Day number of 01.01.2000 00:00, the origin of type 25 seconds.
inline constexpr double kSecondsOriginDay = 36526.0;
inline constexpr int64_t kSecondsPerDay = 86400;

}  // namespace gate
