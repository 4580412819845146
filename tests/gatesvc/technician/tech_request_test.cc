/*
 * Checks how a technician request is recognised and read. IsJsonRequest chooses the JSON form
 * whenever the quoted, case-sensitive word "command" appears anywhere in the text.
 * ParseXmlTechRequest reads the XML form into a command, user, password, object number and count,
 * or gives nothing when the text is not well formed.
 */
#include "gatesvc/technician/tech_request.h"

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

TEST(TechRequestTest, QuotedCommandAnywhereMakesAJsonRequest) {
  EXPECT_TRUE(IsJsonRequest("{\"command\":\"GetObjectsObsl\"}"));
  EXPECT_TRUE(IsJsonRequest("<GetEventsObsl><User>\"command\"</User></GetEventsObsl>"));
  EXPECT_TRUE(IsJsonRequest("&\"command\""));
  EXPECT_FALSE(IsJsonRequest("{command:\"GetObjectsObsl\"}"));
  EXPECT_FALSE(IsJsonRequest("\"Command\""));
  EXPECT_FALSE(IsJsonRequest(""));
}

TEST(TechRequestTest, TheTechnicianProgramsEventsRequest) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<GetEventsEObsl>\r\n <User>" +
                           Ansi("техник") + "</User>\r\n <Password>Secret</Password>\r\n"
                           " <NumberObj>10500</NumberObj>\r\n <Count>1234</Count>\r\n</GetEventsEObsl>\r\n";
  const auto r = ParseXmlTechRequest(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, "GetEventsEObsl");
  EXPECT_EQ(r->user, Ansi("техник"));
  EXPECT_EQ(r->password, "Secret");
  EXPECT_EQ(r->number_obj, 10500);
  EXPECT_EQ(r->count, 1234);
}

// Only direct children of the root are read, and the first of repeated elements wins. A value that
// is not a whole 32-bit integer, such as 12x or 99999999999, reads as 0, as does an absent or
// empty one, while -3 stays -3.
TEST(TechRequestTest, MissingOrNonNumericParametersAreEmptyOrZero) {
  struct Case {
    std::string body;
    int32_t number;
    int32_t count;
  } cases[] = {
      {"", 0, 0},
      {"<NumberObj>12x</NumberObj><Count>-3</Count>", 0, -3},
      {"<NumberObj>99999999999</NumberObj><Count></Count>", 0, 0},
      {"<NumberObj>7</NumberObj><NumberObj>8</NumberObj>", 7, 0},
      {"<X><NumberObj>7</NumberObj></X>", 0, 0},
  };
  for (const Case& c : cases) {
    const auto r = ParseXmlTechRequest("<GetC3KartObsl>" + c.body + "</GetC3KartObsl>");
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->command, "GetC3KartObsl");
    EXPECT_EQ(r->user, "");
    EXPECT_EQ(r->password, "");
    EXPECT_EQ(r->number_obj, c.number) << c.body;
    EXPECT_EQ(r->count, c.count) << c.body;
  }
}

TEST(TechRequestTest, MalformedTextsGiveNoRequest) {
  for (std::string_view text : {"", "<GetC3KartObsl>", "GetC3KartObsl", "<a></b>"}) {
    EXPECT_FALSE(ParseXmlTechRequest(text)) << text;
  }
  // The literal is 32 bytes including its NUL (15 + 1 + 16), so the NUL inside the element reaches
  // the parser, and that alone makes the text fail.
  EXPECT_FALSE(ParseXmlTechRequest(std::string("<GetC3KartObsl>\0</GetC3KartObsl>", 32)));
}

}  // namespace
}  // namespace gate
