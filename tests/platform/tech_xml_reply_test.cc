/*
 * Exercises the two readers of station XML replies: ReadEventsReply, which fills a
 * TechEventsReply, and ReadC3KartObslReply, which fills a vector of TechCardRow. The test replies
 * are Windows-1251 documents with CRLF line ends. Each reader returns a TechXmlStatus: kOk with
 * the fields filled, kOtherRoot when the root is not ZTRMarvo, or kMalformed for input it cannot
 * read. Texts come out in Windows-1251 whatever encoding is declared, entities are decoded, and
 * any element the reply lacks reads as an empty string.
 */
#include "platform/tech_xml_reply.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

// The declaration every reply below starts with, unless a test checks another encoding.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";

// Builds one events reply with kestor_block spliced into Main after TimeO, followed by two events:
// a full Event with an escaped Desc, and an element named Other that holds only a Time.
std::string EventsReply(const std::string& kestor_block) {
  return kDecl + "<ZTRMarvo>\r\n<Main>\r\n  <TimeO>2:30:00</TimeO>\r\n" + kestor_block +
         "</Main>\r\n<EventsEObsl>\r\n"
         " <Event>\r\n  <Time>10:00:01</Time>\r\n  <ClassName>" + Ansi("Тревога") +
         "</ClassName>\r\n  <ClassCF>000000FF</ClassCF>\r\n  <ClassCB>00FFFFFF</ClassCB>\r\n"
         "  <Desc>A &amp; B &lt;c&gt;</Desc>\r\n  <Sm>125</Sm>\r\n </Event>\r\n"
         " <Other>\r\n  <Time>10:00:02</Time>\r\n </Other>\r\n"
         "</EventsEObsl>\r\n</ZTRMarvo>\r\n";
}

TEST(TechXmlReplyTest, EventsWithRepeaters) {
  std::string repeaters = "  <Version>7</Version>\r\n  <Kestor>1</Kestor>\r\n";
  // Repeaters 1 to 8 each add a Number and a Level, with 4 skipped, so repeaters holds sixteen
  // texts in pairs. Index 2(i-1) is the number and 2(i-1)+1 the level: for i=4 that is indices 6
  // and 7, which stay empty, and i=8 puts its level 8 at index 15.
  for (int i = 1; i <= 8; ++i) {
    if (i == 4) continue;  // a missing repeater reads as empty
    repeaters += "  <R" + std::to_string(i) + "Number>" + std::to_string(10000 + i) + "</R" + std::to_string(i) +
                 "Number>\r\n  <R" + std::to_string(i) + "Level>" + std::to_string(i) + "</R" +
                 std::to_string(i) + "Level>\r\n";
  }
  TechEventsReply r;
  ASSERT_EQ(ReadEventsReply(EventsReply(repeaters), &r), TechXmlStatus::kOk);
  EXPECT_EQ(r.time_o, "2:30:00");
  EXPECT_EQ(r.version, "7");
  EXPECT_EQ(r.kestor, "1");
  EXPECT_EQ(r.repeaters[0], "10001");
  EXPECT_EQ(r.repeaters[1], "1");
  EXPECT_EQ(r.repeaters[6], "");
  EXPECT_EQ(r.repeaters[15], "8");
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].time, "10:00:01");
  EXPECT_EQ(r.events[0].class_name, Ansi("Тревога"));
  EXPECT_EQ(r.events[0].class_cf, "000000FF");
  EXPECT_EQ(r.events[0].class_cb, "00FFFFFF");
  // The entities &amp;, &lt; and &gt; come out as &, < and >.
  EXPECT_EQ(r.events[0].desc, "A & B <c>");
  EXPECT_EQ(r.events[0].sm, "125");
  // Any child element counts as an event; its missing children are empty.
  EXPECT_EQ(r.events[1].time, "10:00:02");
  EXPECT_EQ(r.events[1].desc, "");
}

// Kestor is compared as exact text. A leading or trailing space, 0 or an empty value each leave
// R1Number unread, so repeaters[0] stays empty even though the reply has it.
TEST(TechXmlReplyTest, KestorOtherThanExactlyOneSkipsTheRepeaters) {
  for (const std::string kestor : {"0", "1 ", " 1", ""}) {
    TechEventsReply r;
    ASSERT_EQ(ReadEventsReply(EventsReply("  <Kestor>" + kestor + "</Kestor>\r\n  <R1Number>5</R1Number>\r\n"), &r),
              TechXmlStatus::kOk);
    EXPECT_EQ(r.repeaters[0], "") << "[" << kestor << "]";
  }
}

// A root with no Main and no lists still gives kOk, with empty texts and no events.
TEST(TechXmlReplyTest, MissingMainAndEmptyLists) {
  TechEventsReply r;
  ASSERT_EQ(ReadEventsReply(kDecl + "<ZTRMarvo>\r\n</ZTRMarvo>\r\n", &r), TechXmlStatus::kOk);
  EXPECT_EQ(r.time_o, "");
  EXPECT_EQ(r.kestor, "");
  EXPECT_TRUE(r.events.empty());
  // Rows start non-empty to show that the card reader replaces the vector's contents instead of
  // appending to them.
  std::vector<TechCardRow> rows{{"x", "", "", "", ""}};
  ASSERT_EQ(ReadC3KartObslReply(kDecl + "<ZTRMarvo>\r\n</ZTRMarvo>\r\n", &rows), TechXmlStatus::kOk);
  EXPECT_TRUE(rows.empty());
}

// The second KParam has only a Desc, so its other four fields read as empty; the first one's empty
// P element also reads as empty.
TEST(TechXmlReplyTest, CardRows) {
  const std::string reply = kDecl + "<ZTRMarvo>\r\n<C3KartObsl>\r\n"
                            " <KParam>\r\n  <Zone>5(A)</Zone>\r\n  <Desc>" + Ansi("Дверь") +
                            "</Desc>\r\n  <Obor>IR</Obor>\r\n  <S>Ok</S>\r\n  <P></P>\r\n </KParam>\r\n"
                            " <KParam>\r\n  <Desc>only</Desc>\r\n </KParam>\r\n"
                            "</C3KartObsl>\r\n</ZTRMarvo>\r\n";
  std::vector<TechCardRow> rows;
  ASSERT_EQ(ReadC3KartObslReply(reply, &rows), TechXmlStatus::kOk);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].zone, "5(A)");
  EXPECT_EQ(rows[0].desc, Ansi("Дверь"));
  EXPECT_EQ(rows[0].obor, "IR");
  EXPECT_EQ(rows[0].s, "Ok");
  EXPECT_EQ(rows[0].p, "");
  EXPECT_EQ(rows[1].zone, "");
  EXPECT_EQ(rows[1].desc, "only");
}

// A foreign root gives kOtherRoot and leaves time_o empty, even though the document has a TimeO.
// An unclosed element, empty input, an embedded NUL byte and a KOI8-R declaration each give
// kMalformed.
TEST(TechXmlReplyTest, OtherRootMalformedAndForeignEncodings) {
  TechEventsReply r;
  EXPECT_EQ(ReadEventsReply(kDecl + "<Other><Main><TimeO>1</TimeO></Main></Other>", &r), TechXmlStatus::kOtherRoot);
  EXPECT_EQ(r.time_o, "");
  EXPECT_EQ(ReadEventsReply(kDecl + "<ZTRMarvo><Main>", &r), TechXmlStatus::kMalformed);
  EXPECT_EQ(ReadEventsReply("", &r), TechXmlStatus::kMalformed);
  // The explicit length 22 keeps the NUL byte inside the string; without it the literal would end
  // at the NUL.
  EXPECT_EQ(ReadEventsReply(std::string("<ZTRMarvo>\0</ZTRMarvo>", 22), &r), TechXmlStatus::kMalformed);
  EXPECT_EQ(ReadEventsReply("<?xml version=\"1.0\" encoding=\"KOI8-R\"?><ZTRMarvo/>", &r), TechXmlStatus::kMalformed);
  // UTF-8 declared: texts still come back as Windows-1251.
  ASSERT_EQ(ReadEventsReply("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZTRMarvo><Main><TimeO>Ч</TimeO></Main></ZTRMarvo>", &r),
            TechXmlStatus::kOk);
  // The UTF-8 letter is converted, so the reader returns the single byte Ansi gives for it.
  EXPECT_EQ(r.time_o, Ansi("Ч"));
}

// Every prefix of a valid reply, from empty to one byte short, must give kOk or kMalformed and
// nothing else. The last cuts lose only part of the final CRLF after the closing root tag, so they
// can read as kOk.
TEST(TechXmlReplyTest, EveryCutOfAReplyIsReadOrRefused) {
  const std::string reply = EventsReply("  <Kestor>1</Kestor>\r\n");
  for (size_t n = 0; n < reply.size(); ++n) {
    TechEventsReply r;
    const TechXmlStatus s = ReadEventsReply(reply.substr(0, n), &r);
    EXPECT_TRUE(s == TechXmlStatus::kMalformed || s == TechXmlStatus::kOk) << n;
  }
}

}  // namespace
}  // namespace gate
