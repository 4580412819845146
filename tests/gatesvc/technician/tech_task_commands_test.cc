// The request, assignment and end-of-maintenance commands of the technician
// endpoint over a small station in memory: the lists byte for byte, the
// change images the edits post (decoded as the station reads them), the
// replies when the link cannot take an edit, and the values that reach the
// station's library (the recording double).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gatesvc/replica/table_registry.h"
#include "gatesvc/technician/tech_endpoint.h"
#include "gatesvc/journal/day_files.h"
#include "platform/cp1251.h"
#include "platform/md5_text.h"
#include "tables/change_images.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tests/platform/marvosdk_double_calls.h"
#include "tests/test_support/test_support.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

using testing::DoubleCall;
using testing::ReadDoubleCalls;
using testing::SetDoubleMode;

// Every date-time in these tests falls in March 2026 with zero milliseconds; At(15, 9, 5, 0) is
// what the request list prints as "15.03.2026 9:05:00".
DateTime At(int day, int h, int m, int s) { return EncodeDateTime({2026, 3, day, h, m, s, 0}); }

// Builds the request by plain concatenation: rest goes in raw after the password, so it must start
// with a comma and carry its own quotes. Nothing is escaped. Json("PZayavka", "tech1",
// ",\"n_abs\":\"11\"") gives {"command":"PZayavka","user":"tech1","password":"pw","n_abs":"11"}.
std::string Json(std::string_view command, std::string_view user, std::string_view rest = "",
                 std::string_view password = "pw") {
  return "{\"command\":\"" + std::string(command) + "\",\"user\":\"" + std::string(user) + "\",\"password\":\"" +
         std::string(password) + "\"" + std::string(rest) + "}";
}

// A change image as the station reads it.
struct Posted {
  // The command the registry was asked to send; every image an edit posts is expected to carry
  // kCommandEditRecord.
  int32_t command = 0;
  // Filled by ReadChangeImage in the send handler: table name, record key and the field entries in
  // their posted order.
  ChangeImage image;
};

// Holds six station tables in memory and publishes them to a registry the endpoint reads. Every
// image the registry sends lands in posted_, and every endpoint log line lands in log_. The clock
// is fixed at now_, and the station library is the recording double.
class TechTaskCommandsTest : public ::testing::Test {
 protected:
  // The day files point at a folder that does not exist, so these tests never depend on journal
  // files.
  TechTaskCommandsTest()
      : objects_(MakeStationTable("object")),
        lkuser_(MakeStationTable("lkuser")),
        zayavki_(MakeStationTable("zayavki")),
        zadach_(MakeStationTable("zadach")),
        zadachpo_(MakeStationTable("zadachpo")),
        zadachp_(MakeStationTable("zadachp")),
        day_files_(std::filesystem::path("/nonexistent-tech-task-commands")) {
    // AddAccount gives these two accounts keys 1 and 2. Both use "pw", the password Json sends by
    // default.
    AddAccount("tech1", "pw");
    AddAccount("tech2", "pw");

    // key, number, text, result, time, technician, object, address, state
    AddRequest(11, Ansi("З-11"), Ansi("Не работает зона 3"), "", At(15, 9, 5, 0), "tech1", "Shop", "Main 1", 0);
    // Belongs to tech2, so it is missing from tech1's list, and a PZayavka or RZayavka by tech1 on
    // key 12 posts nothing.
    AddRequest(12, "Z-12", "Siren", "", At(14, 18, 0, 0), "tech2", "Bank", "Side 2", 2);
    // The empty address comes out as "address":"" in the list.
    AddRequest(13, "Z-13", "Keypad", "replaced", At(15, 10, 0, 0), "tech1", "Flat", "", 2);
    // A time of 0 lists as an empty "time". Its state 3 stays 3 under PZayavka.
    AddRequest(14, "Z-14", "Done", "ok", 0, "tech1", "Depot", "Ring 4", 3);

    // task key, number, name, head, tail; parts: part key -> task key
    AddTask(21, "10001", "Shop", "Main", "1");
    // This task's address parts come out joined as "Лесная - 7", and its number as "10002".
    AddTask(22, "10002", Ansi("Склад"), Ansi("Лесная"), "7");
    AddPart(31, 21);
    AddPart(32, 22);
    // No task 29 exists, so assignment 43, which points at this part, is left out of GetPoruch.
    AddPart(33, 29);  // its task is gone
    // key, part, technician, deadline, result, text, result time, receipt, given
    AddAssignment(41, 31, "tech1", At(17, 18, 0, 0), "", "Check the siren", 0, 0, At(15, 8, 0, 0));
    // No part 39 exists, so this assignment is left out of the list.
    AddAssignment(42, 39, "tech1", At(17, 18, 0, 0), "", "Part gone", 0, 0, At(15, 8, 0, 0));
    // The part exists but its task does not, so the list drops this one as well.
    AddAssignment(43, 33, "tech1", At(17, 18, 0, 0), "", "Task gone", 0, 0, At(15, 8, 0, 0));
    // Every time of this assignment is set, so its list block fills "poluch" and "trez" as well as
    // "timen".
    AddAssignment(44, 32, "tech1", At(18, 12, 30, 0), "done", Ansi("Замена АКБ"), At(15, 11, 0, 0),
                  At(15, 9, 0, 0), At(14, 16, 0, 0));
    // tech2's assignment: a PPoruch by tech1 on key 45 answers ok and posts nothing.
    AddAssignment(45, 31, "tech2", At(17, 18, 0, 0), "", "Not tech1's", 0, 0, At(15, 8, 0, 0));

    // number, b0, b1, field 42, field 160
    AddObject(42, 0x20, 0x00, "tech1@#x", "");
    // In the EndObsl and EndInstr cases, EndObsl on object 43 reaches the library for tech1 only,
    // and EndInstr on 43 for tech2 only.
    AddObject(43, 0x20, 0x02, "tech1@#", "tech2");  // maintained by tech1, instructed by tech2
    // Per the cases below, tech1 may send EndInstr for this object, while EndObsl on it is refused
    // and logged.
    AddObject(44, 0x00, 0x02, "", "tech1");
    AddObject(45, 0x20, 0x00, "tech1", "");          // no "@#": nobody's

    // With queue_takes_ false this reports the send as refused and records nothing. Otherwise it
    // decodes the image against the fields of the table it names, as the station would, and keeps
    // the result.
    registry_.SetSendHandler([this](int32_t command, ByteSpan image) {
      if (!queue_takes_) return false;
      Posted p;
      p.command = command;
      // The image starts with its table name; a name outside the six tables fails the EXPECT and
      // leaves t null.
      const StationTable* t = Find(TableNameOf(image));
      EXPECT_NE(t, nullptr);
      // The flag passed is true only for kCommandEditRecord. The lookup turns a field name into
      // its descriptor, and FieldNumber's 0 for an unknown name becomes nullptr.
      const ImageStatus status = ReadChangeImage(
          image, command == kCommandEditRecord,
          [t](std::string_view name) -> const FieldDescriptor* {
            const int n = t->FieldNumber(name);
            return n == 0 ? nullptr : &t->field(n);
          },
          &p.image);
      EXPECT_TRUE(status.ok());
      posted_.push_back(std::move(p));
      return true;
    });
    // The endpoint reads only what is loaded into the registry. A table changed after this point
    // must be published again, as the midnight and tech3 tests do.
    for (const StationTable* t : {&objects_, &lkuser_, &zayavki_, &zadach_, &zadachpo_, &zadachp_}) Publish(*t);

    // link_logged_in is read on each edit, so tests switch the link off through logged_in_. The
    // remote access password reaches the library only as its MD5.
    endpoint_.SetStationAccess({.link_logged_in = [this] { return logged_in_; },
                                .server_host = "10.1.2.3",
                                .remote_access_password = Ansi("пароль"),
                                .library_path = MARVOSDK_DOUBLE_PATH});
    // Every log line the endpoint writes is kept, so the tests can count lines and search them for
    // their reasons.
    endpoint_.SetLogSink([this](std::string_view line) { log_.emplace_back(line); });
    // The double appends each call it takes to calls_file and answers as mode "ok" says; later
    // cases also use "throw" and "fail".
    SetDoubleMode(calls_file(), "ok");
  }

  // The first byte is the name's length, clamped to the bytes that follow it.
  // {7,'z','a','y','a','v','k','i',...} gives "zayavki", and an empty image gives "".
  static std::string TableNameOf(ByteSpan image) {
    return image.empty() ? std::string() : std::string(reinterpret_cast<const char*>(image.data()) + 1,
                                                       std::min<size_t>(image[0], image.size() - 1));
  }
  // Searches the six fixture tables by name and returns nullptr for any other name.
  const StationTable* Find(std::string_view name) const {
    for (const StationTable* t : {&objects_, &lkuser_, &zayavki_, &zadach_, &zadachpo_, &zadachp_}) {
      if (t->name() == name) return t;
    }
    return nullptr;
  }

  // The key is the row index plus one, and the kind is technician, which the list and edit
  // commands require to accept the login.
  void AddAccount(std::string_view login, std::string_view password) {
    const int32_t i = lkuser_.AppendRecord();
    lkuser_.SetInteger(common_field::kKey, i, i + 1);
    lkuser_.SetText(lkuser_field::kLogin, i, login);
    lkuser_.SetText(lkuser_field::kPassword, i, password);
    lkuser_.SetInteger(lkuser_field::kKind, i, lkuser_field::kTechnician);
  }
  void AddRequest(int32_t key, std::string_view number, std::string_view text, std::string_view result,
                  DateTime time, std::string_view technician, std::string_view object, std::string_view address,
                  int state) {
    namespace f = zayavki_field;
    const int32_t i = zayavki_.AppendRecord();
    zayavki_.SetInteger(common_field::kKey, i, key);
    zayavki_.SetText(f::kNumber, i, number);
    zayavki_.SetText(f::kText, i, text);
    zayavki_.SetText(f::kResult, i, result);
    // Times are stored as reals, and 0 means unset: the list then shows an empty field.
    zayavki_.SetReal(f::kTime, i, time);
    zayavki_.SetText(f::kTechnician, i, technician);
    zayavki_.SetText(f::kObjectName, i, object);
    zayavki_.SetText(f::kObjectAddress, i, address);
    zayavki_.SetInteger(f::kTechState, i, state);
  }
  void AddTask(int32_t key, std::string_view number, std::string_view name, std::string_view head,
               std::string_view tail) {
    const int32_t i = zadach_.AppendRecord();
    zadach_.SetInteger(common_field::kKey, i, key);
    zadach_.SetText(zadach_field::kObjectNumber, i, number);
    zadach_.SetText(zadach_field::kObjectName, i, name);
    zadach_.SetText(zadach_field::kAddressHead, i, head);
    zadach_.SetText(zadach_field::kAddressTail, i, tail);
  }
  // A part links an assignment to its task; GetPoruch takes the task's number, name and address
  // through it.
  void AddPart(int32_t key, int32_t task) {
    const int32_t i = zadachpo_.AppendRecord();
    zadachpo_.SetInteger(common_field::kKey, i, key);
    zadachpo_.SetInteger(zadachpo_field::kTask, i, task);
  }
  void AddAssignment(int32_t key, int32_t part, std::string_view technician, DateTime deadline,
                     std::string_view result, std::string_view text, DateTime result_time, DateTime receipt,
                     DateTime given) {
    namespace f = zadachp_field;
    const int32_t i = zadachp_.AppendRecord();
    zadachp_.SetInteger(common_field::kKey, i, key);
    zadachp_.SetInteger(f::kPart, i, part);
    zadachp_.SetText(f::kTechnician, i, technician);
    zadachp_.SetReal(f::kDeadline, i, deadline);
    zadachp_.SetText(f::kResult, i, result);
    zadachp_.SetText(f::kText, i, text);
    zadachp_.SetReal(f::kResultTime, i, result_time);
    zadachp_.SetReal(f::kReceiptTime, i, receipt);
    zadachp_.SetReal(f::kGivenTime, i, given);
  }
  void AddObject(int32_t number, uint8_t b0, uint8_t b1, std::string_view maintenance,
                 std::string_view instruction) {
    const int32_t i = objects_.AppendRecord();
    // The key is 100 plus the row, kept apart from the object number that EndObsl and EndInstr
    // look up by.
    objects_.SetInteger(common_field::kKey, i, 100 + i);
    objects_.SetInteger(object_field::kNumber, i, number);
    // The state flags are a four-byte blob of which only the first two bytes are set here.
    const uint8_t flags[4] = {b0, b1, 0, 0};
    objects_.SetBlob(object_field::kStateFlags, i, flags);
    objects_.SetText(object_field::kMaintenance, i, maintenance);
    objects_.SetText(object_field::kInstruction, i, instruction);
  }

  // The image is loaded under the registry's table lock. A failed ASSERT returns only from this
  // helper, and the test goes on.
  void Publish(const StationTable& t) {
    RecursiveMutexLock lock(registry_.table_lock());
    ASSERT_TRUE(registry_.LoadTableImage(t.name(), FullTableImage(t)).status.ok());
  }

  // Lives in the per-test temporary folder, so no two tests share the double's record of calls.
  std::filesystem::path calls_file() const { return folder_.path() / "calls.txt"; }
  std::string Handle(std::string_view text) { return endpoint_.Handle(text); }

  testing::TempFolder folder_;
  StationTable objects_, lkuser_, zayavki_, zadach_, zadachpo_, zadachp_;
  TableRegistry registry_;
  DayFiles day_files_;
  // PPoruch and RPoruch stamp dt_pol and dt_rez with this value, which is 15.03.2026 12:34:56.
  DateTime now_ = At(15, 12, 34, 56);
  bool logged_in_ = true;
  bool queue_takes_ = true;
  std::vector<Posted> posted_;
  std::vector<std::string> log_;
  // Declared last, so it is built after registry_ and day_files_, which it points to. Its clock
  // returns now_ at each call.
  TechEndpoint endpoint_{&registry_, &day_files_, nullptr, [this] { return now_; }};
};

// Only tech1's requests 11, 13 and 14 come back, in table order, each as a block of lines ending
// in \r\n. Hours print without a leading zero, as in 9:05:00.
TEST_F(TechTaskCommandsTest, GetZayavkiListsTheTechniciansRequestsLineByLine) {
  EXPECT_EQ(Handle(Json("GetZayavki", "tech1")),
            "{\r\n\"n_abs\":\"11\",\r\n\"number\":\"" + Ansi("З-11") +
                "\",\r\n\"object\":\"Shop\",\r\n\"address\":\"Main 1\",\r\n\"time\":\"15.03.2026 9:05:00\",\r\n"
                "\"text\":\"" + Ansi("Не работает зона 3") + "\"\r\n\"sttech\":\"0\",\r\n\"rez\":\"\"\r\n}\r\n"
                "{\r\n\"n_abs\":\"13\",\r\n\"number\":\"Z-13\",\r\n\"object\":\"Flat\",\r\n\"address\":\"\",\r\n"
                "\"time\":\"15.03.2026 10:00:00\",\r\n\"text\":\"Keypad\"\r\n\"sttech\":\"2\",\r\n\"rez\":\"replaced\"\r\n}\r\n"
                "{\r\n\"n_abs\":\"14\",\r\n\"number\":\"Z-14\",\r\n\"object\":\"Depot\",\r\n\"address\":\"Ring 4\",\r\n"
                "\"time\":\"\",\r\n\"text\":\"Done\"\r\n\"sttech\":\"3\",\r\n\"rez\":\"ok\"\r\n}\r\n");
}

// Of tech1's assignments 41 to 44, 42 and 43 drop out because their part or task is missing. The
// address is the task's head and tail joined by " - ", and a zero time gives an empty "poluch" or
// "trez".
TEST_F(TechTaskCommandsTest, GetPoruchLeavesOutBrokenLinks) {
  EXPECT_EQ(Handle(Json("GetPoruch", "tech1")),
            "{\r\n\"n_abs\":\"41\",\r\n\"number\":\"10001\",\r\n\"object\":\"Shop\",\r\n\"address\":\"Main - 1\",\r\n"
            "\"time\":\"17.03.2026 18:00:00\",\r\n\"zad\":\"Check the siren\"\r\n\"timen\":\"15.03.2026 8:00:00\",\r\n"
            "\"poluch\":\"\",\r\n\"rez\":\"\",\r\n\"trez\":\"\",\r\n\"po\":\"0\"\r\n}\r\n"
            "{\r\n\"n_abs\":\"44\",\r\n\"number\":\"10002\",\r\n\"object\":\"" + Ansi("Склад") +
                "\",\r\n\"address\":\"" + Ansi("Лесная - 7") +
                "\",\r\n\"time\":\"18.03.2026 12:30:00\",\r\n\"zad\":\"" + Ansi("Замена АКБ") +
                "\"\r\n\"timen\":\"14.03.2026 16:00:00\",\r\n\"poluch\":\"15.03.2026 9:00:00\",\r\n"
                "\"rez\":\"done\",\r\n\"trez\":\"15.03.2026 11:00:00\",\r\n\"po\":\"0\"\r\n}\r\n");
}

// A date-time at exactly midnight shows its date alone, in both lists.
TEST_F(TechTaskCommandsTest, ListTimesAtMidnightShowTheDateAlone) {
  // This request's time and the assignment's deadline, given and receipt times fall at exactly
  // midnight, so their date is printed without a time.
  AddRequest(15, "Z-15", "Night", "", At(16, 0, 0, 0), "tech1", "Kiosk", "Square 5", 1);
  AddAssignment(46, 31, "tech1", At(20, 0, 0, 0), "", "Overnight", 0, At(16, 0, 0, 0), At(15, 0, 0, 0));
  // Both tables are published again, so the endpoint sees the added records; being appended last,
  // they end each list.
  Publish(zayavki_);
  Publish(zadachp_);
  const std::string requests = Handle(Json("GetZayavki", "tech1"));
  EXPECT_TRUE(requests.ends_with("{\r\n\"n_abs\":\"15\",\r\n\"number\":\"Z-15\",\r\n\"object\":\"Kiosk\",\r\n"
                                 "\"address\":\"Square 5\",\r\n\"time\":\"16.03.2026\",\r\n\"text\":\"Night\"\r\n"
                                 "\"sttech\":\"1\",\r\n\"rez\":\"\"\r\n}\r\n"))
      << requests;
  const std::string assignments = Handle(Json("GetPoruch", "tech1"));
  EXPECT_TRUE(assignments.ends_with(
      "{\r\n\"n_abs\":\"46\",\r\n\"number\":\"10001\",\r\n\"object\":\"Shop\",\r\n\"address\":\"Main - 1\",\r\n"
      "\"time\":\"20.03.2026\",\r\n\"zad\":\"Overnight\"\r\n\"timen\":\"15.03.2026\",\r\n"
      "\"poluch\":\"16.03.2026\",\r\n\"rez\":\"\",\r\n\"trez\":\"\",\r\n\"po\":\"0\"\r\n}\r\n"))
      << assignments;
}

// Each of these answers with the empty text: a technician with no records (tech3), a password that
// differs only in case ("PW"), an empty password and an unknown user. The reply alone does not
// tell a refusal from an empty list.
TEST_F(TechTaskCommandsTest, ListsAreEmptyForNobodyAndForARefusedLogin) {
  AddAccount("tech3", "pw");
  Publish(lkuser_);
  for (const std::string& request :
       {Json("GetZayavki", "tech3"), Json("GetPoruch", "tech3"), Json("GetZayavki", "tech1", "", "PW"),
        Json("GetPoruch", "tech1", "", ""), Json("GetZayavki", "nobody")}) {
    EXPECT_EQ(Handle(request), "") << request;
  }
}

TEST_F(TechTaskCommandsTest, EditsPostTheirChangeImagesAndNothingElse) {
  // A 10 MiB result checks that RZayavka and RPoruch cut the posted text to 255 characters.
  const std::string ten_mib(10 << 20, 'r');
  struct Entry {
    std::string field;
    FieldValue value;
  };
  // Each helper sets a single member of FieldValue and leaves the others at their defaults; the
  // loop compares all three members.
  auto integer = [](int64_t v) { FieldValue f; f.integer = v; return f; };
  auto text = [](std::string v) { FieldValue f; f.text = std::move(v); return f; };
  auto time = [](DateTime v) { FieldValue f; f.number = v; return f; };
  // Each case gives a request, its reply, the table expected to receive a post (nullopt when
  // nothing is posted), the record key and the entries in order. A key sent as a bare number (14)
  // is accepted like a quoted one.
  const struct Case {
    std::string request;
    std::string reply;
    std::optional<std::string> table;  // nullopt: nothing posted
    int32_t key;
    std::vector<Entry> entries;
  } cases[] = {
      {Json("PZayavka", "tech1", ",\"n_abs\":\"11\""), "{\"rez\":\"ok\"}", "zayavki", 11, {{"sttech", integer(1)}}},
      // Field 25 at 2 becomes 3; at 3 it stays 3.
      {Json("PZayavka", "tech1", ",\"n_abs\":\"13\""), "{\"rez\":\"ok\"}", "zayavki", 13, {{"sttech", integer(3)}}},
      {Json("PZayavka", "tech1", ",\"n_abs\":14"), "{\"rez\":\"ok\"}", "zayavki", 14, {{"sttech", integer(3)}}},
      {Json("RZayavka", "tech1", ",\"n_abs\":\"11\",\"rezzay\":\"\""), "{\"rez\":\"ok\"}", "zayavki", 11,
       {{"rez", text("")}, {"sttech", integer(2)}}},
      {Json("RZayavka", "tech1", ",\"n_abs\":\"13\",\"rezzay\":\"" + Ansi("Заменён датчик") + "\""),
       "{\"rez\":\"ok\"}", "zayavki", 13, {{"rez", text(Ansi("Заменён датчик"))}, {"sttech", integer(2)}}},
      // A result of 10 MiB is cut to a short string (255 characters).
      {Json("RZayavka", "tech1", ",\"n_abs\":\"11\",\"rezzay\":\"" + ten_mib + "\""), "{\"rez\":\"ok\"}", "zayavki",
       11, {{"rez", text(std::string(255, 'r'))}, {"sttech", integer(2)}}},
      {Json("PPoruch", "tech1", ",\"n_abs\":\"41\""), "{\"rez\":\"ok\"}", "zadachp", 41,
       {{"dt_pol", time(At(15, 12, 34, 56))}}},
      {Json("RPoruch", "tech1", ",\"n_abs\":\"44\",\"rezpor\":\"fixed\""), "{\"rez\":\"ok\"}", "zadachp", 44,
       {{"rez", text("fixed")}, {"dt_rez", time(At(15, 12, 34, 56))}}},
      {Json("RPoruch", "tech1", ",\"n_abs\":\"41\",\"rezpor\":\"" + ten_mib + "\""), "{\"rez\":\"ok\"}", "zadachp",
       41, {{"rez", text(std::string(255, 'r'))}, {"dt_rez", time(At(15, 12, 34, 56))}}},
      // Another technician's record, unknown keys, keys that are not numbers:
      // ok, nothing posted.
      {Json("PZayavka", "tech1", ",\"n_abs\":\"12\""), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      {Json("RZayavka", "tech1", ",\"n_abs\":\"12\",\"rezzay\":\"x\""), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      {Json("PPoruch", "tech1", ",\"n_abs\":\"45\""), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      {Json("RPoruch", "tech2", ",\"n_abs\":\"41\",\"rezpor\":\"x\""), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      {Json("PZayavka", "tech1", ",\"n_abs\":\"99\""), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      {Json("PZayavka", "tech1"), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      {Json("PZayavka", "tech1", ",\"n_abs\":\"11x\""), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      {Json("PPoruch", "tech1", ",\"n_abs\":\"\""), "{\"rez\":\"ok\"}", std::nullopt, 0, {}},
      // A refused login: the empty reply.
      {Json("PZayavka", "tech1", ",\"n_abs\":\"11\"", "x"), "", std::nullopt, 0, {}},
      {Json("RPoruch", "nobody", ",\"n_abs\":\"41\""), "", std::nullopt, 0, {}},
  };
  // posted_ is cleared per case, so the count checked below belongs to this request alone.
  for (const Case& c : cases) {
    posted_.clear();
    EXPECT_EQ(Handle(c.request), c.reply) << c.request.substr(0, 200);
    if (!c.table) {
      EXPECT_TRUE(posted_.empty()) << c.request.substr(0, 200);
      continue;
    }
    // Each accepted edit posts exactly one image, never one per field.
    ASSERT_EQ(posted_.size(), 1u) << c.request.substr(0, 200);
    const Posted& p = posted_[0];
    EXPECT_EQ(p.command, kCommandEditRecord);
    EXPECT_EQ(p.image.table_name, *c.table);
    EXPECT_EQ(p.image.key, c.key);
    ASSERT_EQ(p.image.entries.size(), c.entries.size()) << c.request.substr(0, 200);
    // Entries are compared position by position, so their order in the image is part of what is
    // checked, such as "rez" before "sttech".
    for (size_t k = 0; k < c.entries.size(); ++k) {
      EXPECT_EQ(p.image.entries[k].first, c.entries[k].field);
      EXPECT_EQ(p.image.entries[k].second.integer, c.entries[k].value.integer) << c.entries[k].field;
      EXPECT_EQ(p.image.entries[k].second.text, c.entries[k].value.text) << c.entries[k].field;
      // Times are reals in days, so a tolerance of 1e-6 is about 0.09 seconds.
      EXPECT_NEAR(p.image.entries[k].second.number, c.entries[k].value.number, 1e-6) << c.entries[k].field;
    }
  }
  // The tables themselves change only when the station sends the records back.
  EXPECT_NE(Handle(Json("GetZayavki", "tech1")).find("\"n_abs\":\"11\",\r\n"), std::string::npos);
  // Request 11 still lists state 0 after PZayavka and RZayavka were posted on it, since posting
  // does not change the registry's copy.
  EXPECT_NE(Handle(Json("GetZayavki", "tech1")).find("\"sttech\":\"0\""), std::string::npos);
  RecursiveMutexLock lock(registry_.table_lock());
  // No known table is left in editing after the posts or the ignored edits.
  for (KnownTable t : {KnownTable::kZayavki, KnownTable::kZadachp}) EXPECT_FALSE(registry_.known(t)->Editing());
  // Neither a posted edit nor an ignored one writes a log line.
  EXPECT_TRUE(log_.empty());
}

TEST_F(TechTaskCommandsTest, AnEditThatCannotReachTheStationAnswersEmptyAndIsLogged) {
  // Each edit names a record of tech1 that would post an image if the link took it.
  const std::string edits[] = {
      Json("PZayavka", "tech1", ",\"n_abs\":\"11\""),
      Json("RZayavka", "tech1", ",\"n_abs\":\"11\",\"rezzay\":\"x\""),
      Json("PPoruch", "tech1", ",\"n_abs\":\"41\""),
      Json("RPoruch", "tech1", ",\"n_abs\":\"41\",\"rezpor\":\"x\""),
  };
  const struct {
    bool logged_in;
    bool queue_takes;
    const char* reason;
  } states[] = {{false, true, "not logged in"}, {true, false, "queue did not take"}};
  for (const auto& state : states) {
    logged_in_ = state.logged_in;
    queue_takes_ = state.queue_takes;
    for (const std::string& edit : edits) {
      log_.clear();
      posted_.clear();
      // Each failed edit answers with the empty text, posts nothing and writes exactly one log
      // line that names the reason.
      EXPECT_EQ(Handle(edit), "") << edit;
      EXPECT_TRUE(posted_.empty());
      ASSERT_EQ(log_.size(), 1u) << edit;
      EXPECT_NE(log_[0].find(state.reason), std::string::npos) << log_[0];
    }
    // Unknown keys still answer ok: there is nothing to lose.
    EXPECT_EQ(Handle(Json("PZayavka", "tech1", ",\"n_abs\":\"99\"")), "{\"rez\":\"ok\"}");
  }
  // Back again: the same edit goes through, the table is not left editing.
  logged_in_ = true;
  queue_takes_ = true;
  // With the link restored, the first edit posts again, so a failed edit leaves nothing in its
  // way.
  EXPECT_EQ(Handle(edits[0]), "{\"rez\":\"ok\"}");
  EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(TechTaskCommandsTest, EndOfMaintenanceAndInstructionReachTheLibraryForTheTechniciansOwnObjects) {
  // The password argument expected in each call is the uppercase hex MD5 of the ANSI-encoded
  // password given in SetStationAccess.
  const std::string md5 = Md5UpperHex(Ansi("пароль"));
  const struct Case {
    std::string request;
    std::vector<DoubleCall> calls;
  } cases[] = {
      // "0042" is 42; "instr" other than exactly "1" is "0"; "zamy" is ignored.
      {Json("EndObsl", "tech1", ",\"number\":\"0042\",\"zam\":\"" + Ansi("Всё исправно") +
                                    "\",\"zamy\":\"1\",\"instr\":\"yes\",\"instrtime\":\"15.03.2026 10:00\""),
       {{"D_SetObslEx", "result-empty", "10.1.2.3", "8201", md5, "42", "00:00:00", "tech1", "0", "0", "tech1",
         "Всё исправно", "tech1", "0", "15.03.2026 10:00"}}},
      {Json("EndObsl", "tech1", ",\"number\":\"43\",\"zam\":\"\",\"instr\":\"1\",\"instrtime\":\"\""),
       {{"D_SetObslEx", "result-empty", "10.1.2.3", "8201", md5, "43", "00:00:00", "tech1", "0", "0", "tech1", "",
         "tech1", "1", ""}}},
      {Json("EndInstr", "tech1", ",\"number\":\"44\""),
       {{"D_SetInstr", "result-empty", "10.1.2.3", "8201", md5, "44", "00:00:00", "tech1", "tech1"}}},
      {Json("EndInstr", "tech2", ",\"number\":\"43\""),
       {{"D_SetInstr", "result-empty", "10.1.2.3", "8201", md5, "43", "00:00:00", "tech2", "tech2"}}},
      // Not his: 43 is instructed by tech2, 44 only instructed by tech1, 45
      // has no "@#", 42 is maintained, not instructed, by tech1.
      {Json("EndObsl", "tech2", ",\"number\":\"43\""), {}},
      {Json("EndObsl", "tech1", ",\"number\":\"44\""), {}},
      {Json("EndObsl", "tech1", ",\"number\":\"45\""), {}},
      {Json("EndInstr", "tech1", ",\"number\":\"42\""), {}},
      {Json("EndInstr", "tech1", ",\"number\":\"43\""), {}},
      {Json("EndObsl", "tech1", ",\"number\":\"x42\""), {}},
      {Json("EndObsl", "tech1", ",\"number\":\"42\"", "bad"), {}},
  };
  // The calls file is removed before each case, so a refused case must read back as no calls at
  // all.
  for (const Case& c : cases) {
    std::filesystem::remove(calls_file());
    // EndObsl and EndInstr answer with the empty text whether or not the library was called.
    EXPECT_EQ(Handle(c.request), "") << c.request;
    EXPECT_EQ(ReadDoubleCalls(calls_file()), c.calls) << c.request;
  }
}

TEST_F(TechTaskCommandsTest, ACallThatDidNotHappenIsLogged) {
  const std::string end_obsl = Json("EndObsl", "tech1", ",\"number\":\"42\",\"instr\":\"1\"");
  const std::string end_instr = Json("EndInstr", "tech1", ",\"number\":\"44\"");
  const struct Case {
    std::string library;
    const char* mode;
    const char* line;  // empty: nothing logged
  } cases[] = {
      {MARVOSDK_DOUBLE_PATH, "ok", ""},
      {"/nonexistent/libmarvosdk.so", "ok", "did not reach the station: cannot load /nonexistent/libmarvosdk.so"},
      {MARVOSDK_WITHOUT_FUNCTIONS_PATH, "ok", "does not export D_Set"},
      {MARVOSDK_DOUBLE_PATH, "throw", "failed: station refused"},
      {MARVOSDK_DOUBLE_PATH, "fail", "answered 7"},
  };
  // Each case swaps the library path, and the double's mode decides how its function answers.
  for (const Case& c : cases) {
    endpoint_.SetStationAccess({.link_logged_in = [] { return true; },
                                .server_host = "h",
                                .remote_access_password = "",
                                .library_path = c.library});
    SetDoubleMode(calls_file(), c.mode);
    for (const std::string& request : {end_obsl, end_instr}) {
      log_.clear();
      EXPECT_EQ(Handle(request), "");
      // An empty expected line means the call went through and nothing is logged.
      if (*c.line == '\0') {
        // The streamed log_[0] is read only when the check fails, and the log is not empty then.
        EXPECT_TRUE(log_.empty()) << log_[0];
      } else {
        ASSERT_EQ(log_.size(), 1u) << c.library << " " << c.mode;
        EXPECT_NE(log_[0].find(c.line), std::string::npos) << log_[0];
      }
    }
  }
  // An empty PUD goes as the MD5 of the empty text.
  std::filesystem::remove(calls_file());
  SetDoubleMode(calls_file(), "ok");
  // An empty link_logged_in function still lets the call through; the empty remote access password
  // is then sent as the MD5 of the empty text.
  endpoint_.SetStationAccess({.link_logged_in = {}, .server_host = "h", .remote_access_password = "",
                              .library_path = MARVOSDK_DOUBLE_PATH});
  Handle(end_instr);
  const std::vector<DoubleCall> calls = ReadDoubleCalls(calls_file());
  ASSERT_EQ(calls.size(), 1u);
  // Index 4 of a recorded call is the password argument, after the function name, the mode, the
  // host and "8201".
  EXPECT_EQ(calls[0][4], "D41D8CD98F00B204E9800998ECF8427E");
  // Refusals of objects that are not his are logged too.
  log_.clear();
  // EndObsl on object 44 by tech1 is refused, as in the library cases, and the refusal is the one
  // line logged.
  Handle(Json("EndObsl", "tech1", ",\"number\":\"44\""));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("EndObsl of object 44 by tech1 not called"), std::string::npos);
}

}  // namespace
}  // namespace gate
