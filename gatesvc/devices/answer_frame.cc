/*
 * Builds and parses the answer frames sent to devices. Each writer starts a frame with StartFrame,
 * appends its kind's part through a ByteWriter, and has FinishFrame patch L and the count into the
 * finished bytes. ReadAnswerFrame checks the head against the frame's actual size, decodes the
 * kind's part with FrameReader, and refuses any bytes left over. AnswerFrameSize lets a stream
 * reader learn a frame's total size from its first five bytes, before the whole frame has arrived.
 */
#include "gatesvc/devices/answer_frame.h"

#include <cassert>
#include <limits>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/short_string.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

constexpr uint8_t kFrameStart = 0xFF;
constexpr uint8_t kCountStart = 0xFE;
// Offsets of the header's fields.
constexpr size_t kLengthAt = 1;
constexpr size_t kCountAt = 6;
constexpr size_t kKindAt = 10;
// L counts the bytes after offset 5, from offset 6 on, as in the station's
// answers of kind 2 (gatesvc/link/device_answer.h).
constexpr size_t kLengthBase = 6;

// A frame under construction: the head with L and count still 0.
ByteWriter StartFrame(uint8_t kind, size_t reserve) {
  ByteWriter w(kAnswerHeadSize + reserve);
  w.PutU8(kFrameStart);
  // L and the count are placeholders until FinishFrame knows the size.
  w.PutU32BE(0);
  w.PutU8(kCountStart);
  w.PutU32BE(0);
  w.PutU8(kind);
  return w;
}

void PutBE32At(Bytes& frame, size_t at, uint32_t v) {
  frame[at] = static_cast<uint8_t>(v >> 24);
  frame[at + 1] = static_cast<uint8_t>(v >> 16);
  frame[at + 2] = static_cast<uint8_t>(v >> 8);
  frame[at + 3] = static_cast<uint8_t>(v);
}

// Fills in L and the count.
Bytes FinishFrame(ByteWriter& w, int32_t count) {
  Bytes frame = w.Take();
  // Frames are built from a bounded number of short strings; the size of a
  // kind-4 frame of a whole day's journal is still far below 2 GiB.
  assert(frame.size() - kLengthBase <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  // An 11-byte head followed by a 9-byte part makes 20 bytes, so L is 14.
  PutBE32At(frame, kLengthAt, static_cast<uint32_t>(frame.size() - kLengthBase));
  PutBE32At(frame, kCountAt, static_cast<uint32_t>(count));
  return frame;
}

void PutObjectEntry(ByteWriter& w, const DeviceObjectEntry& e) {
  PutVariableText(w, e.name);
  PutVariableText(w, e.address);
  w.PutU8(e.status);
  w.PutI32BE(e.number);
}

void PutClock(ByteWriter& w, const DeviceJournalEntry& e) {
  char text[8];
  auto two = [](char* p, int v) {
    // Only the last two digits are kept: 7 gives "07" and 123 gives "23".
    v %= 100;
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  two(text, e.hour);
  text[2] = ':';
  two(text + 3, e.minute);
  text[5] = ':';
  two(text + 6, e.second);
  // The clock is always an 8-byte "hh:mm:ss" text, which ParseClock requires.
  PutVariableText(w, std::string_view(text, sizeof text));
}

// --- reading ---------------------------------------------------------------

class FrameReader {
 public:
  explicit FrameReader(ByteSpan bytes) : in_(bytes) {}

  bool Text(std::string* out) { return ReadVariableText(in_, out); }
  bool ObjectEntry(DeviceObjectEntry* e) {
    return Text(&e->name) && Text(&e->address) && in_.ReadU8(&e->status) &&
           in_.ReadI32BE(&e->number);
  }
  bool Zones(std::optional<ZoneBlock>* zones) {
    uint8_t present = 0;
    // A presence byte above 1 is refused rather than read as present.
    if (!in_.ReadU8(&present) || present > 1) return false;
    if (present == 0) return true;
    ZoneBlock z;
    if (!in_.ReadU8(&z.version)) return false;
    // Exactly eight zones always follow the version byte.
    for (ZoneEntry& e : z.zones) {
      if (!in_.ReadI32BE(&e.number) || !in_.ReadU8(&e.level)) return false;
    }
    *zones = z;
    return true;
  }
  bool JournalEntry(DeviceJournalEntry* e) {
    std::string clock;
    if (!Text(&clock) || !ParseClock(clock, e)) return false;
    return in_.ReadU8(&e->class_byte) && Text(&e->text);
  }
  ByteReader& in() { return in_; }

 private:
  static bool ParseClock(std::string_view t, DeviceJournalEntry* e) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Anything other than "dd:dd:dd" with digits is refused, but values are not range-checked, so
    // "99:99:99" is accepted.
    if (t.size() != 8 || t[2] != ':' || t[5] != ':') return false;
    for (size_t i : {0, 1, 3, 4, 6, 7}) {
      if (!digit(t[i])) return false;
    }
    e->hour = static_cast<uint8_t>((t[0] - '0') * 10 + (t[1] - '0'));
    e->minute = static_cast<uint8_t>((t[3] - '0') * 10 + (t[4] - '0'));
    e->second = static_cast<uint8_t>((t[6] - '0') * 10 + (t[7] - '0'));
    return true;
  }

  ByteReader in_;
};

}  // namespace

std::string TechnicianHeading(std::string_view login) {
  // The prefix is converted once, on the first call, and copied on each call after that.
  static const std::string kPrefix = Ansi("Техник - ");
  std::string heading = kPrefix;
  heading += login;
  return heading;
}

Bytes ObjectListFrame(std::string_view factory, int32_t link_count,
                      std::span<const DeviceObjectEntry> objects) {
  ByteWriter w = StartFrame(kAnswerObjectList, 256 + objects.size() * 64);
  PutVariableText(w, factory);
  for (const DeviceObjectEntry& e : objects) PutObjectEntry(w, e);
  // The count is the number of links, not the number of entries written.
  return FinishFrame(w, link_count);
}

Bytes UnchangedObjectListFrame(ByteSpan object_list_frame) {
  // The head and the factory's short string of the kind-1 frame.
  assert(object_list_frame.size() > kAnswerHeadSize);
  // The cut keeps the head plus the factory's length byte and text: a 5-byte factory gives 11 + 1
  // + 5 = 17 bytes. The count stays that of the kind-1 frame.
  const size_t cut = kAnswerHeadSize + 1 + object_list_frame[kAnswerHeadSize];
  assert(cut <= object_list_frame.size());
  Bytes frame(object_list_frame.begin(), object_list_frame.begin() + static_cast<ptrdiff_t>(cut));
  frame[kKindAt] = kAnswerUnchanged;
  // The kind and L change; L is the cut size minus 6, 11 in the example.
  PutBE32At(frame, kLengthAt, static_cast<uint32_t>(frame.size() - kLengthBase));
  return frame;
}

Bytes TechnicianObjectsFrame(std::string_view login, std::span<const DeviceObjectEntry> objects) {
  ByteWriter w = StartFrame(kAnswerTechnicianObjects, 64 + objects.size() * 64);
  PutVariableText(w, TechnicianHeading(login));
  for (const DeviceObjectEntry& e : objects) PutObjectEntry(w, e);
  // Here the count is the number of entries, which the reader checks.
  return FinishFrame(w, static_cast<int32_t>(objects.size()));
}

Bytes JournalFrame(std::string_view login, std::string_view elapsed,
                   const std::optional<ZoneBlock>& zones,
                   std::span<const DeviceJournalEntry> entries) {
  ByteWriter w = StartFrame(kAnswerJournal, 128 + entries.size() * 64);
  PutVariableText(w, TechnicianHeading(login));
  PutVariableText(w, elapsed);
  if (zones) {
    w.PutU8(1);
    w.PutU8(zones->version);
    for (const ZoneEntry& z : zones->zones) {
      w.PutI32BE(z.number);
      w.PutU8(z.level);
    }
  } else {
    w.PutU8(0);
  }
  for (const DeviceJournalEntry& e : entries) {
    PutClock(w, e);
    w.PutU8(e.class_byte);
    PutVariableText(w, e.text);
  }
  return FinishFrame(w, static_cast<int32_t>(entries.size()));
}

Bytes NotInMaintenanceFrame(std::string_view login) {
  ByteWriter w = StartFrame(kAnswerUnchanged, 64);
  PutVariableText(w, TechnicianHeading(login));
  // The empty elapsed text and zone byte 0 are exactly what ReadAnswerFrame demands of kind 5
  // after type 4.
  PutVariableText(w, "");
  w.PutU8(0);
  return FinishFrame(w, 0);
}

bool AnswerFrameSize(ByteSpan stream, size_t* size) {
  *size = 0;
  // A size of 0 with true means "wait for more bytes"; false means the stream can never start a
  // frame.
  if (stream.empty()) return true;
  if (stream[0] != kFrameStart) return false;
  // Until the start byte and the four bytes of L are there, the size stays 0.
  if (stream.size() < 5) return true;
  ByteReader in(stream.subspan(kLengthAt, 4));
  int32_t length = 0;
  in.ReadI32BE(&length);
  // Capping L at the limit minus 6 keeps the whole frame at or below kMaxAnswerFrameSize.
  if (length < 0 || static_cast<size_t>(length) > kMaxAnswerFrameSize - kLengthBase) return false;
  *size = kLengthBase + static_cast<size_t>(length);
  return true;
}

bool ReadAnswerFrame(ByteSpan frame, uint8_t request_type, DecodedAnswer* answer,
                     std::string* error) {
  auto fail = [error](const char* what) {
    if (error != nullptr) *error = what;
    return false;
  };
  *answer = DecodedAnswer();
  FrameReader r(frame);
  ByteReader& in = r.in();
  uint8_t start = 0;
  int32_t length = 0;
  uint8_t count_start = 0;
  if (!in.ReadU8(&start) || start != kFrameStart) return fail("frame start");
  // L must match the given frame exactly, so a cut frame or two joined frames are refused here.
  if (!in.ReadI32BE(&length) || length < 0 || frame.size() < kLengthBase ||
      static_cast<size_t>(length) != frame.size() - kLengthBase) {
    return fail("frame length");
  }
  if (!in.ReadU8(&count_start) || count_start != kCountStart) return fail("count marker");
  if (!in.ReadI32BE(&answer->count)) return fail("count");
  if (!in.ReadU8(&answer->kind)) return fail("answer kind");
  if (!r.Text(&answer->heading)) return fail("heading");

  switch (answer->kind) {
    case kAnswerObjectList:
    case kAnswerTechnicianObjects:
      // Kinds 1 and 3 read entries until the end. Only kind 3's count must equal the entries,
      // since kind 1's count is the number of links.
      while (!in.AtEnd()) {
        DeviceObjectEntry e;
        if (!r.ObjectEntry(&e)) return fail("object entry");
        answer->objects.push_back(std::move(e));
      }
      if (answer->kind == kAnswerTechnicianObjects &&
          static_cast<size_t>(answer->count) != answer->objects.size()) {
        return fail("count");
      }
      return true;
    case kAnswerStation: {
      ByteSpan rest;
      // Kind 2 keeps the rest verbatim and returns without the leftover check.
      in.ReadSpan(frame.size() - in.position(), &rest);
      answer->station_bytes.assign(rest.begin(), rest.end());
      return true;
    }
    case kAnswerJournal:
      if (!r.Text(&answer->elapsed)) return fail("elapsed time");
      if (!r.Zones(&answer->zones)) return fail("zone block");
      // A negative count is refused before the loop rather than being read as zero entries.
      if (answer->count < 0) return fail("count");
      for (int32_t i = 0; i < answer->count; ++i) {
        DeviceJournalEntry e;
        if (!r.JournalEntry(&e)) return fail("journal entry");
        answer->journal.push_back(std::move(e));
      }
      break;
    case kAnswerUnchanged:
      // After type 1, kind 5 is only the head and factory; its count is not checked.
      if (request_type == 1) break;
      if (request_type != 4) return fail("answer kind");
      if (!r.Text(&answer->elapsed) || !answer->elapsed.empty()) return fail("elapsed time");
      if (!r.Zones(&answer->zones) || answer->zones) return fail("zone block");
      if (answer->count != 0) return fail("count");
      break;
    default:
      return fail("answer kind");
  }
  // Kinds 4 and 5 must end exactly where their part ends.
  if (!in.AtEnd()) return fail("bytes after the frame");
  return true;
}

}  // namespace gate
