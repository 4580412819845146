/*
 * Tests the journal record decoder against records built by the journal writer. For every code in
 * the layout table it round-trips one event and checks each field, and it checks the table's byte
 * offsets directly. It then checks the extra text derived for codes 264, 281, 289 and 1280 from
 * the source string and single record bytes. It also covers records cut short, name offsets
 * outside the name pool and source length bytes larger than their slot. WriteAndDecode and Extra
 * give every event the name "N", so only the text after it needs comparing.
 */
#include "gatesvc/journal/journal_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

// Writes one event with the name "N" and decodes its record back.
struct Decoded {
  JournalDecodeStatus status;
  JournalRecord record;
};

// Adds a single event, so the record is the first entry of the writer's data and names come from
// the writer's own pool.
Decoded WriteAndDecode(JournalWriterEvent e) {
  JournalWriter w;
  // The default name lets Extra check that the text starts with "N"; an event that sets
  // name_offset keeps its empty name.
  if (e.name.empty() && !e.name_offset) e.name = "N";
  w.Add(e);
  Decoded d;
  // The data entry begins with the event's time bytes, so skipping kJournalTimeSize leaves just
  // the record bytes.
  d.status = DecodeJournalRecord(e.code, ByteSpan(w.data()).subspan(kJournalTimeSize), w.names(),
                                 &d.record);
  return d;
}

// The text appended after the name "N".
std::string Extra(uint16_t code, std::string source,
                  std::vector<std::pair<uint8_t, uint8_t>> bytes) {
  JournalWriterEvent e;
  e.code = code;
  e.source = std::move(source);
  e.bytes = std::move(bytes);
  const Decoded d = WriteAndDecode(e);
  EXPECT_EQ(d.status, JournalDecodeStatus::kOk);
  EXPECT_EQ(d.record.text.substr(0, 1), "N");
  // Dropping the leading "N" leaves the derived text, converted from CP1251 so it compares with
  // the UTF-8 literals below.
  return Cp1251ToUtf8(d.record.text.substr(1));
}

TEST(JournalRecordTest, EveryCodeDecodesItsFields) {
  for (const JournalRecordLayout& l : JournalRecordLayouts()) {
    SCOPED_TRACE(l.code);
    JournalWriterEvent e;
    e.code = l.code;
    e.object = 123456;
    e.class_code = 0xBEEF;
    e.source = "Ab9";  // no extra text for any code
    e.user = 0x1234;
    e.flags = 0x5A;
    e.name = Ansi("Дверь");
    const Decoded d = WriteAndDecode(e);
    ASSERT_EQ(d.status, JournalDecodeStatus::kOk);
    EXPECT_EQ(d.record.object, 123456);
    EXPECT_EQ(d.record.class_code, 0xBEEF);
    EXPECT_EQ(d.record.source, "Ab9");
    // A byte-wide user field keeps only the low byte of 0x1234 (0x34); a layout with no user field
    // decodes 0.
    const int32_t user = l.user_field == JournalUserField::kNone   ? 0
                         : l.user_field == JournalUserField::kByte ? 0x34
                                                                   : 0x1234;
    EXPECT_EQ(d.record.user, user);
    EXPECT_EQ(d.record.flags, 0x5A);
    // Code 1280 always appends a radio type text; with the type byte left at 0 it is the first
    // type name, as RadioTexts shows.
    EXPECT_EQ(d.record.text, e.name + (l.code == 1280 ? Ansi(" (Тип:Велмарт)") : ""));
  }
}

TEST(JournalRecordTest, TheLayoutTableAsTheStationWritesIt) {
  struct Row {
    uint16_t code;
    // Each column except code and length is a byte offset into the record; length is the whole
    // record size.
    int object, class_code, source, user, name, flags, length;
  };
  // user -1: none; 281 has a uint16 at 21.
  const Row rows[] = {
      {259, 1, 11, 13, 49, 22, 27, 50},   {260, 0, 10, 12, 30, 21, 26, 31},
      {264, 0, 17, 4, 19, 24, 29, 30},    {265, 0, 9, 11, -1, 20, 25, 26},
      {273, 0, 31, 4, -1, 37, 42, 43},    {281, 0, 18, 10, 21, 27, 33, 34},
      {289, 0, 6, 8, -1, 17, 33, 34},     {291, 0, 10, 12, -1, 21, 27, 28},
      {305, 0, 4, 6, -1, 15, 20, 21},     {310, 0, 4, 6, -1, 15, 20, 21},
      {388, 0, 10, 12, 30, 21, 26, 31},   {511, 0, 7, 9, -1, 18, 23, 24},
      {1025, 0, 5, 7, -1, 16, 21, 22},    {1028, 0, 5, 7, -1, 16, 21, 22},
      {1060, 0, 5, 7, -1, 16, 21, 22},    {1062, 0, 5, 7, -1, 16, 21, 22},
      {1280, 0, 4, 12, 11, 21, 7, 29},    {32512, 3, 12, 7, -1, 20, 25, 26},
  };
  // With every row found below, equal sizes mean the table holds exactly these 18 codes.
  ASSERT_EQ(JournalRecordLayouts().size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    const JournalRecordLayout* l = FindJournalRecordLayout(r.code);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->object, r.object);
    EXPECT_EQ(l->class_code, r.class_code);
    EXPECT_EQ(l->source, r.source);
    // A layout with no user field is compared as -1, matching the rows.
    EXPECT_EQ(l->user_field == JournalUserField::kNone ? -1 : l->user, r.user);
    EXPECT_EQ(l->name, r.name);
    EXPECT_EQ(l->flags, r.flags);
    EXPECT_EQ(l->length, r.length);
  }
  // Codes absent from the table, including 0 and 0xFFFF, have no layout.
  EXPECT_EQ(FindJournalRecordLayout(258), nullptr);
  EXPECT_EQ(FindJournalRecordLayout(0), nullptr);
  EXPECT_EQ(FindJournalRecordLayout(0xFFFF), nullptr);
}

TEST(JournalRecordTest, ZoneTexts) {
  struct Case {
    std::string source;
    uint8_t mode, high, low;
    std::string extra;
  };
  // Low byte 0x05 has bits 0 and 2 set, giving zones 1 and 3, and high byte 0x80 gives zone 16.
  // Mode bit 0x02 adds a space after the dash. Text appears only when mode bit 0x08 is set, 0x04
  // is clear and the source is one of the listed strings.
  const Case cases[] = {
      {"64", 0x08, 0x00, 0x05, " Зоны -1 3 "},
      {"64", 0x0A, 0x80, 0x01, " Зоны - 1 16 "},
      {"60", 0x08, 0xFF, 0x80, " Зоны -8 "},  // one bank: byte 15 is not read
      {"61", 0x0A, 0x01, 0x00, " Зоны - 9 "},
      {"05", 0x08, 0x00, 0x00, " Зоны -"},
      {"06", 0xFA, 0x00, 0x02, " Зоны - 2 "},  // high bits besides 0x04 do not matter
      {"40", 0x0A, 0xFF, 0xFF, " Зоны - 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 "},
      {"64", 0x0C, 0x00, 0x05, ""},  // 0x04 set
      {"64", 0x02, 0x00, 0x05, ""},  // 0x08 clear
      {"65", 0x08, 0x00, 0x05, ""},
      {"064", 0x08, 0x00, 0x05, ""},
      {"", 0x08, 0x00, 0x05, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + std::to_string(c.mode));
    EXPECT_EQ(Extra(264, c.source,
                    {{kZoneModeByte, c.mode}, {kZonesHighByte, c.high}, {kZonesLowByte, c.low}}),
              c.extra);
  }
}

TEST(JournalRecordTest, LoopTexts) {
  struct Case {
    std::string source;
    uint8_t loops;
    std::string extra;
  };
  // The six low bits are written bit 0 first: 0x21 sets bits 0 and 5, giving "100001", and bits 6
  // and 7 are ignored. Only some sources add the " Шлейфы - " prefix; "01C0", "0300" and "028"
  // give nothing.
  const Case cases[] = {
      {"0280", 0x21, " Шлейфы - 100001"}, {"0200", 0x00, " Шлейфы - 000000"},
      {"0201", 0xFF, " Шлейфы - 111111"}, {"0100", 0x02, "010000"},
      {"0180", 0x3E, "011111"},           {"01c0", 0xC1, "100000"},
      {"01C0", 0x01, ""},                 {"0300", 0x01, ""},
      {"028", 0x01, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Extra(281, c.source, {{kLoopsByte, c.loops}}), c.extra);
  }
}

TEST(JournalRecordTest, StateTexts) {
  const uint8_t second = kStatesFirstByte + 1;
  // Bytes left unset are zero. Each byte gives four pairs of bits, bit 0 first, with two spaces
  // between the bytes: 0x06 gives "01 10 00 00".
  EXPECT_EQ(Extra(289, "ZZ", {}), " Состояние-00 00 00 00  00 00 00 00 ");
  EXPECT_EQ(Extra(289, "ZZ", {{kStatesFirstByte, 0x81}, {second, 0x06}}),
            " Состояние-10 00 00 01  01 10 00 00 ");
  EXPECT_EQ(Extra(289, "ZZ", {{kStatesFirstByte, 0xFF}, {second, 0xFF}}),
            " Состояние-11 11 11 11  11 11 11 11 ");
  // Only the exact source "ZZ" produces the text.
  EXPECT_EQ(Extra(289, "Zz", {{kStatesFirstByte, 0xFF}}), "");
  EXPECT_EQ(Extra(289, "ZZZ", {{kStatesFirstByte, 0xFF}}), "");
}

TEST(JournalRecordTest, RadioTexts) {
  const char* const kTypes[] = {
      " (Тип:Велмарт)", " (Тип:Сотна-Р)", " (Тип:Лемира-Р)", " (Тип:ВКС)",  " (Тип:ЛДМ)",
      " (Тип:ТГК-Р)",   " (Тип:ЗН-Р)",    " (Тип:Мезон-Р)",  " (Тип:СД-Р)", " (Тип:СДК-Р)",
      " (Тип:СДК)",     " (Тип:Тормант)", " (Тип:Сельвина)", " (Тип:Тиглон-Р)",
  };
  // Types 14 to 31 have no name and give an empty text.
  for (uint8_t type = 0; type < 32; ++type) {
    SCOPED_TRACE(int{type});
    const std::string expected = type < 14 ? kTypes[type] : "";
    EXPECT_EQ(Extra(1280, "7", {{kRadioTypeByte, type}}), expected);
    // Only bits 0 to 4 of the byte count.
    EXPECT_EQ(Extra(1280, "27", {{kRadioTypeByte, static_cast<uint8_t>(type | 0xE0)}}), expected);
  }
  // An empty source still gives the type text.
  EXPECT_EQ(Extra(1280, "", {{kRadioTypeByte, 3}}), " (Тип:ВКС)");
  // For these sources the flags text replaces the type text. Bits 0 to 4 map to P1, P2, P3, СО and
  // ЗО, so 0x12 gives "P2ЗО".
  EXPECT_EQ(Extra(1280, "160", {{kRadioFlagsByte, 0x1F}, {kRadioTypeByte, 3}}),
            " - (P1P2P3СОЗО)");
  EXPECT_EQ(Extra(1280, "9605", {{kRadioFlagsByte, 0x12}}), " - (P2ЗО)");
  // Bits 5 to 7 of the flags byte add nothing.
  EXPECT_EQ(Extra(1280, "160", {{kRadioFlagsByte, 0xE0}}), " - ()");
  // For these sources neither the flags text nor the type text is added.
  EXPECT_EQ(Extra(1280, "165", {{kRadioFlagsByte, 0x1F}, {kRadioTypeByte, 3}}), "");
  EXPECT_EQ(Extra(1280, "16", {{kRadioFlagsByte, 0x1F}, {kRadioTypeByte, 3}}), "");
}

TEST(JournalRecordTest, CodesOutsideTheTableDecodeEmpty) {
  JournalRecord r;
  r.object = 5;
  r.text = "x";
  const Bytes record(64, 0x41);
  // An unknown code yields kOk and clears every field set beforehand, whatever the record bytes
  // are, even an empty record.
  EXPECT_EQ(DecodeJournalRecord(258, record, {}, &r), JournalDecodeStatus::kOk);
  EXPECT_EQ(r.object, 0);
  EXPECT_EQ(r.class_code, 0);
  EXPECT_EQ(r.source, "");
  EXPECT_EQ(r.user, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(DecodeJournalRecord(258, {}, {}, &r), JournalDecodeStatus::kOk);
  int32_t object = 7;
  // ReadJournalObject also succeeds for an unknown code, with object 0.
  EXPECT_TRUE(ReadJournalObject(258, {}, &object));
  EXPECT_EQ(object, 0);
}

TEST(JournalRecordTest, RecordsCutAtEveryLengthAreDropped) {
  for (const JournalRecordLayout& l : JournalRecordLayouts()) {
    JournalWriterEvent e;
    e.code = l.code;
    e.object = 42;
    // Offset -1 means no name, so the record holds only the layout's bytes.
    const Bytes full = EncodeJournalRecord(e, -1);
    ASSERT_EQ(full.size(), l.length);
    for (size_t n = 0; n <= full.size(); ++n) {
      SCOPED_TRACE(std::to_string(l.code) + " cut at " + std::to_string(n));
      // Through a copy of exactly n bytes, so a read past it is caught by
      // the sanitizers.
      const Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
      JournalRecord r;
      EXPECT_EQ(DecodeJournalRecord(l.code, cut, {}, &r),
                n == full.size() ? JournalDecodeStatus::kOk : JournalDecodeStatus::kRecordCut);
      int32_t object = 0;
      // The object is four bytes at l.object, so for code 259 (object at 1) it is readable once n
      // is at least 5, while a full decode still reports kRecordCut.
      const bool has_object = n >= l.object + 4u;
      EXPECT_EQ(ReadJournalObject(l.code, cut, &object), has_object);
      if (has_object) {
        EXPECT_EQ(object, 42);
      }
    }
  }
}

TEST(JournalRecordTest, NamesInAndOutsideThePool) {
  // Pool: "AB" at 0, an empty name at 3, a length byte 9 at 4 with 2 bytes after it.
  const Bytes pool = {2, 'A', 'B', 0, 9, 'x', 'y'};
  struct Case {
    int32_t offset;
    JournalDecodeStatus status;
    std::string text;
  };
  const Case cases[] = {
      {0, JournalDecodeStatus::kOk, "AB"},
      {3, JournalDecodeStatus::kOk, ""},
      {-1, JournalDecodeStatus::kOk, ""},
      {INT32_MIN, JournalDecodeStatus::kOk, ""},
      {4, JournalDecodeStatus::kNameOutsidePool, ""},   // length runs past the end
      {7, JournalDecodeStatus::kNameOutsidePool, ""},   // at the end
      {1000, JournalDecodeStatus::kNameOutsidePool, ""},
      {INT32_MAX, JournalDecodeStatus::kNameOutsidePool, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    JournalWriterEvent e;
    e.code = 305;
    e.object = 9;
    const Bytes record = EncodeJournalRecord(e, c.offset);
    JournalRecord r;
    // Negative offsets mean no name. Offsets at or past the end, or whose length runs past it,
    // give kNameOutsidePool.
    EXPECT_EQ(DecodeJournalRecord(305, record, pool, &r), c.status);
    if (c.status == JournalDecodeStatus::kOk) {
      EXPECT_EQ(r.text, c.text);
    }
  }
}

TEST(JournalRecordTest, SourceLengthIsCutToItsSlot) {
  JournalWriterEvent e;
  e.code = 305;
  e.source = "0123";
  Bytes record = EncodeJournalRecord(e, -1);
  const JournalRecordLayout* l = FindJournalRecordLayout(305);
  // The decoder clips this length to the slot rather than failing, and the written "0123" still
  // comes back.
  record[l->source] = 200;  // a length byte larger than the slot
  JournalRecord r;
  ASSERT_EQ(DecodeJournalRecord(305, record, {}, &r), JournalDecodeStatus::kOk);
  EXPECT_EQ(r.source, "0123");
}

}  // namespace
}  // namespace gate
