/*
 * Tests for the binary messages between the technician program's threads: commands written and
 * read byte for byte, texts cut to one length byte, and each result kind written, read back and
 * refused when cut short or of another kind. A command starts with its code byte; depending on the
 * code it carries a four-byte value, flags and time bytes, and a length-prefixed text.
 */
#include "techpad/client/messages.h"

#include <string>

#include <gtest/gtest.h>

namespace gate {
namespace {

TEST(MessagesTest, CommandLayoutsByteForByte) {
  Command events;
  events.code = CommandCode::kGetEventsEObsl;
  // 258 is 0x0102, so it is written as the four little-endian bytes 02 01 00 00 after the code
  // byte.
  events.value = 258;
  events.text = "10001";
  Command end;
  end.code = CommandCode::kEndObsl;
  // -2 in two's complement gives the value bytes FE FF FF FF.
  end.value = -2;
  end.remarks_flag = 1;
  end.instr_flag = 0;
  end.hour = 9;
  end.minute = 5;
  end.second = 7;
  end.text = "ab";
  Command list;
  list.code = CommandCode::kGetPoruch;
  Command confirm;
  confirm.code = CommandCode::kPPoruch;
  confirm.value = 1;
  // The strings are built with explicit lengths because they hold zero bytes, and the hex escape
  // is split from the following digits so "\x05" does not swallow the "1" of "10001".
  const struct {
    Command command;
    std::string bytes;
  } cases[] = {
      {events, std::string("\x03\x02\x01\x00\x00\x05" "10001", 11)},
      {end, std::string("\x0A\xFE\xFF\xFF\xFF\x01\x00\x09\x05\x07\x02" "ab", 13)},
      {list, std::string("\x07", 1)},
      {confirm, std::string("\x08\x01\x00\x00\x00", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteCommand(c.command), c.bytes);
    Command back;
    ASSERT_TRUE(ReadCommand(c.bytes, &back));
    EXPECT_EQ(WriteCommand(back), c.bytes);
    // Cut at every byte: refused.
    for (size_t n = 0; n < c.bytes.size(); ++n) EXPECT_FALSE(ReadCommand(c.bytes.substr(0, n), &back)) << n;
    EXPECT_FALSE(ReadCommand(c.bytes + "x", &back));
  }
  Command c;
  // A lone code byte outside the known commands is refused.
  for (const char code : {'\x00', '\x01', '\x0C', '\xFF'}) EXPECT_FALSE(ReadCommand(std::string(1, code), &c));
}

// Texts are stored behind a single length byte, so anything longer than 255 bytes comes back as
// its first 255 bytes, both in results and in commands.
TEST(MessagesTest, TextsCutTo255Bytes) {
  TechEventsReply reply;
  reply.kestor = "0";
  reply.events.push_back({"10:00:00", "Alarm", std::string(300, 'd'), "000000FF", "00FFFFFF", "7"});
  const std::string message = EventsResult("10001", reply);
  std::string number;
  TechEventsReply back;
  ASSERT_TRUE(ReadEventsResult(message, &number, &back));
  ASSERT_EQ(back.events.size(), 1u);
  EXPECT_EQ(back.events[0].desc, std::string(255, 'd'));
  EXPECT_EQ(back.events[0].sm, "7");

  Command result;
  result.code = CommandCode::kRZayavka;
  result.text = std::string(256, 'r');
  Command read;
  ASSERT_TRUE(ReadCommand(WriteCommand(result), &read));
  EXPECT_EQ(read.text, std::string(255, 'r'));
}

TEST(MessagesTest, ResultsRoundTrip) {
  // A poll result is one byte: zero for a reached server, 0xFF for a failed one.
  EXPECT_EQ(PollResult(true), std::string(1, '\0'));
  EXPECT_EQ(PollResult(false), "\xFF");

  const std::vector<TechObject> objects{{"A", "St", "10001", 1, 0}, {"", "", "", 0, 255}};
  std::vector<TechObject> objects_back;
  ASSERT_TRUE(ReadObjectListResult(ObjectListResult(objects), &objects_back));
  ASSERT_EQ(objects_back.size(), 2u);
  EXPECT_EQ(objects_back[0].number, "10001");
  EXPECT_EQ(objects_back[1].instr, 255);
  // An empty object list is just its tag byte.
  EXPECT_EQ(ObjectListResult({}), "\x01");

  std::string number;
  std::vector<TechCardRow> rows_back;
  ASSERT_TRUE(ReadCardResult(CardResult("7", {{"1", "Door", "IR", "Ok", ""}}), &number, &rows_back));
  EXPECT_EQ(number, "7");
  ASSERT_EQ(rows_back.size(), 1u);
  EXPECT_EQ(rows_back[0].obor, "IR");

  TechEventsReply events;
  events.kestor = "1";
  events.repeaters[15] = "31";
  events.events.resize(2);
  TechEventsReply events_back;
  ASSERT_TRUE(ReadEventsResult(EventsResult("9", events), &number, &events_back));
  EXPECT_EQ(events_back.repeaters[15], "31");
  EXPECT_EQ(events_back.events.size(), 2u);

  const std::vector<TechZayavka> requests{{11, 101, "Shop", "Main 1", "t", "text", 3, "rez"}};
  std::vector<TechZayavka> requests_back;
  ASSERT_TRUE(ReadRequestListResult(RequestListResult(requests), &requests_back));
  ASSERT_EQ(requests_back.size(), 1u);
  EXPECT_EQ(requests_back[0].n_abs, 11);
  EXPECT_EQ(requests_back[0].sttech, 3);
  EXPECT_EQ(requests_back[0].rez, "rez");

  std::string reply;
  // The assignment text comes back at 400 bytes, so it is not held to the 255-byte cut of other
  // texts.
  ASSERT_TRUE(ReadAssignmentListResult(AssignmentListResult(std::string(400, 'p')), &reply));
  EXPECT_EQ(reply.size(), 400u);
  // With no text the assignment result is only its tag byte.
  EXPECT_EQ(AssignmentListResult(""), "\x06");
}

TEST(MessagesTest, ResultsCutAtEveryByteAreRefusedOrShorter) {
  const std::string message = RequestListResult({{11, 101, "Shop", "Main 1", "t", "text", 3, "rez"}});
  std::vector<TechZayavka> back;
  // The loop starts at two bytes, so the one-byte prefix is not checked here.
  for (size_t n = 2; n < message.size(); ++n) EXPECT_FALSE(ReadRequestListResult(message.substr(0, n), &back)) << n;
  // A message of another result kind is refused rather than read as an empty list.
  EXPECT_FALSE(ReadRequestListResult(PollResult(true), &back));
  EXPECT_FALSE(ReadRequestListResult("", &back));
}

}  // namespace
}  // namespace gate
