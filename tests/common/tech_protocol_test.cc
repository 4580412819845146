/*
 * Tests the technician protocol in two directions. Request builders are compared against exact
 * JSON and XML texts. Reply readers take service texts apart into TechObject and TechZayavka
 * lists. Malformed or out-of-range values are read as zero or skipped, and a reply that cannot be
 * taken apart gives an empty list.
 */
#include "common/tech_protocol.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

// The password holds '&', so the JSON requests carry it raw while the XML requests must show it as
// &amp;.
const TechLogin kLogin{"ivanov", "12&34"};

TEST(TechProtocolTest, JsonRequestsByteForByte) {
  EndObslParams end;
  end.number = 10001;
  end.zamy = 1;
  // Ansi gives Windows-1251 bytes; the expected text splices in the same Ansi result, so the
  // builder must pass those bytes through unchanged.
  end.zam = Ansi("Датчик 3 неисправен");
  end.instr = 0;
  end.instrtime = "9:05:07";
  // Every value is quoted in the JSON, numbers included: -3 becomes "-3" and an empty result text
  // becomes "".
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {GetObjectsObslRequest(kLogin), R"({"command":"GetObjectsObsl","user":"ivanov","password":"12&34"})"},
      {GetZayavkiRequest(kLogin), R"({"command":"GetZayavki","user":"ivanov","password":"12&34"})"},
      {PZayavkaRequest(kLogin, 17), R"({"command":"PZayavka","user":"ivanov","password":"12&34","n_abs":"17"})"},
      {RZayavkaRequest(kLogin, -3, "done"),
       R"({"command":"RZayavka","user":"ivanov","password":"12&34","n_abs":"-3","rezzay":"done"})"},
      {GetPoruchRequest(kLogin), R"({"command":"GetPoruch","user":"ivanov","password":"12&34"})"},
      {PPoruchRequest(kLogin, 5), R"({"command":"PPoruch","user":"ivanov","password":"12&34","n_abs":"5"})"},
      {RPoruchRequest(kLogin, 5, ""),
       R"({"command":"RPoruch","user":"ivanov","password":"12&34","n_abs":"5","rezpor":""})"},
      {EndObslRequest(kLogin, end),
       R"({"command":"EndObsl","user":"ivanov","password":"12&34","number":"10001","zamy":"1","zam":")" +
           Ansi("Датчик 3 неисправен") + R"(","instr":"0","instrtime":"9:05:07"})"},
      {EndInstrRequest(kLogin, 42), R"({"command":"EndInstr","user":"ivanov","password":"12&34","number":"42"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// XML requests declare Windows-1251, end every line with CR LF and indent each child element by
// one space.
TEST(TechProtocolTest, XmlRequestsLineByLineWithEntities) {
  EXPECT_EQ(GetC3KartObslRequest(kLogin, "10001"),
            "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
            "<GetC3KartObsl>\r\n"
            " <User>ivanov</User>\r\n"
            " <Password>12&amp;34</Password>\r\n"
            " <NumberObj>10001</NumberObj>\r\n"
            "</GetC3KartObsl>\r\n");
  // Both login fields are escaped, so '<' becomes &lt; and '>' becomes &gt;.
  EXPECT_EQ(GetEventsEObslRequest({"a<b", "c>d"}, "7", 250),
            "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
            "<GetEventsEObsl>\r\n"
            " <User>a&lt;b</User>\r\n"
            " <Password>c&gt;d</Password>\r\n"
            " <NumberObj>7</NumberObj>\r\n"
            " <Count>250</Count>\r\n"
            "</GetEventsEObsl>\r\n");
  // Only the root element is checked here, with a count of zero.
  EXPECT_NE(GetEventsObslRequest(kLogin, "7", 0).find("<GetEventsObsl>\r\n"), std::string::npos);
}

// The third object has no address and non-numeric number and instr fields; number stays as text,
// while the missing address reads as empty.
TEST(TechProtocolTest, ObjectsReplyTakenApartObjectByObject) {
  const std::string reply =
      R"({"command":"GetObjectsObsl","data":{{"name":"A","address":"St 1","number":"10001","instr":"0","obsl":"1"})"
      R"({"name":"B","address":"","number":"10002","instr":"1","obsl":"256"})"
      R"({"name":"C","number":"x","instr":"z","obsl":"-1"}}})";
  const std::vector<TechObject> objects = ReadObjectsObslReply(reply);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].name, "A");
  EXPECT_EQ(objects[0].address, "St 1");
  EXPECT_EQ(objects[0].number, "10001");
  EXPECT_EQ(objects[0].obsl, 1);
  EXPECT_EQ(objects[0].instr, 0);
  EXPECT_EQ(objects[1].obsl, 0);  // 256 does not fit a byte
  EXPECT_EQ(objects[1].instr, 1);
  EXPECT_EQ(objects[2].address, "");
  // An obsl of -1 also reads as 0, and so does the non-numeric instr "z".
  EXPECT_EQ(objects[2].obsl, 0);
  EXPECT_EQ(objects[2].instr, 0);

  // An empty data object gives no objects, and so does an empty reply.
  EXPECT_TRUE(ReadObjectsObslReply(R"({"command":"GetObjectsObsl","data":{}})").empty());
  EXPECT_TRUE(ReadObjectsObslReply("").empty());
  // A reply cut short has no "data" value at all.
  EXPECT_TRUE(ReadObjectsObslReply(R"({"command":"GetObjectsObsl","data":{{"name":"A"})").empty());
}

// The "text" line has no trailing comma, yet every following pair is still read.
TEST(TechProtocolTest, ZayavkiReplyReadPairByPair) {
  // Two requests as the service writes them, CR LF after every line.
  const std::string reply =
      "{\r\n\"n_abs\":\"11\",\r\n\"number\":\"101\",\r\n\"object\":\"Shop\",\r\n\"address\":\"Main 1\",\r\n"
      "\"time\":\"01.02.2024 10:00:00\",\r\n\"text\":\"No power\"\r\n\"sttech\":\"1\",\r\n\"rez\":\"\"\r\n}\r\n"
      "{\r\n\"n_abs\":\"12\",\r\n\"number\":\"x\",\r\n\"object\":\"Bank\",\r\n\"address\":\"\",\r\n"
      "\"time\":\"\",\r\n\"text\":\"Siren\"\r\n\"sttech\":\"300\",\r\n\"rez\":\"ok\"\r\n}\r\n";
  const std::vector<TechZayavka> list = ReadZayavkiReply(reply);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].n_abs, 11);
  EXPECT_EQ(list[0].number, 101);
  EXPECT_EQ(list[0].object, "Shop");
  EXPECT_EQ(list[0].address, "Main 1");
  EXPECT_EQ(list[0].time, "01.02.2024 10:00:00");
  EXPECT_EQ(list[0].text, "No power");
  EXPECT_EQ(list[0].sttech, 1);
  EXPECT_EQ(list[0].rez, "");
  EXPECT_EQ(list[1].n_abs, 12);
  // The non-numeric number "x" reads as 0, and an sttech of 300 reads as 0 as well.
  EXPECT_EQ(list[1].number, 0);
  EXPECT_EQ(list[1].sttech, 0);
  EXPECT_EQ(list[1].rez, "ok");

  EXPECT_TRUE(ReadZayavkiReply("").empty());
  // An "n_abs" whose pair cannot be removed (no closing quote) ends the walk.
  EXPECT_TRUE(ReadZayavkiReply("{\"n_abs\":5}").empty());
}

}  // namespace
}  // namespace gate
