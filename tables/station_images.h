#pragma once

// The images the message server sends to gatesvc: the full-table image, the
// record update image and the deletion mark. Writers (for the station
// simulator, tests and benchmarks) and the header readers that gatesvc's link
// uses to find the table an image is for; the table itself reads the rest
// (tables/images.h).
//
// Full-table image: table name slot (9), record count N (32-bit), field count
// F (32-bit), then F times a field descriptor (33) and that field's column
// block of N values. Record update: table name slot, record index i (the
// physical record number - 1), new physical count C, then entries of a field
// name slot (16) and the field's value image, to the end. Deletion mark:
// table name slot and the key ("n_abs"), 13 bytes.
// Pure functions and single-owner writers; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_writer.h"
#include "common/bytes.h"
#include "tables/image_format.h"
#include "tables/image_status.h"

namespace gate {

// The values of one column as the station holds them, record by record, in
// the member that suits the field's type (see FieldValue). Records beyond the
// end of a member are written as 0 / empty.
struct ColumnValues {
  std::vector<int64_t> integers;                    // integer types; codes of 15 / 16; offsets of 24 with `heap`
  std::vector<double> numbers;                      // 6, 7, 9
  std::vector<std::string> texts;                   // 2, 24 (without `heap`)
  std::vector<Bytes> blobs;                         // 11, 22
  std::vector<std::vector<std::string>> lists;      // 23
  std::vector<std::pair<uint32_t, std::string>> dictionary;  // 15, 16: (code, text)
  // 24: when set, written as the heap as it is and `integers` are the
  // offsets; otherwise the heap is built from `texts`, one short string per
  // record (an empty text shares the heap's leading zero byte).
  std::optional<Bytes> heap;
};

class FullTableImageWriter {
 public:
  // `field_count` is written as given; the caller adds that many fields.
  FullTableImageWriter(std::string_view table_name, int32_t record_count, int32_t field_count);
  // Writes the descriptor and the column block of one field.
  void AddField(const FieldDescriptor& d, const ColumnValues& values);
  size_t size() const { return out_.size(); }
  Bytes Take() { return out_.Take(); }

 private:
  int32_t records_;
  ByteWriter out_;
};

// Writes only the column block of a field for `records` records.
void PutColumnBlock(ByteWriter& out, const FieldDescriptor& d, const ColumnValues& values,
                    int32_t records);

class RecordUpdateImageWriter {
 public:
  RecordUpdateImageWriter(std::string_view table_name, int32_t record_index, int32_t record_count);
  // A field name slot with d.name and the value image of `v`.
  void AddEntry(const FieldDescriptor& d, const FieldValue& v);
  Bytes Take() { return out_.Take(); }

 private:
  ByteWriter out_;
};

Bytes WriteDeletionMark(std::string_view table_name, int32_t key);

struct FullTableHeader {
  std::string table_name;
  int32_t record_count = 0;
  int32_t field_count = 0;
};
struct RecordUpdateHeader {
  std::string table_name;
  int32_t record_index = 0;
  int32_t record_count = 0;
};
struct DeletionMark {
  std::string table_name;
  int32_t key = 0;
};

// Each reads the first bytes of its image; Broken when the image is shorter.
ImageStatus ReadFullTableHeader(ByteSpan image, FullTableHeader* out);
ImageStatus ReadRecordUpdateHeader(ByteSpan image, RecordUpdateHeader* out);
ImageStatus ReadDeletionMark(ByteSpan image, DeletionMark* out);

inline constexpr size_t kFullTableHeaderSize = 17;
inline constexpr size_t kRecordUpdateHeaderSize = 17;

}  // namespace gate
