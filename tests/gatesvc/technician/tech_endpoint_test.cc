/*
 * Tests the technician endpoint's Handle, which takes request text (JSON for the object list, XML
 * for an object's card and its events), checks the login against the lkuser table and answers from
 * the object, obslrt and evclass tables and the day journal. The fixture builds these tables in
 * memory and loads them into a TableRegistry with Publish. PublishJournal writes events through a
 * JournalWriter and copies the result into DayFiles, and the endpoint reads the clock through a
 * lambda returning now_. A refused login or a malformed request gives an empty string. Later
 * fixtures run against the demo station and against tables that the link changes under the
 * registry's lock.
 */
#include "common/tech_protocol.h"
#include "gatesvc/technician/tech_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/flatjson.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/journal/journal_index.h"
#include "platform/cp1251.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tests/gatesvc/technician/tech_test_tables.h"
#include "tools/journal_writer/journal_writer.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// Every XML reply begins with this declaration, CRLF included.
constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";

// At builds a moment in the fixture's month from a day and a time of day; now_ is day 15 at
// 12:34:56.
DateTime At(int day, int h, int m, int s) { return EncodeDateTime({2008, 3, day, h, m, s, 0}); }

// A negative count leaves Count out of the request. The events test expects a missing Count to act
// as 0.
std::string XmlRequest(std::string_view command, std::string_view user, std::string_view password,
                       int number, int count = -1) {
  return TechXmlRequest(command, {std::string(user), std::string(password)}, std::to_string(number),
                        count >= 0 ? std::optional<int32_t>(count) : std::nullopt);
}

std::string ObjectsRequest(std::string_view user, std::string_view password) {
  return "{\"command\":\"GetObjectsObsl\",\"user\":\"" + std::string(user) + "\",\"password\":\"" +
         std::string(password) + "\"}";
}

// A small station: three technicians and a customer, a handful of objects,
// card rows and event classes, and a day journal of 15 March 2008.
class TechEndpointTest : public ::testing::Test {
 protected:
  // The day-files path is never read: the tests give DayFiles its content only through Replace, in
  // PublishJournal.
  TechEndpointTest()
      : objects_(MakeStationTable("object")),
        lkuser_(MakeStationTable("lkuser")),
        obslrt_(MakeStationTable("obslrt")),
        evclass_(MakeStationTable("evclass")),
        day_files_(std::filesystem::path("/nonexistent-tech-endpoint-test")) {
    // Accounts of kind 1 are technicians. "cust", of kind 0, is the account the tests refuse as a
    // cabinet customer.
    AddAccount("tech1", "pw", 1);
    AddAccount("tech", "pw", 1);
    AddAccount("tech2", Ansi("Пароль"), 1);
    AddAccount("cust", "pw", 0);

    // number, name, address, byte 0, byte 1, field 42, field 160
    AddObject(10500, "Shop", "Main 1", 0x20, 0, "tech1@#x", "");
    AddObject(7, Ansi("Склад"), "", 0x20, 0x02, "tech1@#", "tech");
    AddObject(8, "NoSep", "", 0x20, 0, "tech1", "");
    AddObject(9, "Ended", "", 0x00, 0, "tech1@#", "");
    AddObject(10, "Instr", "Side 2", 0x00, 0x02, "", "tech1");

    // Class 5's colours and name show in events as ClassCF, ClassCB and ClassName.
    evclass_.AppendRecord();
    evclass_.SetInteger(evclass_field::kCode, 0, 5);
    evclass_.SetText(evclass_field::kName, 0, Ansi("Тревога"));
    evclass_.SetInteger(evclass_field::kTextColour, 0, 0x000000FF);
    evclass_.SetInteger(evclass_field::kBackColour, 0, 0x00ABCDEF);
    evclass_.AppendRecord();  // a second record of the same code is never used
    evclass_.SetInteger(evclass_field::kCode, 1, 5);
    evclass_.SetText(evclass_field::kName, 1, "Second");
  }

  void AddAccount(std::string_view login, std::string_view password, int kind) {
    const int32_t i = lkuser_.AppendRecord();
    // Keys run from 1 in the order the accounts are added, so tech1 has key 1.
    lkuser_.SetInteger(common_field::kKey, i, i + 1);
    lkuser_.SetText(lkuser_field::kLogin, i, login);
    lkuser_.SetText(lkuser_field::kPassword, i, password);
    lkuser_.SetInteger(lkuser_field::kKind, i, kind);
  }

  int32_t AddObject(int32_t number, std::string_view name, std::string_view address, uint8_t b0,
                    uint8_t b1, std::string_view maintenance, std::string_view instruction) {
    const int32_t i = objects_.AppendRecord();
    // An object's key is 100 plus its row, so 10500 has key 100 and 7 has key 101; AddZone's
    // object_key refers to these keys.
    objects_.SetInteger(common_field::kKey, i, 100 + i);
    objects_.SetInteger(object_field::kNumber, i, number);
    objects_.SetText(object_field::kName, i, name);
    objects_.SetText(object_field::kAddress, i, address);
    // Only the first two state bytes are set. Objects with 0x20 in byte 0 are the ones the tests
    // treat as under maintenance, and 7 and 10, with 0x02 in byte 1, are the ones listed with
    // instr 1.
    const uint8_t flags[4] = {b0, b1, 0, 0};
    objects_.SetBlob(object_field::kStateFlags, i, flags);
    objects_.SetText(object_field::kMaintenance, i, maintenance);
    objects_.SetText(object_field::kInstruction, i, instruction);
    // Every object starts maintenance on day 15 at 10:00:00; events are counted from then and
    // TimeO is measured from it.
    objects_.SetReal(object_field::kMaintenanceStart, i, At(15, 10, 0, 0));
    objects_.SetReal(object_field::kMaintenanceStartTime, i, At(15, 10, 0, 0));
    return i;
  }

  void AddZone(int32_t object_key, std::string_view zone, std::string_view suffix, std::string_view desc,
               std::string_view equipment, int marks, int kind) {
    const int32_t i = obslrt_.AppendRecord();
    obslrt_.SetInteger(common_field::kKey, i, i + 1);
    obslrt_.SetInteger(obslrt_field::kObject, i, object_key);
    obslrt_.SetText(obslrt_field::kZone, i, zone);
    obslrt_.SetText(obslrt_field::kZoneSuffix, i, suffix);
    obslrt_.SetText(obslrt_field::kDescription, i, desc);
    obslrt_.SetText(obslrt_field::kEquipment, i, equipment);
    obslrt_.SetInteger(obslrt_field::kTestMarks, i, marks);
    obslrt_.SetInteger(obslrt_field::kZoneKind, i, kind);
  }

  // Loads the station tables into the registry, as the link does.
  void Publish() {
    for (const StationTable* t : {&objects_, &lkuser_, &obslrt_, &evclass_}) Publish(*t);
  }
  void Publish(const StationTable& t) {
    // The image is loaded while holding the registry's table lock, as the link thread in the
    // concurrency test also does.
    RecursiveMutexLock lock(registry_.table_lock());
    ASSERT_TRUE(registry_.LoadTableImage(t.name(), FullTableImage(t)).status.ok());
  }

  void PublishJournal() {
    // The snapshot is of the day of now_, and each of the three day-file kinds is copied into
    // DayFiles. Events added after this call stay invisible until it is called again.
    const auto snapshot = journal_.Snapshot(DayFiles::BaseNameFor(now_));
    day_files_.SetBaseName(snapshot->base_name);
    for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
      day_files_.Replace(kind, snapshot->files[static_cast<size_t>(kind)]);
    }
  }

  size_t AddEvent(int h, int m, int s, int32_t object, uint16_t class_code, std::string_view name,
                  uint8_t flags = 0x20, int32_t user = 1) {
    JournalWriterEvent e;
    e.code = 259;
    e.time = {static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s)};
    e.object = object;
    e.class_code = class_code;
    e.source = "64";
    e.user = user;
    e.name = std::string(name);
    e.flags = flags;
    return journal_.Add(e);
  }

  std::string Handle(std::string_view text) { return endpoint_.Handle(text); }

  DateTime now_ = At(15, 12, 34, 56);
  StationTable objects_;
  StationTable lkuser_;
  StationTable obslrt_;
  StationTable evclass_;
  TableRegistry registry_;
  DayFiles day_files_;
  JournalWriter journal_;
  // Without a journal index (nullptr), events requests walk the day files. The clock lambda reads
  // now_, so a test can change the time before asking.
  TechEndpoint endpoint_{&registry_, &day_files_, nullptr, [this] { return now_; }};
};

// One object of the objects reply. The expected replies join these with no comma between them.
std::string ObjectJson(std::string_view name, std::string_view address, std::string_view number,
                       int instr, int obsl) {
  return "{\"name\":\"" + std::string(name) + "\",\"address\":\"" + std::string(address) +
         "\",\"number\":\"" + std::string(number) + "\",\"instr\":\"" + std::to_string(instr) +
         "\",\"obsl\":\"" + std::to_string(obsl) + "\"}";
}

TEST_F(TechEndpointTest, ObjectsByMaintenanceAndByInstruction) {
  Publish();
  // 10500: "tech1@#x" belongs to tech1, not to tech. 7: maintenance of tech1
  // and instruction of tech. 8: no "@#", nobody's. 9: not under maintenance.
  EXPECT_EQ(Handle(ObjectsRequest("tech1", "pw")),
            "{\"command\":\"GetObjectsObsl\",\"data\":{" + ObjectJson("Shop", "Main 1", "10500", 0, 1) +
                ObjectJson(Ansi("Склад"), "", "7", 1, 1) + ObjectJson("Instr", "Side 2", "10", 1, 0) + "}}");
  EXPECT_EQ(Handle(ObjectsRequest("tech", "pw")),
            "{\"command\":\"GetObjectsObsl\",\"data\":{" + ObjectJson(Ansi("Склад"), "", "7", 1, 1) + "}}");
  EXPECT_EQ(Handle(ObjectsRequest("tech2", Ansi("Пароль"))), "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
  // The query of a GET is part of the request text too.
  EXPECT_EQ(Handle("&" + ObjectsRequest("tech2", Ansi("Пароль"))),
            "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
}

TEST_F(TechEndpointTest, RefusedLoginsAndUnknownRequestsGiveTheEmptyReply) {
  Publish();
  // Every entry must give the empty reply: logins differing only in letter case, a customer, a
  // missing user, unknown or lower-case commands, truncated or NUL-holding XML, a 10 MiB body and
  // an unclosed tag.
  const std::string refused[] = {
      ObjectsRequest("tech1", "PW"),                 // letter case of the password
      ObjectsRequest("TECH1", "pw"),                 // letter case of the login
      ObjectsRequest("tech2", Ansi("пароль")),       // Cyrillic letter case
      ObjectsRequest("cust", "pw"),                  // a cabinet customer
      ObjectsRequest("", ""),
      "{\"command\":\"GetObjectsObsl\"}",
      "{\"command\":\"GetObjectsObs\",\"user\":\"tech1\",\"password\":\"pw\"}",
      "{\"command\":\"getobjectsobsl\",\"user\":\"tech1\",\"password\":\"pw\"}",
      XmlRequest("GetC3KartObsl", "tech1", "PW", 10500),
      XmlRequest("GetEventsEObsl", "cust", "pw", 10500, 0),
      XmlRequest("GetEventsObsl", "nobody", "pw", 10500, 0),
      XmlRequest("GetObjectsObsl", "tech1", "pw", 10500),  // an unknown root
      XmlRequest("getc3kartobsl", "tech1", "pw", 10500),
      // "command" anywhere makes it JSON, even inside an XML element.
      "<GetC3KartObsl><User>tech1</User><Password>pw</Password><NumberObj>10500</NumberObj>"
      "<X>\"command\"</X></GetC3KartObsl>",
      "",
      "<GetC3KartObsl><User>tech1</User>",
      std::string("<GetC3KartObsl><User>tech1\0</User></GetC3KartObsl>", 47),
      std::string(10 << 20, 'a'),
      "<" + std::string(100, 'a'),
  };
  // Only the first 120 characters go into the failure message, since one entry is 10 MiB long.
  for (const std::string& text : refused) EXPECT_EQ(Handle(text), "") << text.substr(0, 120);
}

TEST_F(TechEndpointTest, TablesThatHaveNotArrivedCountAsEmpty) {
  // Without lkuser no login can succeed. With lkuser alone, the object list is empty, the card has
  // only its root and the events reply has an empty Main.
  EXPECT_EQ(Handle(ObjectsRequest("tech1", "pw")), "");
  Publish(lkuser_);
  EXPECT_EQ(Handle(ObjectsRequest("tech1", "pw")), "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
  EXPECT_EQ(Handle(XmlRequest("GetC3KartObsl", "tech1", "pw", 10500)),
            std::string(kDecl) + "<ZTRMarvo>\r\n</ZTRMarvo>\r\n");
  EXPECT_EQ(Handle(XmlRequest("GetEventsObsl", "tech1", "pw", 10500, 0)),
            std::string(kDecl) + "<ZTRMarvo>\r\n<Main>\r\n</Main>\r\n<EventsObsl>\r\n</EventsObsl>\r\n</ZTRMarvo>\r\n");
}

TEST_F(TechEndpointTest, CardWithZoneKindsAndMarks) {
  // Marks 1 give S Ok, 2 give P Ok and 3 give both. Zone kind 1 blanks Zone and Obor, an empty
  // suffix still prints "12()", and the zone of key 101 belongs to object 7 and is left out of
  // 10500's card.
  AddZone(100, "5", "A", "Door", Ansi("Датчик"), 1, 3);
  AddZone(101, "1", "", "Other object", "", 3, 0);
  AddZone(100, "6", "B", "Window", "", 2, 1);
  AddZone(100, "12", "", "Hall", "", 3, 0);
  Publish();
  const std::string card =
      std::string(kDecl) + "<ZTRMarvo>\r\n<C3KartObsl>\r\n" +
      " <KParam>\r\n  <Zone>5(A)</Zone>\r\n  <Desc>Door</Desc>\r\n  <Obor>" + Ansi("Датчик") +
      "</Obor>\r\n  <S>Ok</S>\r\n  <P></P>\r\n </KParam>\r\n"
      " <KParam>\r\n  <Zone></Zone>\r\n  <Desc>Window</Desc>\r\n  <Obor></Obor>\r\n  <S></S>\r\n"
      "  <P>Ok</P>\r\n </KParam>\r\n"
      " <KParam>\r\n  <Zone>12()</Zone>\r\n  <Desc>Hall</Desc>\r\n  <Obor></Obor>\r\n  <S>Ok</S>\r\n"
      "  <P>Ok</P>\r\n </KParam>\r\n"
      "</C3KartObsl>\r\n</ZTRMarvo>\r\n";
  EXPECT_EQ(Handle(XmlRequest("GetC3KartObsl", "tech1", "pw", 10500)), card);
  // Any technician may ask for any object's card.
  EXPECT_EQ(Handle(XmlRequest("GetC3KartObsl", "tech2", Ansi("Пароль"), 10500)), card);
  // Not under maintenance, or no such number: only the root.
  for (int number : {9, 10, 12345, 0}) {
    EXPECT_EQ(Handle(XmlRequest("GetC3KartObsl", "tech1", "pw", number)),
              std::string(kDecl) + "<ZTRMarvo>\r\n</ZTRMarvo>\r\n")
        << number;
  }
}

// Events of 10500, whose maintenance began today at 10:00:00.
class TechEventsTest : public TechEndpointTest {
 protected:
  void SetUp() override {
    Publish();
    // Of these eight events only "first", "unknown class" and "A & B" are expected. The others
    // fall before or on the start second, belong to object 7, repeat class 99 ten seconds later,
    // or lack 0x20 in their flags.
    AddEvent(9, 59, 59, 10500, 5, "before");
    AddEvent(10, 0, 0, 10500, 5, "at the start second");
    first_ = AddEvent(10, 0, 1, 10500, 5, "first");
    AddEvent(10, 1, 0, 7, 5, "another object");
    second_ = AddEvent(10, 5, 0, 10500, 99, "unknown class");
    AddEvent(10, 5, 10, 10500, 99, "repeat within 20 s", 0x20);
    AddEvent(10, 6, 0, 10500, 5, "flags without 0x20", 0x04, 2);
    third_ = AddEvent(10, 7, 0, 10500, 5, "A & B", 0x24, 3);
    PublishJournal();
  }

  // Sm, the journal position, is given only for the EObsl form of the request.
  static std::string Event(std::string_view time, std::string_view cls, std::string_view cf,
                           std::string_view cb, std::string_view desc, std::optional<size_t> sm) {
    std::string e = " <Event>\r\n  <Time>" + std::string(time) + "</Time>\r\n  <ClassName>" + std::string(cls) +
                    "</ClassName>\r\n  <ClassCF>" + std::string(cf) + "</ClassCF>\r\n  <ClassCB>" +
                    std::string(cb) + "</ClassCB>\r\n  <Desc>" + std::string(desc) + "</Desc>\r\n";
    if (sm) e += "  <Sm>" + std::to_string(*sm) + "</Sm>\r\n";
    return e + " </Event>\r\n";
  }
  std::string First(bool sm) const {
    return Event("10:00:01", Ansi("Тревога"), "000000FF", "00ABCDEF", "first",
                 sm ? std::optional(first_) : std::nullopt);
  }
  std::string Second(bool sm) const {
    // A class with no evclass record gives an empty name and both colours as 00000000.
    return Event("10:05:00", "", "00000000", "00000000", "unknown class",
                 sm ? std::optional(second_) : std::nullopt);
  }
  std::string Third(bool sm) const {
    // The ampersand of the event's name comes out escaped.
    return Event("10:07:00", Ansi("Тревога"), "000000FF", "00ABCDEF", "A &amp; B",
                 sm ? std::optional(third_) : std::nullopt);
  }
  static std::string Head(std::string_view list) {
    // TimeO is now less the start of maintenance: 12:34:56 - 10:00:00 gives 2:34:56, with the hour
    // not padded.
    return std::string(kDecl) + "<ZTRMarvo>\r\n<Main>\r\n  <TimeO>2:34:56</TimeO>\r\n  <Kestor>0</Kestor>\r\n"
           "</Main>\r\n<" + std::string(list) + ">\r\n";
  }
  static std::string Tail(std::string_view list) { return "</" + std::string(list) + ">\r\n</ZTRMarvo>\r\n"; }

  size_t first_ = 0;
  size_t second_ = 0;
  size_t third_ = 0;
};

// Count is the number of listed events to skip: 2 leaves only the third, and 3 leaves none.
TEST_F(TechEventsTest, PagedByCount) {
  const std::string all = First(false) + Second(false) + Third(false);
  EXPECT_EQ(Handle(XmlRequest("GetEventsObsl", "tech1", "pw", 10500, 0)),
            Head("EventsObsl") + all + Tail("EventsObsl"));
  EXPECT_EQ(Handle(XmlRequest("GetEventsObsl", "tech1", "pw", 10500, 2)),
            Head("EventsObsl") + Third(false) + Tail("EventsObsl"));
  EXPECT_EQ(Handle(XmlRequest("GetEventsObsl", "tech1", "pw", 10500, 3)),
            Head("EventsObsl") + Tail("EventsObsl"));
  EXPECT_EQ(Handle(XmlRequest("GetEventsObsl", "tech1", "pw", 10500)),  // no Count: 0
            Head("EventsObsl") + all + Tail("EventsObsl"));
}

TEST_F(TechEventsTest, PagedByJournalPosition) {
  // The number given is a journal position, and only events written after it are listed: first_
  // leaves the second and third, third_ leaves none.
  EXPECT_EQ(Handle(XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, 0)),
            Head("EventsEObsl") + First(true) + Second(true) + Third(true) + Tail("EventsEObsl"));
  EXPECT_EQ(Handle(XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, static_cast<int>(first_))),
            Head("EventsEObsl") + Second(true) + Third(true) + Tail("EventsEObsl"));
  EXPECT_EQ(Handle(XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, static_cast<int>(third_))),
            Head("EventsEObsl") + Tail("EventsEObsl"));
}

TEST_F(TechEventsTest, TheJournalIndexGivesTheSameReplies) {
  JournalIndex index;
  // The index is built from a snapshot of the same day files the walk reads, so both paths see the
  // same events.
  index.Rebuild(*day_files_.Snapshot());
  TechEndpoint with_index(&registry_, &day_files_, &index, [this] { return now_; });
  for (const std::string& request :
       {XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, 0), XmlRequest("GetEventsObsl", "tech1", "pw", 10500, 1),
        XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, static_cast<int>(second_))}) {
    EXPECT_EQ(with_index.Handle(request), Handle(request));
  }
}

// The lines of a class are kept from one request to the next, but not past
// a change of the "evclass" table: a class that gets its record, or a record
// whose name changes, shows the new look in the next reply.
TEST_F(TechEventsTest, ClassesFollowTheClassTable) {
  const std::string request = XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, 0);
  ASSERT_EQ(Handle(request), Head("EventsEObsl") + First(true) + Second(true) + Third(true) +
                                 Tail("EventsEObsl"));
  const int32_t r = evclass_.AppendRecord();
  evclass_.SetInteger(evclass_field::kCode, r, 99);
  evclass_.SetText(evclass_field::kName, r, "Now known");
  evclass_.SetInteger(evclass_field::kTextColour, r, 0x12);
  evclass_.SetInteger(evclass_field::kBackColour, r, 0x34);
  evclass_.SetText(evclass_field::kName, 0, "Renamed");
  Publish(evclass_);
  const std::string renamed_first =
      Event("10:00:01", "Renamed", "000000FF", "00ABCDEF", "first", first_);
  const std::string known_second =
      Event("10:05:00", "Now known", "00000012", "00000034", "unknown class", second_);
  const std::string renamed_third =
      Event("10:07:00", "Renamed", "000000FF", "00ABCDEF", "A &amp; B", third_);
  // One republish of evclass is enough: the known class is renamed and class 99 now shows its new
  // name and colours.
  EXPECT_EQ(Handle(request), Head("EventsEObsl") + renamed_first + known_second + renamed_third +
                                 Tail("EventsEObsl"));
}

// An events request that reads through the index takes no snapshot of the
// day files: it reads the snapshot the index is on. Only the walk (no index)
// takes one.
TEST_F(TechEventsTest, EventsThroughTheIndexTakeNoSnapshotOfTheDayFiles) {
  JournalIndex index;
  index.Rebuild(*day_files_.Snapshot());
  TechEndpoint with_index(&registry_, &day_files_, &index, [this] { return now_; });
  const std::string request = XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, 0);
  const uint64_t before = day_files_.snapshots_taken();
  for (int i = 0; i < 3; ++i) EXPECT_NE(with_index.Handle(request).find("<Event>"), std::string::npos);
  // Three requests through the index leave the snapshot counter unchanged, while a single walk
  // without the index raises it by exactly one.
  EXPECT_EQ(day_files_.snapshots_taken(), before);
  EXPECT_NE(Handle(request).find("<Event>"), std::string::npos);  // the walk
  EXPECT_EQ(day_files_.snapshots_taken(), before + 1);
}

TEST_F(TechEventsTest, ObjectNotUnderMaintenanceHasNoMainAndNoEvents) {
  // An object not under maintenance, or absent, gets an empty Main with no TimeO, and no events.
  for (int number : {9, 12345}) {
    EXPECT_EQ(Handle(XmlRequest("GetEventsEObsl", "tech1", "pw", number, 0)),
              std::string(kDecl) +
                  "<ZTRMarvo>\r\n<Main>\r\n</Main>\r\n<EventsEObsl>\r\n</EventsEObsl>\r\n</ZTRMarvo>\r\n");
  }
}

TEST_F(TechEndpointTest, MaintenanceThatBeganYesterdayListsTodaysEventsAfterItsTime) {
  // Maintenance began on day 14 at 23:00, so TimeO is 13:34:56 from day 15 at 12:34:56. Only day
  // 15's journal is read, and of its events only 23:30 is later than 23:00.
  const int32_t i = AddObject(20001, "Night", "", 0x20, 0, "tech1@#", "");
  objects_.SetReal(object_field::kMaintenanceStart, i, At(14, 23, 0, 0));
  objects_.SetReal(object_field::kMaintenanceStartTime, i, At(14, 23, 0, 0));
  Publish();
  AddEvent(9, 0, 0, 20001, 5, "morning");
  AddEvent(23, 0, 0, 20001, 5, "at 23:00");
  AddEvent(23, 30, 0, 20001, 5, "late");
  PublishJournal();
  const std::string reply = Handle(XmlRequest("GetEventsObsl", "tech1", "pw", 20001, 0));
  EXPECT_NE(reply.find("  <TimeO>13:34:56</TimeO>\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("morning"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("at 23:00"), std::string::npos) << reply;
  EXPECT_NE(reply.find("  <Time>23:30:00</Time>"), std::string::npos) << reply;
}

TEST_F(TechEndpointTest, Kestor0ForOtherKindsAndNumbersFarFromTheirTenThousand) {
  const Bytes block(128, 1);
  struct Case {
    int32_t number;
    int32_t kind;
  } cases[] = {{31024, 37}, {40500, 36}, {50500, 0}};
  for (const Case& c : cases) {
    const int32_t i = AddObject(c.number, "R", "", 0x20, 0, "tech1@#", "");
    objects_.SetInteger(object_field::kDeviceKind, i, c.kind);
    objects_.SetBlob(object_field::kDeviceSettings, i, block);
  }
  Publish();
  for (const Case& c : cases) {
    EXPECT_EQ(Handle(XmlRequest("GetEventsEObsl", "tech1", "pw", c.number, 0)),
              std::string(kDecl) + "<ZTRMarvo>\r\n<Main>\r\n  <TimeO>2:34:56</TimeO>\r\n  <Kestor>0</Kestor>\r\n"
                                   "</Main>\r\n<EventsEObsl>\r\n</EventsEObsl>\r\n</ZTRMarvo>\r\n")
        << c.number;
  }
}

// A block of another length than 128 bytes: Kestor 0 rather than no Kestor.
TEST(TechEndpointKestorTest, BlockOfAnotherLengthGivesKestor0) {
  std::vector<StationField> fields = StationFieldsOf("object");
  // Field numbers start at 1, hence the - 1 when indexing the field list; the settings block
  // becomes 64 bytes wide.
  fields[object_field::kDeviceSettings - 1].size = 64;
  StationTable objects("object", fields);
  const int32_t i = objects.AppendRecord();
  objects.SetInteger(object_field::kNumber, i, 10500);
  objects.SetInteger(object_field::kDeviceKind, i, 37);
  const uint8_t flags[4] = {0x20, 0, 0, 0};
  objects.SetBlob(object_field::kStateFlags, i, flags);
  const StationTable lkuser = OneTechnicianAccount("t", "p");
  TableRegistry registry;
  ASSERT_TRUE(LoadTables(registry, {&objects, &lkuser}));
  DayFiles day_files(std::filesystem::path("/nonexistent-tech-endpoint-test"));
  // The object has no maintenance start set; with the clock at 00:00:05 the expected Main shows
  // TimeO 0:00:05 and Kestor 0.
  TechEndpoint endpoint(&registry, &day_files, nullptr, [] { return At(15, 0, 0, 5); });
  const std::string r = endpoint.Handle(XmlRequest("GetEventsObsl", "t", "p", 10500, 0));
  EXPECT_NE(r.find("<Main>\r\n  <TimeO>0:00:05</TimeO>\r\n  <Kestor>0</Kestor>\r\n</Main>"), std::string::npos) << r;
}

TEST_F(TechEndpointTest, ObjectWithAWellFormedBlockGetsItsRepeaters) {
  // Byte 59 shows as Version. R1Number is the object's ten-thousand plus the number bits: 30000 +
  // 0x205 (517) = 30517. Repeater 2's bytes are zero, so it shows 30000 at level 0.
  Bytes block(128, 0);
  block[59] = 3;
  block[60] = 0x0A;  // repeater 1: level 1, number bits 0x200 | 0x05
  block[61] = 0x05;
  const int32_t i = AddObject(30500, "Radio", "", 0x20, 0, "tech1@#", "");
  objects_.SetInteger(object_field::kDeviceKind, i, 37);
  objects_.SetBlob(object_field::kDeviceSettings, i, block);
  Publish();
  const std::string r = Handle(XmlRequest("GetEventsObsl", "tech1", "pw", 30500, 0));
  EXPECT_NE(r.find("  <Version>3</Version>\r\n  <Kestor>1</Kestor>\r\n  <R1Number>30517</R1Number>\r\n"
                   "  <R1Level>1</R1Level>\r\n  <R2Number>30000</R2Number>\r\n  <R2Level>0</R2Level>\r\n"),
            std::string::npos)
      << r;
}

}  // namespace
}  // namespace gate

namespace gate {
namespace {

// The demo station as the README describes it.
class TechDemoStationTest : public ::testing::Test {
 protected:
  TechDemoStationTest() {
    for (const StationTable& t : BuildDemoStation(now_).tables) {
      // Each table is loaded under the registry's lock, one table per lock.
      RecursiveMutexLock lock(registry_.table_lock());
      EXPECT_TRUE(registry_.LoadTableImage(t.name(), FullTableImage(t)).status.ok());
    }
  }

  // "number" of every object in an objects reply, with its obsl and instr.
  std::vector<std::string> Numbers(std::string_view user, std::string_view password) {
    const std::string reply = endpoint_.Handle(ObjectsRequest(user, password));
    std::string data = JsonValue(reply, "data");
    std::vector<std::string> out;
    // Objects are read until an empty piece or one not ending in "}". Each gives its number, then
    // obsl and instr run together, so "10013/01" is instruction only.
    for (std::string o = JsonNextObject(&data); !o.empty() && o.back() == '}'; o = JsonNextObject(&data)) {
      out.push_back(JsonValue(o, "number") + "/" + JsonValue(o, "obsl") + JsonValue(o, "instr"));
    }
    return out;
  }

  DateTime now_ = EncodeDateTime({2026, 3, 15, 12, 0, 0, 0});
  TableRegistry registry_;
  DayFiles day_files_{std::filesystem::path("/nonexistent-tech-endpoint-test")};
  TechEndpoint endpoint_{&registry_, &day_files_, nullptr, [this] { return now_; }};
};

TEST_F(TechDemoStationTest, TechniciansSeeTheirObjects) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Numbers("ivanov", "1234"),
            (V{"10001/10", "10002/10", "10003/11", "10005/10", "10008/10", "10013/01", "10021/11"}));
  EXPECT_EQ(Numbers("sidorova", "2468"), (V{"10003/11", "10144/10", "10233/10"}));
  // kozlov logs in but has no objects and gets an empty data list; a wrong password and a customer
  // get the empty reply.
  EXPECT_EQ(endpoint_.Handle(ObjectsRequest("kozlov", "1111")), "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
  EXPECT_EQ(endpoint_.Handle(ObjectsRequest("ivanov", "4321")), "");
  EXPECT_EQ(endpoint_.Handle(ObjectsRequest("smirnova", "4321")), "");  // a cabinet customer
}

TEST_F(TechDemoStationTest, CardAndRepeatersOfAnObject) {
  const std::string card = endpoint_.Handle(XmlRequest("GetC3KartObsl", "ivanov", "1234", 10001));
  EXPECT_TRUE(card.starts_with(std::string(kDecl) + "<ZTRMarvo>\r\n<C3KartObsl>\r\n <KParam>\r\n")) << card;
  const std::string events = endpoint_.Handle(XmlRequest("GetEventsEObsl", "ivanov", "1234", 10001, 0));
  EXPECT_NE(events.find("  <Kestor>1</Kestor>\r\n  <R1Number>"), std::string::npos) << events;
  // 11034 is of kind 37 but 1034 above its ten-thousand.
  EXPECT_NE(endpoint_.Handle(XmlRequest("GetEventsEObsl", "petrov", "5678", 11034, 0)).find("  <Kestor>0</Kestor>\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace gate

namespace gate {
namespace {

// Requests on several threads while the link changes the tables: every reply
// is one the tables held at some moment.
TEST_F(TechEndpointTest, RequestsWhileTheLinkChangesTables) {
  Publish();
  PublishJournal();
  // This reply comes from 10500 under maintenance. Any reply that is not identical to it must lack
  // 10500 altogether.
  const std::string with = Handle(ObjectsRequest("tech1", "pw"));
  const uint8_t ended[4] = {0, 0, 0, 0};
  const uint8_t maintained[4] = {0x20, 0, 0, 0};
  objects_.SetBlob(object_field::kStateFlags, 0, ended);
  // Each image is taken right after its flags are set, so one ends maintenance of row 0 (10500)
  // and the other restores it, and the table is left as it started.
  const Bytes end_update = RecordUpdateImage(objects_, 0, {object_field::kStateFlags});
  objects_.SetBlob(object_field::kStateFlags, 0, maintained);
  const Bytes start_update = RecordUpdateImage(objects_, 0, {object_field::kStateFlags});

  std::atomic<bool> stop{false};
  std::thread link([&] {
    for (int i = 0; !stop.load(); ++i) {
      // Each change is applied, refreshed and flagged under the registry's lock, which is how
      // readers are kept from seeing half a change.
      RecursiveMutexLock lock(registry_.table_lock());
      TGFBaseC* table = registry_.known(KnownTable::kObject);
      ASSERT_TRUE(table->ApplyRecordImage(i % 2 == 0 ? end_update : start_update).ok());
      table->Refresh();
      table->SetFlagRefresh(true);
    }
  });
  std::atomic<int> seen_with{0}, seen_without{0}, bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const std::string r = Handle(ObjectsRequest("tech1", "pw"));
        if (r == with) ++seen_with;
        else if (r.find("\"10500\"") == std::string::npos && r.starts_with("{\"command\"")) ++seen_without;
        else ++bad;
        const std::string e = Handle(XmlRequest("GetEventsEObsl", "tech1", "pw", 10500, 0));
        // An events reply must always be complete, whether or not 10500 is under maintenance at
        // that moment.
        if (!e.ends_with("</EventsEObsl>\r\n</ZTRMarvo>\r\n")) ++bad;
      }
    });
  }
  for (auto& r : readers) r.join();
  stop = true;
  link.join();
  EXPECT_EQ(bad.load(), 0);
  // Three readers make 300 object requests each, and each of the 900 replies must be one of the
  // two table states.
  EXPECT_EQ(seen_with + seen_without, 900);
}

}  // namespace
}  // namespace gate
