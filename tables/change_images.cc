/*
 * Writes and reads the byte images that the header lays out, built from short-string slots, 32-bit
 * little-endian keys and variable texts. ChangeImageWriter accumulates one ByteWriter: the
 * constructor writes the table name and optional key, AddEntry appends a name slot and value per
 * field, and Finish writes the end entry and user name and hands the bytes over. Calls must
 * therefore run constructor, entries, then Finish once. Each reader parses the same layout back
 * and, when an image is cut or unreadable, reports the byte offset where reading stopped.
 */
#include "tables/change_images.h"

#include "common/byte_reader.h"
#include "common/short_string.h"
#include "tables/field_type.h"

namespace gate {

ChangeImageWriter::ChangeImageWriter(std::string_view table_name, std::optional<int32_t> key) {
  PutShortStringSlot(out_, table_name, kTableNameSlot);
  // No key is written for a new record. The image carries no flag for this, so the reader must be
  // told the same through has_key.
  if (key.has_value()) out_.PutI32LE(*key);
}

void ChangeImageWriter::AddEntry(const FieldDescriptor& d, const FieldValue& v) {
  PutShortStringSlot(out_, d.name, kFieldNameSlot);
  // The value's length is implied by its descriptor, which is why the reader needs a descriptor
  // for each field name.
  PutValueImage(out_, d, v, ValueImageForm::kChange);
}

Bytes ChangeImageWriter::Finish(std::string_view user_name) {
  PutShortStringSlot(out_, kChangeImageEndName, kFieldNameSlot);
  PutVariableText(out_, user_name);
  return out_.Take();
}

ImageStatus ReadChangeImage(ByteSpan image, bool has_key, const FieldDescriptorFinder& find,
                            ChangeImage* out) {
  ByteReader in(image);
  *out = ChangeImage{};
  if (!ReadShortStringSlot(in, kTableNameSlot, &out->table_name)) {
    return ImageStatus::Broken(0, "change image: cut inside the table name");
  }
  if (has_key) {
    int32_t key = 0;
    if (!in.ReadI32LE(&key)) return ImageStatus::Broken(in.position(), "change image: cut inside the key");
    out->key = key;
  }
  for (;;) {
    // The entry's start offset is reported when its name, its descriptor or its value fails.
    const size_t at = in.position();
    std::string name;
    if (!ReadShortStringSlot(in, kFieldNameSlot, &name)) {
      return ImageStatus::Broken(at, "change image: cut before the end entry");
    }
    // The end name is recognised before any descriptor lookup, so it needs no descriptor.
    if (name == kChangeImageEndName) {
      if (!ReadVariableText(in, &out->user_name)) {
        // The offset points past the end entry's name slot, where the user name starts.
        return ImageStatus::Broken(at + kFieldNameSlot, "change image: cut inside the user name");
      }
      return ImageStatus::Ok();
    }
    // An empty finder is treated like one that knows no field.
    const FieldDescriptor* d = find ? find(name) : nullptr;
    // Without a descriptor the value's width is unknown, so reading cannot continue past this
    // entry.
    if (d == nullptr) return ImageStatus::Broken(at, "change image: unknown field \"" + name + "\"");
    // A non-null result from DescriptorProblem stops reading, and its text is appended to the
    // message.
    if (const char* problem = DescriptorProblem(*d)) {
      return ImageStatus::Broken(at, "change image: field \"" + name + "\": " + problem);
    }
    FieldValue v;
    if (!ReadValueImage(in, *d, ValueImageForm::kChange, &v)) {
      return ImageStatus::Broken(at + kFieldNameSlot,
                                 "change image: cut inside the value of \"" + name + "\"");
    }
    out->entries.emplace_back(std::move(name), std::move(v));
  }
}

Bytes WriteDeleteImage(const DeleteImage& image) {
  ByteWriter out;
  PutShortStringSlot(out, image.table_name, kTableNameSlot);
  out.PutI32LE(image.key);
  PutVariableText(out, image.user_name);
  return out.Take();
}

ImageStatus ReadDeleteImage(ByteSpan image, DeleteImage* out) {
  // Fields are overwritten in order. On a break, the fields after the break keep whatever out held
  // before.
  ByteReader in(image);
  if (!ReadShortStringSlot(in, kTableNameSlot, &out->table_name)) {
    return ImageStatus::Broken(0, "delete image: cut inside the table name");
  }
  if (!in.ReadI32LE(&out->key)) return ImageStatus::Broken(in.position(), "delete image: cut inside the key");
  const size_t at = in.position();
  if (!ReadVariableText(in, &out->user_name)) {
    return ImageStatus::Broken(at, "delete image: cut inside the user name");
  }
  return ImageStatus::Ok();
}

Bytes WriteDictionaryValueImage(const DictionaryValueImage& image) {
  // Sized up front to the fixed 30-byte layout.
  ByteWriter out(kDictionaryValueImageSize);
  PutShortStringSlot(out, image.table_name, kTableNameSlot);
  PutShortStringSlot(out, image.field_name, kFieldNameSlot);
  out.PutU8(image.type);
  out.PutU8(image.subsize_low);
  // The constant 3 follows subsize_low, as the layout requires.
  out.PutU8(3);
  if (image.type == field_type::kDictByte) {
    out.PutU8(static_cast<uint8_t>(image.code));
    // A byte code is padded with a zero, so the code area stays two bytes.
    out.PutU8(0);
  } else if (image.type == field_type::kDictWord) {
    out.PutU16LE(static_cast<uint16_t>(image.code));
  } else {
    // The table slot (9), the field slot (16) and the three single bytes put the code at offset
    // 28. Its two bytes bring every image to 30.
    out.PutZeros(2);
  }
  return out.Take();
}

ImageStatus ReadDictionaryValueImage(ByteSpan image, DictionaryValueImage* out) {
  // This one length check covers every fixed read below, so their results need no checks; bytes
  // past 30 are ignored.
  if (image.size() < kDictionaryValueImageSize) {
    return ImageStatus::Broken(image.size(), "dictionary value image shorter than 30 bytes");
  }
  ByteReader in(image);
  ReadShortStringSlot(in, kTableNameSlot, &out->table_name);
  ReadShortStringSlot(in, kFieldNameSlot, &out->field_name);
  uint8_t constant = 0;
  in.ReadU8(&out->type);
  in.ReadU8(&out->subsize_low);
  // The constant byte is read only to step over it.
  in.ReadU8(&constant);
  if (out->type == field_type::kDictByte) {
    uint8_t code = 0;
    in.ReadU8(&code);
    out->code = code;
  } else if (out->type == field_type::kDictWord) {
    uint16_t code = 0;
    in.ReadU16LE(&code);
    out->code = code;
  } else {
    out->code = 0;
  }
  return ImageStatus::Ok();
}

}  // namespace gate
