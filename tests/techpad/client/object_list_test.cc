// The object list's rules: the merge of object lists, the Sm rule and the
// cap of events, the colours of the events and card grids.

#include "techpad/client/object_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

// Builds a listed object whose name is "obj" plus its number.
TechObject Listed(std::string number, std::string address = "addr", uint8_t obsl = 1, uint8_t instr = 0) {
  return TechObject{"obj" + number, std::move(address), std::move(number), obsl, instr};
}

std::vector<std::string> Numbers(const std::vector<ObjA>& objects) {
  std::vector<std::string> out;
  for (const ObjA& o : objects) out.push_back(o.number);
  return out;
}

// Builds a received event with the given Sm text and colour texts.
TechEvent Ev(std::string sm, std::string cf = "0", std::string cb = "FFFFFF") {
  return TechEvent{"10:00:00", "class", "desc " + sm, std::move(cf), std::move(cb), std::move(sm)};
}

std::vector<int32_t> Sms(const ObjA& o) {
  std::vector<int32_t> out;
  for (const soobA& e : o.events) out.push_back(e.Sm);
  return out;
}

// Objects still listed keep their row, place, TimeO and events, while obsl and instr are updated;
// objects no longer listed are dropped, and new ones are appended at the end with no events.
TEST(MergeObjectList, ABCThenACRemovesBAndKeepsC) {
  std::vector<ObjA> held;
  EXPECT_TRUE(MergeObjectList(&held, {Listed("1"), Listed("2"), Listed("3")}));
  held[2].TimeO = "00:40";
  held[2].events.push_back(soobA{"t", "c", "d", 0, 0, 7});
  held[1].events.push_back(soobA{"t", "c", "d", 0, 0, 8});
  EXPECT_TRUE(MergeObjectList(&held, {Listed("1", "addr", 0, 1), Listed("3")}));
  EXPECT_EQ(Numbers(held), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(held[0].obsl, 0);
  EXPECT_EQ(held[0].instr, 1);
  EXPECT_EQ(held[1].TimeO, "00:40");
  EXPECT_EQ(Sms(held[1]), std::vector<int32_t>{7});
  // B comes back empty.
  EXPECT_TRUE(MergeObjectList(&held, {Listed("1"), Listed("2"), Listed("3")}));
  // Object 2 returns as a new row at the end, without the event it had before.
  EXPECT_EQ(Numbers(held), (std::vector<std::string>{"1", "3", "2"}));
  EXPECT_TRUE(held[2].events.empty());
}

// A changed address makes the old row go and a new row, with no events, join at the end.
TEST(MergeObjectList, ChangedAddressIsANewObjectAtTheEnd) {
  std::vector<ObjA> held;
  MergeObjectList(&held, {Listed("1"), Listed("2")});
  held[0].events.push_back(soobA{});
  EXPECT_TRUE(MergeObjectList(&held, {Listed("1", "new addr"), Listed("2")}));
  ASSERT_EQ(Numbers(held), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(held[1].address, "new addr");
  EXPECT_TRUE(held[1].events.empty());
}

TEST(MergeObjectList, SameListChangesNoRowsAndDuplicatesCollapse) {
  std::vector<ObjA> held;
  MergeObjectList(&held, {Listed("1"), Listed("2")});
  // Changing only obsl or instr updates the row in place but reports no change of rows.
  EXPECT_FALSE(MergeObjectList(&held, {Listed("1", "addr", 0, 0), Listed("2")}));
  EXPECT_EQ(held[0].obsl, 0);
  // Comparison is exact: a case change is another object.
  TechObject upper = Listed("2");
  upper.name = "OBJ2";
  // Two identical entries become one row; the upper-case name differs from the held "obj2", so it
  // is a row of its own.
  EXPECT_TRUE(MergeObjectList(&held, {Listed("1"), Listed("2"), upper, upper}));
  EXPECT_EQ(Numbers(held), (std::vector<std::string>{"1", "2", "2"}));
  // An empty list removes every row.
  EXPECT_TRUE(MergeObjectList(&held, {}));
  EXPECT_TRUE(held.empty());
}

// An event is kept only when its Sm is greater than that of the last event held or kept; in the
// first case 5, 6, 6, 4, 7 after a held 5 keep only 6 and 7. The first event of an empty object is
// kept whatever its Sm.
TEST(NewEvents, SmRule) {
  const struct {
    std::vector<int32_t> held;
    std::vector<std::string> received;
    std::vector<int32_t> expected;
  } cases[] = {
      {{5}, {"5", "6", "6", "4", "7"}, {5, 6, 7}},
      {{}, {"0", "0", "1"}, {0, 1}},        // the first whatever its Sm
      {{}, {"9", "3", "10"}, {9, 10}},
      {{}, {"x", "2"}, {0, 2}},             // not a number reads as 0
      {{3}, {"0x10", "$20", "4"}, {3, 4}},  // decimal only
      {{3}, {}, {3}},
  };
  for (const auto& c : cases) {
    ObjA o;
    for (const int32_t sm : c.held) o.events.push_back(soobA{"", "", "", 0, 0, sm});
    std::vector<TechEvent> received;
    for (const std::string& sm : c.received) received.push_back(Ev(sm));
    AppendEvents(&o, NewEvents(o, received));
    EXPECT_EQ(Sms(o), c.expected) << ::testing::PrintToString(c.received);
  }
}

// With a cap of 5, seven new events keep only the newest five; then 8 and 9 arrive as new, and
// drop_front 2 removes the oldest two so the count stays at 5.
TEST(NewEvents, KeepsTheNewestWithinTheCap) {
  ObjA o;
  std::vector<TechEvent> received;
  for (int i = 1; i <= 7; ++i) received.push_back(Ev(std::to_string(i)));
  EventsAppend first = NewEvents(o, received, 5);
  EXPECT_EQ(first.drop_front, 0u);
  AppendEvents(&o, std::move(first));
  EXPECT_EQ(Sms(o), (std::vector<int32_t>{3, 4, 5, 6, 7}));
  received.push_back(Ev("8"));
  received.push_back(Ev("9"));
  EventsAppend next = NewEvents(o, received, 5);
  EXPECT_EQ(next.drop_front, 2u);
  EXPECT_EQ(next.added.size(), 2u);
  AppendEvents(&o, std::move(next));
  EXPECT_EQ(Sms(o), (std::vector<int32_t>{5, 6, 7, 8, 9}));
}

// Colours are read from hexadecimal text of up to eight digits, in either case; empty text, a
// sign, a leading space, a non-hex digit or a value over 32 bits gives 0.
TEST(EventFromReply, ColoursAreHexadecimalTexts) {
  const struct {
    const char* text;
    TColor colour;
  } cases[] = {
      {"FFFFFF", kWhite}, {"0000ff", kRed}, {"8000", kGreen}, {"", 0},          {"GG", 0},
      {"-1", 0},          {" FF", 0},       {"FFFFFFFF", 0xFFFFFFFFu}, {"100000000", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventFromReply(Ev("1", c.text, c.text)).ClassCF, c.colour) << c.text;
    EXPECT_EQ(ColourFromHexText(c.text), c.colour) << c.text;
  }
}

// Each channel is multiplied by 3/4 and rounded down: 255 gives 191, 128 gives 96, 3 gives 2 and 1
// gives 0.
TEST(DarkenSelected, ThreeQuartersRoundedDown) {
  EXPECT_EQ(DarkenSelected(ColourFromHexText("FFFFFF")), Rgb(191, 191, 191));
  EXPECT_EQ(DarkenSelected(Rgb(4, 3, 1)), Rgb(3, 2, 0));
  EXPECT_EQ(DarkenSelected(Rgb(0, 128, 255)), Rgb(0, 96, 191));
}

// A description that starts with the whole undescribed-zone text, in that exact case, is red
// whatever its marks; a shorter prefix or another case is not. Otherwise the text is green only
// when both marks are "+", and black when either is missing.
TEST(CardTextColour, UndescribedZoneRedThenBothMarksGreen) {
  const std::string undescribed = Ansi("Не описанная зона");
  const struct {
    std::string desc, s, p;
    TColor colour;
  } cases[] = {
      {undescribed, "", "", kRed},
      {undescribed + Ansi(" 12, коридор"), "+", "+", kRed},
      {undescribed.substr(0, 16), "", "", kBlack},
      {Ansi("не описанная зона"), "", "", kBlack},
      {"Hall", "+", "+", kGreen},
      {"Hall", "+", "", kBlack},
      {"Hall", "", "+", kBlack},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardTextColour(c3kA{"1", c.desc, "", c.s, c.p}), c.colour) << Cp1251ToUtf8(c.desc) << c.s << c.p;
  }
}

// Kestor is set only when the text is exactly "1", and only then are the repeaters copied; TimeO
// is taken either way.
TEST(ApplyEventsHeader, RepeatersOnlyWithKestorExactlyOne) {
  ObjA o;
  TechEventsReply r;
  r.time_o = "01:10";
  r.version = "v2";
  r.kestor = "1";
  r.repeaters[0] = "17";
  r.repeaters[15] = "3";
  ApplyEventsHeader(&o, r);
  EXPECT_TRUE(o.Kestor);
  EXPECT_EQ(o.repeaters[15], "3");
  r.kestor = "1 ";
  r.repeaters[0] = "99";
  ApplyEventsHeader(&o, r);
  EXPECT_FALSE(o.Kestor);
  EXPECT_EQ(o.repeaters[0], "17");  // the old ones stay, unseen
  EXPECT_EQ(o.TimeO, "01:10");
}

// Only an optional minus and decimal digits are accepted, within the int32_t range; a bare sign,
// an empty text, a space, a hex prefix or trailing letters fail.
TEST(ParseDecimalInt32, OnlyDecimalDigits) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"10001", true, 10001}, {"-5", true, -5},      {"2147483647", true, INT32_MAX}, {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},  {"", false, 0}, {"-", false, 0}, {"$1F", false, 0},
      {"12a", false, 0},      {" 12", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(ParseDecimalInt32(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace gate
