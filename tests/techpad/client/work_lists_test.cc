// The request and assignment pages' rules: reading the lists, the buttons of
// a selected item, row colours and the toolbar labels.

#include "techpad/client/work_lists.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

// A fixed now against which the assignment deadlines are compared.
constexpr DateTime kNow = 45000.5;

TEST(RequestButtons, BySttech) {
  // One case per sttech value; sttech 2 shows that the red colour and the waiting state do not
  // always go together.
  const struct {
    uint8_t sttech;
    bool confirm, done, result, show_rez;
    TColor colour;
    bool waiting;
  } cases[] = {
      {0, true, false, false, false, kRed, true},
      {1, false, true, true, false, kBlack, false},
      {2, true, false, false, false, kRed, false},  // red, yet not waiting
      {3, false, false, false, true, kBlack, false},
  };
  for (const auto& c : cases) {
    stru_zay z;
    z.sttech = c.sttech;
    // A non-empty rez makes show_rez depend on sttech alone.
    z.rez = "done";
    const ItemButtons b = RequestButtons(&z);
    EXPECT_EQ(b.confirm_enabled, c.confirm) << int(c.sttech);
    EXPECT_EQ(b.done_enabled, c.done) << int(c.sttech);
    EXPECT_EQ(b.result_enabled, c.result) << int(c.sttech);
    EXPECT_EQ(b.show_rez, c.show_rez) << int(c.sttech);
    EXPECT_EQ(RequestTextColour(z), c.colour) << int(c.sttech);
    EXPECT_EQ(RequestsWaiting({z}), c.waiting) << int(c.sttech);
  }
  // A null item, meaning nothing is selected, disables all three buttons.
  const ItemButtons none = RequestButtons(nullptr);
  EXPECT_FALSE(none.confirm_enabled || none.done_enabled || none.result_enabled);
  EXPECT_FALSE(RequestsWaiting({}));
}

TEST(AssignmentButtons, ByReceiptResultAndDeadline) {
  // One DateTime unit before and after kNow.
  const DateTime past = kNow - 1, future = kNow + 1;
  const struct {
    DateTime poluch;
    const char* rez;
    DateTime deadline;
    bool confirm, done, show_rez;
    TColor colour;
  } cases[] = {
      {0, "", future, true, false, false, kRed},
      {0, "ok", future, true, false, false, kRed},
      {kNow, "", future, false, true, false, kBlack},
      {kNow, "", past, false, true, false, kRed},      // overdue without a result
      {kNow, "ok", past, false, false, true, kBlack},  // overdue but done
      {kNow, "", 0, false, true, false, kRed},         // no deadline counts as passed
  };
  for (const auto& c : cases) {
    stru_poruch p;
    p.poluch = c.poluch;
    p.rez = c.rez;
    p.time = c.deadline;
    const ItemButtons b = AssignmentButtons(&p);
    EXPECT_EQ(b.confirm_enabled, c.confirm) << c.poluch << c.rez << c.deadline;
    EXPECT_EQ(b.done_enabled, c.done) << c.poluch << c.rez << c.deadline;
    // The result button follows the done button in every case.
    EXPECT_EQ(b.result_enabled, c.done) << c.poluch << c.rez << c.deadline;
    EXPECT_EQ(b.show_rez, c.show_rez) << c.poluch << c.rez << c.deadline;
    EXPECT_EQ(AssignmentTextColour(p, kNow), c.colour) << c.poluch << c.rez << c.deadline;
    // Waiting depends only on receipt, whatever the result or the deadline.
    EXPECT_EQ(AssignmentsWaiting({p}), c.poluch == 0);
  }
}

TEST(AssignedTimeText, ZeroIsNotAssigned) {
  // Ansi converts the literal to the byte encoding that AssignedTimeText returns, so the two
  // strings compare.
  EXPECT_EQ(AssignedTimeText(0), Ansi("Не назначено"));
  DateTime t = 0;
  ASSERT_TRUE(ParseDateTime("15.03.2024 9:05:07", &t));
  // The hour has no leading zero.
  EXPECT_EQ(AssignedTimeText(t), "15.03.2024 9:05:07");
  ASSERT_TRUE(ParseDateTime("15.03.2024", &t));
  EXPECT_EQ(AssignedTimeText(t), "15.03.2024");  // midnight leaves the time out
}

TEST(RequestsFromResult, UnreadableTimeIsZeroAndTheListGoesOn) {
  std::vector<TechZayavka> received(3);
  received[0].time = "15.03.2024 9:05:07";
  // An unreadable time becomes 0 rather than stopping the list, and the entry after it is still
  // read.
  received[1].time = "yesterday";
  received[2].time = "16.03.2024 10:00:00";
  received[2].n_abs = 7;
  const std::vector<stru_zay> list = RequestsFromResult(received);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(list[0].time, 0);
  EXPECT_EQ(list[1].time, 0);
  EXPECT_EQ(FormatDateTime(list[2].time), "16.03.2024 10:00:00");
  EXPECT_EQ(list[2].n_abs, 7);
}

TEST(ReadPoruchList, ObjectsUntilTheWalkEnds) {
  // Three objects: a full one, one with unreadable fields, and one whose brace never closes.
  const std::string reply =
      "[{\"n_abs\":\"12\",\"number\":\"10003\",\"object\":\"Shop\",\"address\":\"Main st\","
      "\"time\":\"20.03.2024 18:00:00\",\"zad\":\"Check\",\"timen\":\"\",\"poluch\":\"19.03.2024 9:00:00\","
      "\"rez\":\"\",\"trez\":\"\"},"
      "{\"n_abs\":\"x\",\"number\":\"$10\",\"time\":\"bad\",\"rez\":\"done\"},"
      "{\"n_abs\":\"14\"";  // braces that never close end the walk
  const std::vector<stru_poruch> list = ReadPoruchList(reply);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].n_abs, 12);
  EXPECT_EQ(list[0].number, 10003);
  EXPECT_EQ(list[0].object, "Shop");
  EXPECT_EQ(list[0].zad, "Check");
  EXPECT_EQ(FormatDateTime(list[0].time), "20.03.2024 18:00:00");
  // An empty timen reads as 0.
  EXPECT_EQ(list[0].timen, 0);
  EXPECT_EQ(FormatDateTime(list[0].poluch), "19.03.2024 9:00:00");
  // The non-numeric n_abs "x", the number "$10" and the time "bad" each read as 0, and the object
  // is kept.
  EXPECT_EQ(list[1].n_abs, 0);
  EXPECT_EQ(list[1].number, 0);
  EXPECT_EQ(list[1].time, 0);
  EXPECT_EQ(list[1].rez, "done");
  // An empty reply and one with no braces both give an empty list.
  EXPECT_TRUE(ReadPoruchList("").empty());
  EXPECT_TRUE(ReadPoruchList("no objects").empty());
}

TEST(DoneCommands, EmptyRefusedAndCutTo255Bytes) {
  EXPECT_FALSE(RequestDoneCommand(5, "").has_value());
  EXPECT_FALSE(AssignmentDoneCommand(5, "").has_value());
  // 300 bytes are cut to 255.
  const std::string long_result(300, 'r');
  const auto r = RequestDoneCommand(5, long_result);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->code, CommandCode::kRZayavka);
  EXPECT_EQ(r->value, 5);
  EXPECT_EQ(r->text, std::string(255, 'r'));
  const auto a = AssignmentDoneCommand(6, "ok");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->code, CommandCode::kRPoruch);
  // The confirm commands carry no text to check, so they are returned directly rather than
  // optional.
  EXPECT_EQ(RequestConfirmCommand(9).code, CommandCode::kPZayavka);
  EXPECT_EQ(AssignmentConfirmCommand(9).code, CommandCode::kPPoruch);
  EXPECT_EQ(AssignmentConfirmCommand(9).value, 9);
}

}  // namespace
}  // namespace gate
