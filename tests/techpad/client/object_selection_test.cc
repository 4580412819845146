// Selecting an object on page "main": the header, the end buttons, and the
// events and card requests with their 10-second guard, on an injected time.

#include "techpad/client/object_selection.h"

#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

// DateTime counts days, so one second is 1/86400 of a unit and kT0 + 9 * kSecond is nine seconds
// after kT0.
constexpr DateTime kT0 = 45000.5;
constexpr DateTime kSecond = 1.0 / 86400.0;

// The first object has a decimal number, obsl set and three events; the second has instr, Kestor
// and one repeater, so the two rows cover both end buttons and the repeaters.
std::vector<ObjA> TwoObjects() {
  std::vector<ObjA> objects(2);
  objects[0].number = "10001";
  objects[0].name = "Shop";
  objects[0].obsl = 1;
  objects[0].events.resize(3);
  objects[1].number = "10002";
  objects[1].instr = 1;
  objects[1].Kestor = true;
  objects[1].repeaters[1] = "lvl";
  return objects;
}

TEST(SelectObject, HeaderAndButtons) {
  std::vector<ObjA> objects = TwoObjects();
  PendingRequest events, card;
  ObjectSelection s = SelectObject(objects, 0, MainView::kOther, kT0, &events, &card);
  EXPECT_FALSE(s.header.empty);
  EXPECT_EQ(s.header.name, "Shop");
  EXPECT_TRUE(s.header.end_obsl_enabled);
  EXPECT_FALSE(s.header.end_instr_enabled);
  EXPECT_FALSE(s.header.repeaters_shown);
  s = SelectObject(objects, 1, MainView::kOther, kT0, &events, &card);
  EXPECT_FALSE(s.header.end_obsl_enabled);
  EXPECT_TRUE(s.header.end_instr_enabled);
  EXPECT_TRUE(s.header.repeaters_shown);
  EXPECT_EQ(s.header.repeaters[1], "lvl");

  // A number that is not decimal disables both buttons.
  objects[0].number = "A-17";
  // instr is set here so that the disabled end-instr button can only come from the non-decimal
  // number.
  objects[0].instr = 1;
  s = SelectObject(objects, 0, MainView::kOther, kT0, &events, &card);
  EXPECT_FALSE(s.header.end_obsl_enabled);
  EXPECT_FALSE(s.header.end_instr_enabled);
  EXPECT_FALSE(EndObslCommand(objects[0], {}).has_value());
  EXPECT_FALSE(EndInstrCommand(objects[0]).has_value());

  // An empty list, or a row past its end.
  EXPECT_TRUE(SelectObject({}, 0, MainView::kEvents, kT0, &events, &card).header.empty);
  EXPECT_TRUE(SelectObject(objects, 2, MainView::kEvents, kT0, &events, &card).header.empty);
  // Both calls above used kEvents, yet an empty list and an out-of-range row leave the events flag
  // unset.
  EXPECT_FALSE(events.pending());
}

TEST(SelectObject, RequestsAndTheirTenSecondGuard) {
  const std::vector<ObjA> objects = TwoObjects();
  PendingRequest events, card;
  // The steps run in order against the shared events and card flags, so each outcome depends on
  // what earlier steps left pending.
  const struct {
    int row;
    MainView view;
    DateTime at;
    bool sends;
    const char* why;
  } steps[] = {
      {0, MainView::kEvents, kT0, true, "idle"},
      {1, MainView::kEvents, kT0 + 9 * kSecond, false, "pending, 9 s later"},
      {1, MainView::kCard, kT0 + 9 * kSecond, true, "the card has its own flag"},
      {1, MainView::kOther, kT0 + 30 * kSecond, false, "another page sends nothing"},
      {0, MainView::kEvents, kT0 + 11 * kSecond, true, "pending, but older than 10 s"},
      {0, MainView::kCard, kT0 + 15 * kSecond, false, "card pending since 9 s"},
  };
  // Trace: the first request sets events pending at kT0; at 9 s it is blocked; the card sends and
  // is pending from 9 s; at 11 s the events flag is older than 10 s, so it resends; at 15 s the
  // card is only 6 s old.
  for (const auto& st : steps) {
    const ObjectSelection s = SelectObject(objects, st.row, st.view, st.at, &events, &card);
    EXPECT_EQ(s.command.has_value(), st.sends) << st.why;
  }
  EXPECT_TRUE(events.pending());
  // Answered clears the flag, so a request 1 s after the resend at 11 s still goes out.
  events.Answered();
  const ObjectSelection s = SelectObject(objects, 0, MainView::kEvents, kT0 + 12 * kSecond, &events, &card);
  ASSERT_TRUE(s.command.has_value()) << "answered";
  EXPECT_EQ(s.command->code, CommandCode::kGetEventsEObsl);
  // value carries the count of events the object already holds, three from TwoObjects.
  EXPECT_EQ(s.command->value, 3);  // the events held
  EXPECT_EQ(s.command->text, "10001");
  card.Answered();
  const ObjectSelection c = SelectObject(objects, 1, MainView::kCard, kT0 + 12 * kSecond, &events, &card);
  ASSERT_TRUE(c.command.has_value());
  EXPECT_EQ(c.command->code, CommandCode::kGetC3KartObsl);
  EXPECT_EQ(c.command->text, "10002");
}

TEST(EndObslCommand, CarriesTheDialogsChoice) {
  ObjA o;
  o.number = "10001";
  EndObslChoice choice;
  choice.remarks = true;
  choice.instruction = true;
  choice.hour = 1;
  choice.minute = 2;
  choice.second = 3;
  choice.remarks_text = "door";
  const auto c = EndObslCommand(o, choice);
  ASSERT_TRUE(c.has_value());
  Command back;
  // The command is written and read back, so the fields are checked as they survive that encoding.
  ASSERT_TRUE(ReadCommand(WriteCommand(*c), &back));
  EXPECT_EQ(back.code, CommandCode::kEndObsl);
  EXPECT_EQ(back.value, 10001);
  EXPECT_EQ(back.remarks_flag, 1);
  EXPECT_EQ(back.instr_flag, 1);
  // Hour, minute and second are packed as 1 * 10000 + 2 * 100 + 3 = 10203 so one check covers all
  // three.
  EXPECT_EQ(back.hour * 10000 + back.minute * 100 + back.second, 10203);
  EXPECT_EQ(back.text, "door");
  const auto i = EndInstrCommand(o);
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(i->code, CommandCode::kEndInstr);
  EXPECT_EQ(i->value, 10001);
}

}  // namespace
}  // namespace gate
