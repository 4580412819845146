/*
 * Writes and reads field descriptors and per-record value images as little-endian bytes, and
 * checks descriptors for sizes the loaders cannot hold. The storage that a type code maps to picks
 * each value's layout, and Size and Subsize give the slot widths. Each Put function mirrors its
 * Read function, so a layout change must be made in both. The record-update form puts a record
 * code before dictionary texts, and a length and offset before heap texts; the other form leaves
 * these out.
 */
#include "tables/image_format.h"

#include <algorithm>

#include "common/short_string.h"
#include "tables/field_type.h"

namespace gate {

void PutFieldDescriptor(ByteWriter& out, const FieldDescriptor& d) {
  out.PutI32LE(d.id);
  PutShortStringSlot(out, d.name, kFieldNameSlot);
  out.PutU8(d.type);
  out.PutI32LE(d.size);
  out.PutI32LE(d.subsize);
  // Four trailing zero bytes close the descriptor, and ReadFieldDescriptor skips them.
  out.PutZeros(4);
}

bool ReadFieldDescriptor(ByteReader& in, FieldDescriptor* d) {
  // One length check up front covers the whole descriptor, so the separate reads below need no
  // checks of their own.
  if (in.remaining() < kFieldDescriptorSize) return false;
  in.ReadI32LE(&d->id);
  ReadShortStringSlot(in, kFieldNameSlot, &d->name);
  in.ReadU8(&d->type);
  in.ReadI32LE(&d->size);
  in.ReadI32LE(&d->subsize);
  return in.Skip(4);
}

// Returns nullptr for an acceptable descriptor, otherwise a short reason. The unknown-type check
// comes first because the other checks depend on the storage kind.
const char* DescriptorProblem(const FieldDescriptor& d) {
  const Storage storage = StorageOf(d.type);
  if (storage == Storage::kNone) return "unknown type code";
  if (d.size < 0) return "negative Size";
  if (d.size > kMaxFieldWidth) return "Size too large";
  switch (storage) {
    case Storage::kText:
      if (d.size < 1) return "text slot of Size 0 has no room for its length byte";
      break;
    case Storage::kDictWord:
    case Storage::kDictByte:
      if (d.subsize < 1) return "dictionary text slot (Subsize) below 1";
      if (d.subsize > kMaxFieldWidth) return "Subsize too large";
      break;
    case Storage::kTextList:
      if (d.subsize < 0 || (d.size > 0 && d.subsize < 1)) return "list text slot (Subsize) below 1";
      if (d.subsize > kMaxFieldWidth) return "Subsize too large";
      // The product is taken in 64 bits so that two large int32 values cannot overflow before the
      // comparison.
      if (int64_t{d.size} * d.subsize > kMaxTextListWidth) return "list of Size slots of Subsize bytes too large";
      break;
    default:
      break;
  }
  return nullptr;
}

namespace {

// Clamps a negative Size or Subsize to a width of 0, so an unchecked descriptor writes and reads
// nothing for that slot.
size_t Width(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// A blob always fills exactly `size` bytes: a longer blob is cut, and a shorter one is padded with
// zeros. For example, 3 bytes in a Size 5 slot give the 3 bytes and then 2 zeros.
void PutBlob(ByteWriter& out, const Bytes& blob, size_t size) {
  const size_t n = std::min(blob.size(), size);
  out.PutBytes(ByteSpan(blob.data(), n));
  out.PutZeros(size - n);
}

}  // namespace

void PutValueImage(ByteWriter& out, const FieldDescriptor& d, const FieldValue& v,
                   ValueImageForm form) {
  const bool update = form == ValueImageForm::kRecordUpdate;
  switch (StorageOf(d.type)) {
    case Storage::kInt32: out.PutI32LE(static_cast<int32_t>(v.integer)); break;
    case Storage::kText: PutShortStringSlot(out, v.text, Width(d.size)); break;
    case Storage::kByte:
    case Storage::kBoolean:
    case Storage::kChar: out.PutU8(static_cast<uint8_t>(v.integer)); break;
    case Storage::kWord: out.PutU16LE(static_cast<uint16_t>(v.integer)); break;
    // ToSingle turns values beyond the float range into infinity of their sign instead of casting
    // them directly.
    case Storage::kSingle: out.PutF32LE(ToSingle(v.number)); break;
    case Storage::kDouble:
    case Storage::kDateTime: out.PutF64LE(v.number); break;
    case Storage::kCardinal: out.PutU32LE(static_cast<uint32_t>(v.integer)); break;
    case Storage::kBlob: PutBlob(out, v.blob, Width(d.size)); break;
    case Storage::kInt64: out.PutI64LE(v.integer); break;
    case Storage::kDictWord:
      // Only the record-update form carries the record's code. The other form writes just the
      // dictionary text.
      if (update) out.PutU16LE(static_cast<uint16_t>(v.integer));
      PutShortStringSlot(out, v.text, Width(d.subsize));
      break;
    case Storage::kDictByte:
      if (update) out.PutU8(static_cast<uint8_t>(v.integer));
      PutShortStringSlot(out, v.text, Width(d.subsize));
      break;
    case Storage::kTextList:
      // Exactly Size slots are written. Any missing list entries become empty texts, and any extra
      // entries are dropped.
      for (size_t k = 0; k < Width(d.size); ++k) {
        PutShortStringSlot(out, k < v.list.size() ? std::string_view(v.list[k]) : std::string_view(),
                           Width(d.subsize));
      }
      break;
    case Storage::kHeap:
      if (update) {
        out.PutI32LE(v.heap_length);
        out.PutI32LE(v.heap_offset);
      }
      PutVariableText(out, v.text);
      break;
    case Storage::kNone: break;
  }
}

bool ReadValueImage(ByteReader& in, const FieldDescriptor& d, ValueImageForm form,
                    FieldValue* v) {
  const bool update = form == ValueImageForm::kRecordUpdate;
  switch (StorageOf(d.type)) {
    case Storage::kInt32: {
      int32_t x = 0;
      if (!in.ReadI32LE(&x)) return false;
      v->integer = x;
      return true;
    }
    case Storage::kText: return ReadShortStringSlot(in, Width(d.size), &v->text);
    case Storage::kByte:
    case Storage::kBoolean:
    case Storage::kChar: {
      uint8_t x = 0;
      if (!in.ReadU8(&x)) return false;
      v->integer = x;
      return true;
    }
    case Storage::kWord: {
      uint16_t x = 0;
      if (!in.ReadU16LE(&x)) return false;
      v->integer = x;
      return true;
    }
    case Storage::kSingle: {
      float x = 0;
      if (!in.ReadF32LE(&x)) return false;
      v->number = x;
      return true;
    }
    case Storage::kDouble:
    case Storage::kDateTime: return in.ReadF64LE(&v->number);
    case Storage::kCardinal: {
      uint32_t x = 0;
      if (!in.ReadU32LE(&x)) return false;
      v->integer = x;
      return true;
    }
    case Storage::kBlob: {
      ByteSpan raw;
      if (!in.ReadSpan(Width(d.size), &raw)) return false;
      v->blob.assign(raw.begin(), raw.end());
      return true;
    }
    case Storage::kInt64: return in.ReadI64LE(&v->integer);
    case Storage::kDictWord: {
      uint16_t code = 0;
      if (update && !in.ReadU16LE(&code)) return false;
      // Outside the record-update form no code is read, so the code is reported as 0.
      v->integer = code;
      return ReadShortStringSlot(in, Width(d.subsize), &v->text);
    }
    case Storage::kDictByte: {
      uint8_t code = 0;
      if (update && !in.ReadU8(&code)) return false;
      v->integer = code;
      return ReadShortStringSlot(in, Width(d.subsize), &v->text);
    }
    case Storage::kTextList: {
      const size_t count = Width(d.size);
      const size_t slot = Width(d.subsize);
      // The whole list must be there before anything is allocated for it.
      if (slot == 0 ? count != 0 : in.remaining() / slot < count) {
        in.Skip(in.remaining() + 1);  // marks the reader failed
        return false;
      }
      v->list.resize(count);
      // The results of the slot reads are not checked, because the test above already made sure
      // that every slot is present.
      for (size_t k = 0; k < count; ++k) ReadShortStringSlot(in, slot, &v->list[k]);
      return true;
    }
    case Storage::kHeap:
      if (update && (!in.ReadI32LE(&v->heap_length) || !in.ReadI32LE(&v->heap_offset))) {
        return false;
      }
      return ReadVariableText(in, &v->text);
    case Storage::kNone: return false;
  }
  return false;
}

}  // namespace gate
