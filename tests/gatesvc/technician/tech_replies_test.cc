/*
 * Pins the exact bytes of the technician replies: the JSON object list, the XML card of an object
 * and the XML event lists with their repeater header. Every XML reply starts with the Windows-1251
 * declaration, its lines end in CRLF, and the root ZTRMarvo is written even when nothing else is.
 * Ansi turns the Cyrillic test texts into the single-byte text the replies carry. RepeatersOf
 * turns a 128-byte block into the repeater state that ReplyForEvents then writes into Main.
 */
#include "gatesvc/technician/tech_replies.h"

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";

// Entries follow each other inside data with no separator between them, and the two booleans are
// written as "0" or "1"; an empty list leaves data as {}.
TEST(TechRepliesTest, ObjectsAreRunTogetherWithoutCommas) {
  const TechObjectEntry two[] = {
      {.name = "Shop", .address = "Main 1", .number = "10500", .instr = false, .obsl = true},
      {.name = Ansi("Склад"), .address = "", .number = "7", .instr = true, .obsl = true},
  };
  EXPECT_EQ(ReplyForGetObjects(two),
            "{\"command\":\"GetObjectsObsl\",\"data\":{"
            "{\"name\":\"Shop\",\"address\":\"Main 1\",\"number\":\"10500\",\"instr\":\"0\",\"obsl\":\"1\"}"
            "{\"name\":\"" + Ansi("Склад") +
                "\",\"address\":\"\",\"number\":\"7\",\"instr\":\"1\",\"obsl\":\"1\"}"
            "}}");
  EXPECT_EQ(ReplyForGetObjects({}), "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
}

// std::nullopt stands for an object not under maintenance and gives only the root, while an empty
// zone list still opens and closes C3KartObsl.
TEST(TechRepliesTest, CardOfAnObjectNotUnderMaintenanceHoldsOnlyTheRoot) {
  EXPECT_EQ(ReplyForCard(std::nullopt), std::string(kDecl) + "<ZTRMarvo>\r\n</ZTRMarvo>\r\n");
  EXPECT_EQ(ReplyForCard(std::vector<CardZone>{}),
            std::string(kDecl) + "<ZTRMarvo>\r\n<C3KartObsl>\r\n</C3KartObsl>\r\n</ZTRMarvo>\r\n");
}

// Zone text is "zone(suffix)" for kinds 0 and 3, with the brackets kept even for an empty suffix
// as in "12()", and empty for kinds 1, 2 and 255. Bit 0 of test_marks writes Ok into S and bit 1
// writes Ok into P, so 0xFC, with both low bits clear, leaves both empty.
TEST(TechRepliesTest, CardZonesByKindAndMarks) {
  struct Case {
    CardZone zone;
    std::string zone_text;
    std::string s;
    std::string p;
  } cases[] = {
      {{.zone = "5", .suffix = "A", .test_marks = 0, .zone_kind = 3}, "5(A)", "", ""},
      {{.zone = "12", .suffix = "", .test_marks = 1, .zone_kind = 0}, "12()", "Ok", ""},
      {{.zone = "5", .suffix = "A", .test_marks = 2, .zone_kind = 1}, "", "", "Ok"},
      {{.zone = "9", .suffix = "B", .test_marks = 3, .zone_kind = 2}, "", "Ok", "Ok"},
      {{.zone = "9", .suffix = "B", .test_marks = 0xFC, .zone_kind = 255}, "", "", ""},
  };
  for (const Case& c : cases) {
    CardZone z = c.zone;
    z.description = "Door";
    z.equipment = Ansi("Датчик");
    EXPECT_EQ(ReplyForCard(std::vector<CardZone>{z}),
              std::string(kDecl) + "<ZTRMarvo>\r\n<C3KartObsl>\r\n <KParam>\r\n  <Zone>" + c.zone_text +
                  "</Zone>\r\n  <Desc>Door</Desc>\r\n  <Obor>" + Ansi("Датчик") + "</Obor>\r\n  <S>" + c.s +
                  "</S>\r\n  <P>" + c.p + "</P>\r\n </KParam>\r\n</C3KartObsl>\r\n</ZTRMarvo>\r\n")
        << c.zone_text;
  }
}

// &, < and > are replaced by entities in every value, the suffix inside the zone brackets
// included.
TEST(TechRepliesTest, MarkupCharactersOfValuesAreWrittenAsEntities) {
  CardZone z{.zone = "1", .suffix = "<b>", .description = "A & B", .zone_kind = 0};
  const std::string reply = ReplyForCard(std::vector<CardZone>{z});
  EXPECT_NE(reply.find("  <Zone>1(&lt;b&gt;)</Zone>\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("  <Desc>A &amp; B</Desc>\r\n"), std::string::npos) << reply;
}

// kByCount names the list EventsObsl and kByPosition names it EventsEObsl; with no object state,
// Main stays empty.
TEST(TechRepliesTest, EventsOfAnUnknownObjectHaveEmptyMainAndList) {
  EXPECT_EQ(ReplyForEvents(EventsPaging::kByCount, std::nullopt, {}),
            std::string(kDecl) + "<ZTRMarvo>\r\n<Main>\r\n</Main>\r\n<EventsObsl>\r\n</EventsObsl>\r\n</ZTRMarvo>\r\n");
  EXPECT_EQ(ReplyForEvents(EventsPaging::kByPosition, std::nullopt, {}),
            std::string(kDecl) +
                "<ZTRMarvo>\r\n<Main>\r\n</Main>\r\n<EventsEObsl>\r\n</EventsEObsl>\r\n</ZTRMarvo>\r\n");
}

// Colours are written as eight upper-case hex digits and times as two-digit fields; Kestor is 0
// when the state has no repeaters, and only kByPosition adds each event's journal position as Sm.
TEST(TechRepliesTest, EventsWithAndWithoutJournalPosition) {
  const EventsObjectState state{.elapsed = "1:02:03"};
  const TechEvent events[] = {
      {.hour = 9, .minute = 5, .second = 7, .class_name = Ansi("Тревога"), .text_colour = 0x000000FF,
       .back_colour = 0x00ABCDEF, .description = "Zone 1", .position = 40},
      {.hour = 23, .minute = 59, .second = 59, .class_name = "", .text_colour = 0,
       .back_colour = 0, .description = "", .position = 47},
  };
  const std::string head = std::string(kDecl) + "<ZTRMarvo>\r\n<Main>\r\n  <TimeO>1:02:03</TimeO>\r\n"
                           "  <Kestor>0</Kestor>\r\n</Main>\r\n";
  const std::string first = " <Event>\r\n  <Time>09:05:07</Time>\r\n  <ClassName>" + Ansi("Тревога") +
                            "</ClassName>\r\n  <ClassCF>000000FF</ClassCF>\r\n  <ClassCB>00ABCDEF</ClassCB>\r\n"
                            "  <Desc>Zone 1</Desc>\r\n";
  const std::string second = " <Event>\r\n  <Time>23:59:59</Time>\r\n  <ClassName></ClassName>\r\n"
                             "  <ClassCF>00000000</ClassCF>\r\n  <ClassCB>00000000</ClassCB>\r\n"
                             "  <Desc></Desc>\r\n";
  EXPECT_EQ(ReplyForEvents(EventsPaging::kByCount, state, events),
            head + "<EventsObsl>\r\n" + first + " </Event>\r\n" + second + " </Event>\r\n" +
                "</EventsObsl>\r\n</ZTRMarvo>\r\n");
  EXPECT_EQ(ReplyForEvents(EventsPaging::kByPosition, state, events),
            head + "<EventsEObsl>\r\n" + first + "  <Sm>40</Sm>\r\n </Event>\r\n" + second +
                "  <Sm>47</Sm>\r\n </Event>\r\n</EventsEObsl>\r\n</ZTRMarvo>\r\n");
}

// A 300-character description keeps only its first 255 characters.
TEST(TechRepliesTest, DescriptionIsCutTo255Characters) {
  const TechEvent e{.description = std::string(300, 'x')};
  const std::string reply = ReplyForEvents(EventsPaging::kByCount, EventsObjectState{}, {&e, 1});
  EXPECT_NE(reply.find("  <Desc>" + std::string(255, 'x') + "</Desc>\r\n"), std::string::npos);
}

// Version sits at byte 59, and repeater i is the byte pair at 58+2i and 59+2i. The first byte of
// the pair holds the level in its top five bits and the high number bits in its low three; the
// second byte holds the low eight bits. Repeater 1 is therefore 0x09 0x10, level 1. Byte 74 is
// repeater 8's first byte, overwritten here with 0xFF.
Bytes RepeaterBytes() {
  Bytes b(128, 0);
  b[59] = 7;  // version
  for (int i = 1; i <= 8; ++i) {
    b[58 + 2 * i] = static_cast<uint8_t>((i << 3) | (i % 8));  // level i, high bits of the number
    b[59 + 2 * i] = static_cast<uint8_t>(0x10 * i);
  }
  b[74] = 0xFF;  // repeater 8: level 31, number bits 0x700 | lo
  return b;
}

// A block counts only for kind 37, only at exactly 128 bytes (127, 129 and empty give nothing) and
// only for a number within the first 1024 of its ten-thousand, whose start becomes base. So 11023
// gives base 10000, 11024 gives nothing, and both 500 and -5 give base 0.
TEST(TechRepliesTest, RepeatersOnlyForKind37WithinTheFirst1024Numbers) {
  const Bytes block = RepeaterBytes();
  struct Case {
    int32_t kind;
    int32_t number;
    size_t block_size;
    bool has;
    int32_t base;
  } cases[] = {
      {37, 10500, 128, true, 10000}, {37, 11023, 128, true, 10000}, {37, 11024, 128, false, 0},
      {37, 500, 128, true, 0},       {36, 10500, 128, false, 0},    {37, 10500, 127, false, 0},
      {37, 10500, 0, false, 0},      {37, -5, 128, true, 0},
  };
  Bytes longer = block;
  longer.push_back(0);
  for (const Case& c : cases) {
    // An empty block is passed as a null pointer with size zero.
    const ByteSpan span(c.block_size == 0 ? nullptr : block.data(), c.block_size);
    const auto r = RepeatersOf(c.kind, c.number, span);
    EXPECT_EQ(r.has_value(), c.has) << c.kind << " " << c.number << " " << c.block_size;
    if (r) {
      EXPECT_EQ(r->base, c.base);
    }
  }
  EXPECT_FALSE(RepeatersOf(37, 10500, longer));
}

// Each repeater's number is base plus the eleven bits ((hi << 8) & 0x7FF) | lo, and its level is
// hi >> 3. Version and Kestor 1 come before the eight number and level pairs.
TEST(TechRepliesTest, Kind37BlockGivesVersionAndEightRepeaters) {
  const Bytes block = RepeaterBytes();
  const EventsObjectState state{.elapsed = "0:00:10", .repeaters = RepeatersOf(37, 10500, block)};
  std::string expected = std::string(kDecl) + "<ZTRMarvo>\r\n<Main>\r\n  <TimeO>0:00:10</TimeO>\r\n"
                         "  <Version>7</Version>\r\n  <Kestor>1</Kestor>\r\n";
  for (int i = 1; i <= 8; ++i) {
    const int hi = block[58 + 2 * i];
    const int lo = block[59 + 2 * i];
    const int number = 10000 + (((hi << 8) & 0x7FF) | lo);
    const std::string r = "R" + std::to_string(i);
    expected += "  <" + r + "Number>" + std::to_string(number) + "</" + r + "Number>\r\n";
    expected += "  <" + r + "Level>" + std::to_string(hi >> 3) + "</" + r + "Level>\r\n";
  }
  expected += "</Main>\r\n<EventsEObsl>\r\n</EventsEObsl>\r\n</ZTRMarvo>\r\n";
  EXPECT_EQ(ReplyForEvents(EventsPaging::kByPosition, state, {}), expected);
  // Spot checks of the arithmetic: repeater 1 is 0x09 0x10, repeater 8 is 0xFF 0x80.
  EXPECT_NE(expected.find("<R1Number>10272</R1Number>\r\n  <R1Level>1</R1Level>"), std::string::npos);
  // For repeater 8, 0xFF << 8 masked with 0x7FF leaves 0x700 = 1792, and or-ing 0x80 gives 1920,
  // hence 11920; its level is 0xFF >> 3 = 31.
  EXPECT_NE(expected.find("<R8Number>11920</R8Number>\r\n  <R8Level>31</R8Level>"), std::string::npos);
}

}  // namespace
}  // namespace gate
