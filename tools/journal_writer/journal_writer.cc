/*
 * Encodes events into three growing buffers: names_ is a pool of distinct texts, data_ holds three
 * time bytes then each record, and index_ is a zeroed 5-byte header then one marker, code and
 * offset entry per event. Add ties them together. The name goes in first so its pool offset can be
 * written into the record, and the data offset taken before appending goes into the index entry.
 */
#include "tools/journal_writer/journal_writer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_writer.h"
#include "common/short_string.h"
#include "gatesvc/journal/journal_record.h"

namespace gate {
namespace {

template <class T>
void PutAt(Bytes& b, size_t at, T v) {
  // memcpy writes the value in host byte order at any offset, aligned or not.
  std::memcpy(b.data() + at, &v, sizeof v);
}

}  // namespace

Bytes EncodeJournalRecord(const JournalWriterEvent& event, int32_t name_offset) {
  const JournalRecordLayout* l = FindJournalRecordLayout(event.code);
  // The length is the largest of min_length, the layout's length and the highest planted offset
  // plus one: a 40-byte layout with a byte planted at 50 gives 51.
  size_t length = event.min_length;
  if (l != nullptr) length = std::max<size_t>(length, l->length);
  for (const auto& [at, value] : event.bytes) length = std::max<size_t>(length, at + 1u);
  Bytes r(length, 0);
  // A code with no layout gets no fields, only the planted bytes over zeros.
  if (l != nullptr) {
    PutAt(r, l->object, event.object);
    PutAt(r, l->class_code, event.class_code);
    ByteWriter slot;
    PutShortStringSlot(slot, event.source, kJournalSourceSlot);
    std::copy(slot.bytes().begin(), slot.bytes().end(), r.begin() + l->source);
    switch (l->user_field) {
      case JournalUserField::kNone: break;
      case JournalUserField::kByte: r[l->user] = static_cast<uint8_t>(event.user); break;
      case JournalUserField::kU16: PutAt(r, l->user, static_cast<uint16_t>(event.user)); break;
    }
    PutAt(r, l->name, name_offset);
    r[l->flags] = event.flags;
  }
  // Planted bytes go last so they can override any field written above.
  for (const auto& [at, value] : event.bytes) r[at] = value;
  return r;
}

JournalWriter::JournalWriter() : index_(kIndexHeaderSize, 0) {}

size_t JournalWriter::AddName(std::string_view name) {
  // The current pool size becomes the offset only for a new name; a repeated name returns its
  // first offset and appends nothing.
  auto [it, added] = name_offsets_.try_emplace(std::string(name), names_.size());
  if (added) {
    ByteWriter w;
    PutVariableText(w, name);
    AppendNameBytes(w.bytes());
  }
  return it->second;
}

size_t JournalWriter::AddEntry(uint16_t code, int32_t offset) {
  // The position is taken before appending, so it is where the entry's marker lands.
  const size_t position = index_.size();
  ByteWriter w;
  w.PutU8(kJournalEntryMarker);
  w.PutU16LE(code);
  w.PutI32LE(offset);
  AppendIndexBytes(w.bytes());
  return position;
}

size_t JournalWriter::Add(const JournalWriterEvent& event) {
  // -1 is written when there is neither an override nor a name.
  int32_t name_offset = -1;
  if (event.name_offset) {
    name_offset = *event.name_offset;
  } else if (!event.name.empty()) {
    name_offset = static_cast<int32_t>(AddName(event.name));
  }
  // The index offset points at the hour byte; the record starts three bytes later.
  const int32_t offset = static_cast<int32_t>(data_.size());
  data_.push_back(event.time.hour);
  data_.push_back(event.time.minute);
  data_.push_back(event.time.second);
  AppendDataBytes(EncodeJournalRecord(event, name_offset));
  return AddEntry(event.code, offset);
}

void JournalWriter::AddAll(const std::vector<JournalWriterEvent>& events) {
  for (const JournalWriterEvent& e : events) Add(e);
}

std::shared_ptr<const DayFilesSnapshot> JournalWriter::Snapshot(std::string base_name) const {
  auto s = std::make_shared<DayFilesSnapshot>();
  s->base_name = std::move(base_name);
  s->files[static_cast<size_t>(DayFileKind::kFm8)] = DayFileBytes::Copy(names_);
  s->files[static_cast<size_t>(DayFileKind::kFp8)] = DayFileBytes::Copy(data_);
  s->files[static_cast<size_t>(DayFileKind::kFz8)] = DayFileBytes::Copy(index_);
  return s;
}

}  // namespace gate
