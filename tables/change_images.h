#pragma once

// The images a table sends to the message server through `OnNetDataSend`:
// the change image of `Post`, the delete image of `SendDelete` and the
// dictionary value image of `SendDictionaryValue`. Writers (used by the
// table) and readers (used by the station simulator and tests), so each
// layout is written once.
//
// Change image: table name slot (9); the edited record's key (32-bit) only for
// an existing record (command 0x02200008), none for a new one (0x02200007);
// per changed field its name slot (16) and its value in change form; the end
// entry, a name slot holding "SYSUSER"; the user name as a variable text.
// Delete image: table name slot, key, user name as a variable text.
// Dictionary value image, 30 bytes: table name slot, field name slot, type
// code, low byte of Subsize, the constant 3, and at offset 28 the code (one
// byte for type 16, a 16-bit word for 15, zeros otherwise).
// Pure functions and single-owner writers; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_writer.h"
#include "common/bytes.h"
#include "tables/image_format.h"
#include "tables/image_status.h"

namespace gate {

class ChangeImageWriter {
 public:
  // `key` only when an existing record was edited.
  ChangeImageWriter(std::string_view table_name, std::optional<int32_t> key);
  void AddEntry(const FieldDescriptor& d, const FieldValue& v);
  // Appends the end entry and the user name; the writer is spent afterwards.
  Bytes Finish(std::string_view user_name);

 private:
  ByteWriter out_;
};

struct ChangeImage {
  std::string table_name;
  std::optional<int32_t> key;
  std::vector<std::pair<std::string, FieldValue>> entries;
  std::string user_name;
};

// The reader needs each field's descriptor to know its width; `find` answers
// the descriptor of a field name, or nullptr for a field it does not know
// (the image is then broken there: entries carry no length).
using FieldDescriptorFinder = std::function<const FieldDescriptor*(std::string_view name)>;
ImageStatus ReadChangeImage(ByteSpan image, bool has_key, const FieldDescriptorFinder& find,
                            ChangeImage* out);

struct DeleteImage {
  std::string table_name;
  int32_t key = 0;
  std::string user_name;
};
Bytes WriteDeleteImage(const DeleteImage& image);
ImageStatus ReadDeleteImage(ByteSpan image, DeleteImage* out);

struct DictionaryValueImage {
  std::string table_name;
  std::string field_name;
  uint8_t type = 0;
  uint8_t subsize_low = 0;
  uint32_t code = 0;  // written as a byte (16), a word (15) or not at all
};
Bytes WriteDictionaryValueImage(const DictionaryValueImage& image);
ImageStatus ReadDictionaryValueImage(ByteSpan image, DictionaryValueImage* out);

}  // namespace gate
