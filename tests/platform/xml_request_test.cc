/*
 * Covers ParseXmlRequest, which reads one request document into an XmlRequest holding its root
 * name and its child elements. Entities are decoded, and texts are converted to Windows-1251
 * according to the declared encoding. The limits passed as the second argument bound the size and
 * the nesting depth. Each failure is reported as an XmlStatus and leaves root empty.
 */
#include "platform/xml_request.h"

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

// ChildText returns the first child with that name: User appears twice and gives the first text,
// and the missing Count gives empty. children keeps all four elements, the duplicate included.
TEST(XmlRequestTest, RootAndChildTextsInWindows1251) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<GetEventsEObsl>\r\n <User>" +
                           Ansi("Иванов") + "</User>\r\n <Password>p&amp;q</Password>\r\n"
                           " <NumberObj>10500</NumberObj>\r\n <User>second</User>\r\n</GetEventsEObsl>\r\n";
  XmlRequest r;
  ASSERT_EQ(ParseXmlRequest(text, {}, &r), XmlStatus::kOk);
  EXPECT_EQ(r.root, "GetEventsEObsl");
  EXPECT_EQ(r.ChildText("User"), Ansi("Иванов"));
  EXPECT_EQ(r.ChildText("Password"), "p&q");
  EXPECT_EQ(r.ChildText("NumberObj"), "10500");
  EXPECT_EQ(r.ChildText("Count"), "");
  EXPECT_EQ(r.children.size(), 4u);
}

// cp1251 in single quotes, a UTF-8 declaration, a declaration without an encoding, no declaration
// at all, and a UTF-8 byte-order mark all read the name as the same Windows-1251 bytes. KOI8-R is
// refused, and so is a declaration cut off before its closing ?>.
TEST(XmlRequestTest, EncodingComesFromTheDeclaration) {
  const std::string utf8_name = "Иванов";
  struct Case {
    std::string text;
    XmlStatus status;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding='cp1251'?><A><U>" + Ansi(utf8_name) + "</U></A>", XmlStatus::kOk},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><U>" + utf8_name + "</U></A>", XmlStatus::kOk},
      {"<?xml version=\"1.0\"?><A><U>" + utf8_name + "</U></A>", XmlStatus::kOk},
      {"<A><U>" + utf8_name + "</U></A>", XmlStatus::kOk},
      {"\xEF\xBB\xBF<A><U>" + utf8_name + "</U></A>", XmlStatus::kOk},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><A><U>x</U></A>", XmlStatus::kUnknownEncoding},
      {"<?xml version=\"1.0\" encoding=\"Windows-1251\"", XmlStatus::kUnknownEncoding},
  };
  for (const Case& c : cases) {
    XmlRequest r;
    ASSERT_EQ(ParseXmlRequest(c.text, {}, &r), c.status) << c.text;
    if (c.status == XmlStatus::kOk) {
      EXPECT_EQ(r.ChildText("U"), Ansi(utf8_name)) << c.text;
    }
  }
}

// The embedded NUL case gives the length 17 so the byte stays inside the string. 70 KiB of text
// exceeds the default max_bytes and gives kTooLarge, while a run of 40 < signs is malformed rather
// than too deep.
TEST(XmlRequestTest, BadDocumentsAreRefused) {
  struct Case {
    std::string text;
    XmlStatus status;
  } cases[] = {
      {"", XmlStatus::kMalformed},
      {"   ", XmlStatus::kMalformed},
      {"<A><B></A>", XmlStatus::kMalformed},
      {"<A></A><B></B>", XmlStatus::kMalformed},
      {"<A>x</A", XmlStatus::kMalformed},
      {std::string("<A><U>a\0b</U></A>", 17), XmlStatus::kMalformed},
      {"not xml at all", XmlStatus::kMalformed},
      {"<A>" + std::string(70 * 1024, 'x') + "</A>", XmlStatus::kTooLarge},
      {std::string(40, '<'), XmlStatus::kMalformed},
  };
  for (const Case& c : cases) {
    XmlRequest r;
    EXPECT_EQ(ParseXmlRequest(c.text, {}, &r), c.status) << c.text.substr(0, 40);
    EXPECT_TRUE(r.root.empty());
  }
}

// nested(n) opens n elements and closes them in reverse, so its depth is n: 8 fits max_depth 8 and
// 9 does not. With only max_bytes raised to 1 MiB, 10000 levels, 70000 bytes, still hit the
// default depth limit.
TEST(XmlRequestTest, NestingDepthIsBounded) {
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "<a>";
      close.insert(0, "</a>");
    }
    return open + close;
  };
  XmlRequest r;
  EXPECT_EQ(ParseXmlRequest(nested(8), {.max_depth = 8}, &r), XmlStatus::kOk);
  EXPECT_EQ(ParseXmlRequest(nested(9), {.max_depth = 8}, &r), XmlStatus::kTooDeep);
  EXPECT_EQ(ParseXmlRequest(nested(10000), {.max_bytes = 1 << 20}, &r), XmlStatus::kTooDeep);
}

// The internal DTD subset is accepted, but &e; stays literal text, so an entity declaration never
// expands into the element.
TEST(XmlRequestTest, EntityDeclarationsAreNotExpanded) {
  const std::string text =
      "<?xml version=\"1.0\"?><!DOCTYPE A [<!ENTITY e \"expanded\">]><A><U>&e;</U></A>";
  XmlRequest r;
  ASSERT_EQ(ParseXmlRequest(text, {}, &r), XmlStatus::kOk);
  EXPECT_EQ(r.ChildText("U"), "&e;");
}

}  // namespace
}  // namespace gate
