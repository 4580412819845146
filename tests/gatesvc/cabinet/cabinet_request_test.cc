/*
 * Tests the cabinet's text parsing. PhoneNumberOf turns a whole string into a signed 64-bit
 * number, or gives -1 for any stray character or overflow. ParseCabinetRequest looks for the
 * get-objects command anywhere in a request body and reads the phone after a "Phone": key.
 * ParseUduRequest reads queue messages whose "$c$" key selects the udu request. Each case table
 * runs in one loop that prints the failing text.
 */
#include "gatesvc/cabinet/cabinet_request.h"

#include <gtest/gtest.h>

#include <string>

namespace gate {
namespace {

// Leading spaces and a plus sign are accepted. An inner or trailing space, any hex prefix, a
// decimal point, a lone sign or one past INT64_MAX gives -1.
TEST(CabinetRequestTest, TelephoneNumbers) {
  struct Case {
    const char* text;
    int64_t phone;
  } const cases[] = {
      {"70000000001", 70000000001},
      {"0", 0},
      {"  42", 42},
      {"+42", 42},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"", -1},
      {"-", -1},
      {"7000 0000001", -1},
      {"70000000001 ", -1},
      {"$1F", -1},
      {"0x1F", -1},
      {"x1F", -1},
      {"1.5", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PhoneNumberOf(c.text), c.phone) << c.text;
}

// get_objects is set whenever the command name occurs in the text, even outside any key. The phone
// is taken as quoted or bare digits right after "Phone": with no space. It is -1 when the key is
// missing or spaced, and also in the case where only a shorter command name matches.
TEST(CabinetRequestTest, HttpRequestTexts) {
  struct Case {
    const char* text;
    bool get_objects;
    int64_t phone;
  } const cases[] = {
      {R"({"command":"LK_GetObjects","Phone":"70000000001"})", true, 70000000001},
      {R"({"command":"LK_GetObjects","Phone":70000000001})", true, 70000000001},
      {R"({"Phone":"12","x":"LK_GetObjects"})", true, 12},  // anywhere in the text
      {R"(LK_GetObjects&{"Phone":"12"})", true, 12},
      {R"({"command":"LK_GetObjects","Phone": "12"})", true, -1},  // a space after the colon
      {R"({"command":"LK_GetObjects"})", true, -1},
      {R"({"command":"LK_GetObject","Phone":"12"})", false, -1},
      {"", false, -1},
  };
  for (const Case& c : cases) {
    const CabinetHttpRequest r = ParseCabinetRequest(c.text);
    EXPECT_EQ(r.get_objects, c.get_objects) << c.text;
    EXPECT_EQ(r.phone, c.phone) << c.text;
  }
}

// udu is set only when "$c$" is exactly "udu". Fields that are absent come back as empty strings
// rather than failing the parse.
TEST(CabinetRequestTest, QueueTexts) {
  const UduRequest r = ParseUduRequest(R"({"$c$":"udu","user":"anna","pass":"pw","command":"getobj"})");
  EXPECT_TRUE(r.udu);
  EXPECT_EQ(r.user, "anna");
  EXPECT_EQ(r.password, "pw");
  EXPECT_EQ(r.command, "getobj");
  EXPECT_FALSE(ParseUduRequest(R"({"$c$":"getfile","user":"anna"})").udu);
  EXPECT_FALSE(ParseUduRequest(R"({"user":"anna"})").udu);
  const UduRequest bare = ParseUduRequest(R"({"$c$":"udu"})");
  EXPECT_TRUE(bare.udu);
  EXPECT_EQ(bare.user, "");
  EXPECT_EQ(bare.command, "");
}

}  // namespace
}  // namespace gate
