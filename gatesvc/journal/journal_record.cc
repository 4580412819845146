/*
 * Decodes one journal record from its event code. A table of 18 layouts gives each field's offset,
 * and a 65536-slot table maps a code to 1 + its place in that table. DecodeJournalRecordFields
 * finds the name in the pool first and then reads the fixed fields. AppendJournalRecordText then
 * copies the name and adds the code's extra text, which depends on the layout and the decoded
 * source. DecodeJournalRecord runs the two in that order. Each layout's length is worked out at
 * compile time, so the decoder checks the record's size once before reading any field.
 */
#include "gatesvc/journal/journal_record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/byte_reader.h"
#include "common/short_string.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

using U = JournalUserField;
using X = JournalExtraText;

// One past the last byte of each field the decoder reads.
constexpr uint8_t LayoutLength(const JournalRecordLayout& l) {
  // `end` holds one past the furthest byte reached so far; each `reach` raises it to last + 1 only
  // when that is larger.
  uint8_t end = 0;
  auto reach = [&end](int last) {
    if (last + 1 > end) end = static_cast<uint8_t>(last + 1);
  };
  // Example, code 259: object 1→5, class 11→12, source 13+4→18, user byte 49→50, name 22+3→26,
  // flags 27→28, so its length is 50.
  reach(l.object + 3);
  reach(l.class_code + 1);
  // The source slot is kJournalSourceSlot bytes starting at l.source, so its last byte is source +
  // 4.
  reach(l.source + static_cast<int>(kJournalSourceSlot) - 1);
  // A kNone user field reads nothing, so its offset 0 in the table adds no reach.
  if (l.user_field == U::kByte) reach(l.user);
  if (l.user_field == U::kU16) reach(l.user + 1);
  reach(l.name + 3);
  reach(l.flags);
  switch (l.extra) {
    case X::kNone: break;
    // The extra texts read fixed record bytes, not per-layout offsets, so they count toward the
    // length only for layouts whose extra names them.
    case X::kZones: reach(kZoneModeByte); reach(kZonesHighByte); reach(kZonesLowByte); break;
    case X::kLoops: reach(kLoopsByte); break;
    case X::kStates: reach(kStatesFirstByte + 1); break;
    case X::kRadio: reach(kRadioFlagsByte); reach(kRadioTypeByte); break;
  }
  return end;
}

// The length is filled in last, because LayoutLength needs every other field; the 0 in the
// initialiser is only a placeholder.
constexpr JournalRecordLayout Row(uint16_t code, uint8_t object, uint8_t class_code,
                                  uint8_t source, U user_field, uint8_t user, uint8_t name,
                                  uint8_t flags, X extra = X::kNone) {
  JournalRecordLayout l{code, object, class_code, source, user_field, user, name, flags, extra, 0};
  l.length = LayoutLength(l);
  return l;
}

}  // namespace

namespace journal_internal {

// code, object, class, source, user field, user, name, flags, extra text.
constexpr std::array<JournalRecordLayout, 18> kLayouts = {{
    Row(259, 1, 11, 13, U::kByte, 49, 22, 27),
    Row(260, 0, 10, 12, U::kByte, 30, 21, 26),
    Row(264, 0, 17, 4, U::kByte, 19, 24, 29, X::kZones),
    Row(265, 0, 9, 11, U::kNone, 0, 20, 25),
    Row(273, 0, 31, 4, U::kNone, 0, 37, 42),
    Row(281, 0, 18, 10, U::kU16, 21, 27, 33, X::kLoops),
    Row(289, 0, 6, 8, U::kNone, 0, 17, 33, X::kStates),
    Row(291, 0, 10, 12, U::kNone, 0, 21, 27),
    Row(305, 0, 4, 6, U::kNone, 0, 15, 20),
    Row(310, 0, 4, 6, U::kNone, 0, 15, 20),
    Row(388, 0, 10, 12, U::kByte, 30, 21, 26),
    Row(511, 0, 7, 9, U::kNone, 0, 18, 23),
    Row(1025, 0, 5, 7, U::kNone, 0, 16, 21),
    Row(1028, 0, 5, 7, U::kNone, 0, 16, 21),
    Row(1060, 0, 5, 7, U::kNone, 0, 16, 21),
    Row(1062, 0, 5, 7, U::kNone, 0, 16, 21),
    Row(1280, 0, 4, 12, U::kByte, 11, 21, 7, X::kRadio),
    Row(32512, 3, 12, 7, U::kNone, 0, 20, 25),
}};

// Codes must rise strictly. A repeated code would let MakeLayoutOfCode's later row silently
// overwrite the earlier one, so the static_assert stops the build instead.
constexpr bool Ascending() {
  for (size_t i = 1; i < kLayouts.size(); ++i) {
    if (kLayouts[i - 1].code >= kLayouts[i].code) return false;
  }
  return true;
}
static_assert(Ascending(), "the layouts are listed by code");

constexpr std::array<uint8_t, 65536> MakeLayoutOfCode() {
  std::array<uint8_t, 65536> slots{};
  // The slot stores i + 1 so that 0 can mean "no layout". The 18 rows fit easily in a uint8_t.
  for (size_t i = 0; i < kLayouts.size(); ++i) slots[kLayouts[i].code] = static_cast<uint8_t>(i + 1);
  return slots;
}
constexpr std::array<uint8_t, 65536> kLayoutOfCode = MakeLayoutOfCode();

}  // namespace journal_internal

namespace {

// memcpy reads the field from any alignment, in the host's byte order.
int32_t I32At(ByteSpan b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
uint16_t U16At(ByteSpan b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

bool IsBitSet(uint8_t byte, int bit) { return (byte >> bit) & 1; }

// " Зоны -" and the numbers of the zones whose bits are set.
void AppendZones(std::string_view source, ByteSpan r, std::string* text) {
  // Only these sources get zone text. The mode byte must have bit 3 set and bit 2 clear. Example:
  // mode 0x08 with low byte 0x05 appends the label, then "1 3 ".
  static constexpr std::array<std::string_view, 6> kSources = {"64", "60", "61", "05", "06", "40"};
  if (std::find(kSources.begin(), kSources.end(), source) == kSources.end()) return;
  const uint8_t mode = r[kZoneModeByte];
  if (!IsBitSet(mode, 3) || IsBitSet(mode, 2)) return;
  static const std::string kZones = Ansi(" Зоны -");
  text->append(kZones);
  auto bank = [text](uint8_t bits, int first) {
    for (int bit = 0; bit < 8; ++bit) {
      if (IsBitSet(bits, bit)) {
        text->append(std::to_string(first + bit));
        text->push_back(' ');
      }
    }
  };
  // Bit 1 selects two banks. They get a leading space, then zones 1–8 from the low byte and 9–16
  // from the high byte.
  if (IsBitSet(mode, 1)) {
    text->push_back(' ');
    bank(r[kZonesLowByte], 1);
    bank(r[kZonesHighByte], 9);
  } else {
    bank(r[kZonesLowByte], 1);
  }
}

// The states of the six loops, "1" for a set bit, in bit order.
void AppendLoops(std::string_view source, ByteSpan r, std::string* text) {
  char loops[6];
  // Bits 0–5 give the six loops in order; for example, byte 0x21 gives "100001". A source in
  // neither list below appends nothing.
  for (int bit = 0; bit < 6; ++bit) loops[bit] = IsBitSet(r[kLoopsByte], bit) ? '1' : '0';
  const std::string_view six(loops, sizeof loops);
  if (source == "0280" || source == "0200" || source == "0201") {
    static const std::string kLoops = Ansi(" Шлейфы - ");
    text->append(kLoops);
    text->append(six);
  } else if (source == "0100" || source == "0180" || source == "01c0") {
    text->append(six);
  }
}

// Sixteen state bits in pairs: "00 00 00 00  00 00 00 00 ".
void AppendStates(std::string_view source, ByteSpan r, std::string* text) {
  // Only source "ZZ" gets state text.
  if (source != "ZZ") return;
  static const std::string kStates = Ansi(" Состояние-");
  text->append(kStates);
  // A space follows every second bit. The extra space after the first byte leaves two spaces
  // between the halves.
  for (int half = 0; half < 2; ++half) {
    const uint8_t bits = r[kStatesFirstByte + half];
    for (int bit = 0; bit < 8; ++bit) {
      text->push_back(IsBitSet(bits, bit) ? '1' : '0');
      if (bit % 2 == 1) text->push_back(' ');
    }
    if (half == 0) text->push_back(' ');
  }
}

// Radio devices: the device type, or for a "x60..." source the partition and
// alarm flags.
void AppendRadio(std::string_view source, ByteSpan r, std::string* text) {
  // A source that is shorter than two characters, or whose second character is not '6', gets the
  // device type from bits 0–4. Type values 14–31 append nothing.
  if (source.size() < 2 || source[1] != '6') {
    static const std::array<std::string, 14> kTypes = {
        Ansi(" (Тип:Велмарт)"), Ansi(" (Тип:Сотна-Р)"),  Ansi(" (Тип:Лемира-Р)"),
        Ansi(" (Тип:ВКС)"),     Ansi(" (Тип:ЛДМ)"),      Ansi(" (Тип:ТГК-Р)"),
        Ansi(" (Тип:ЗН-Р)"),    Ansi(" (Тип:Мезон-Р)"),  Ansi(" (Тип:СД-Р)"),
        Ansi(" (Тип:СДК-Р)"),   Ansi(" (Тип:СДК)"),      Ansi(" (Тип:Тормант)"),
        Ansi(" (Тип:Сельвина)"), Ansi(" (Тип:Тиглон-Р)"),
    };
    const size_t type = r[kRadioTypeByte] & 0x1F;
    if (type < kTypes.size()) text->append(kTypes[type]);
    return;
  }
  // Flags appear only when the third character is '0'. Each set bit 0–4 adds its label, with no
  // separator, inside " - (" and ")".
  if (source.size() < 3 || source[2] != '0') return;
  static const std::array<std::string, 5> kFlags = {"P1", "P2", "P3", Ansi("СО"), Ansi("ЗО")};
  text->append(" - (");
  for (int bit = 0; bit < 5; ++bit) {
    if (IsBitSet(r[kRadioFlagsByte], bit)) text->append(kFlags[bit]);
  }
  text->push_back(')');
}

}  // namespace

JournalDecodeStatus DecodeJournalRecordFields(uint16_t code, ByteSpan record, ByteSpan names,
                                              JournalRecord* out, ByteSpan* name) {
  // Every field is cleared first. That way a code outside the table returns kOk with an all-empty
  // record.
  out->object = 0;
  out->class_code = 0;
  out->source.clear();
  out->user = 0;
  out->text.clear();
  out->flags = 0;
  *name = {};
  const JournalRecordLayout* l = FindJournalRecordLayout(code);
  if (l == nullptr) return JournalDecodeStatus::kOk;
  // This one check covers every read below, since the layout length spans all fields and extra
  // bytes.
  if (record.size() < l->length) return JournalDecodeStatus::kRecordCut;

  // The name first: a record whose name lies outside the pool is dropped
  // whole, so nothing else needs reading.
  const int32_t name_offset = I32At(record, l->name);
  // A negative offset means the record has no name, so `name` stays empty. If any of the three
  // pool reads fails, the whole record is rejected.
  if (name_offset >= 0) {
    ByteReader pool(names);
    uint8_t len = 0;
    if (!pool.Seek(static_cast<size_t>(name_offset)) || !pool.ReadU8(&len) ||
        !pool.ReadSpan(len, name)) {
      return JournalDecodeStatus::kNameOutsidePool;
    }
  }

  out->object = I32At(record, l->object);
  out->class_code = U16At(record, l->class_code);
  // The slot lies within the length checked above, so the subspan stays inside `record`.
  ByteReader source_slot(record.subspan(l->source, kJournalSourceSlot));
  ReadShortStringSlot(source_slot, kJournalSourceSlot, &out->source);
  switch (l->user_field) {
    case JournalUserField::kNone: break;
    case JournalUserField::kByte: out->user = record[l->user]; break;
    case JournalUserField::kU16: out->user = U16At(record, l->user); break;
  }
  out->flags = record[l->flags];
  return JournalDecodeStatus::kOk;
}

void AppendJournalRecordText(uint16_t code, ByteSpan record, ByteSpan name, JournalRecord* out) {
  // The text is assigned, not appended, which replaces anything left in it. It relies on
  // `out->source`, which must already have been set by DecodeJournalRecordFields.
  out->text.assign(AsStringView(name));
  const JournalRecordLayout* l = FindJournalRecordLayout(code);
  if (l == nullptr) return;
  switch (l->extra) {
    case JournalExtraText::kNone: break;
    case JournalExtraText::kZones: AppendZones(out->source, record, &out->text); break;
    case JournalExtraText::kLoops: AppendLoops(out->source, record, &out->text); break;
    case JournalExtraText::kStates: AppendStates(out->source, record, &out->text); break;
    case JournalExtraText::kRadio: AppendRadio(out->source, record, &out->text); break;
  }
}

JournalDecodeStatus DecodeJournalRecord(uint16_t code, ByteSpan record, ByteSpan names,
                                        JournalRecord* out) {
  ByteSpan name;
  const JournalDecodeStatus status = DecodeJournalRecordFields(code, record, names, out, &name);
  // The text is added only on kOk. On failure `out` keeps whatever fields were already set.
  if (status == JournalDecodeStatus::kOk) AppendJournalRecordText(code, record, name, out);
  return status;
}

}  // namespace gate
