/*
 * Tests the demo station built for one fixed moment, reading its tables the way the service's
 * lists do. A suite fixture builds the station once, and every test reads it through helpers.
 * These give a table by name, its view of records without the deleted bit, an object's record by
 * number, and a technician's objects by the object-list rule. The tests check table order and
 * sizes, accounts and links, maintenance cards and times, device settings, event classes, requests
 * and assignments, and text encoding and slot sizes. They also check that building again at the
 * same moment gives the same station.
 */
#include "tools/station_data/demo_station.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "tests/tools/station_data/station_compare.h"
#include "tools/station_data/station_schema.h"

namespace gate {
namespace {

namespace of = object_field;

// 15.03.2026 14:30: maintenance of the demo started earlier that day.
constexpr DateTime kNow = 46096.0 + 14.5 / 24;

class DemoStationTest : public ::testing::Test {
 protected:
  // Built once per suite at the fixed moment, so every test reads the same station and its times
  // are reproducible.
  static void SetUpTestSuite() { station_ = new Station(BuildDemoStation(kNow)); }
  static void TearDownTestSuite() {
    delete station_;
    station_ = nullptr;
  }

  // A missing table is reported as a failure naming it.
  static const StationTable& T(std::string_view name) {
    const StationTable* t = station_->Find(name);
    EXPECT_NE(t, nullptr) << name;
    return *t;
  }
  // The view of a table: records whose "p_d" bit 0 is clear.
  static std::vector<int32_t> View(const StationTable& t) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < t.record_count(); ++i) {
      // The deleted bit lives in the common flags field that every table has.
      if ((t.Integer(common_field::kFlags, i) & common_field::kDeletedBit) == 0) out.push_back(i);
    }
    return out;
  }
  // Record index of the first live object with this number, or -1; a deleted object also gives -1,
  // as 10099 shows below.
  static int32_t ObjectIndexByNumber(int32_t number) {
    const StationTable& o = T("object");
    for (int32_t i : View(o)) {
      if (o.Integer(of::kNumber, i) == number) return i;
    }
    return -1;
  }

  // The objects a technician lists, by the rule of the object list: under
  // maintenance with field 42 cut before "@#" equal to the login, or under
  // instruction with field 160 equal to it.
  static std::set<int32_t> TechnicianObjects(const std::string& login) {
    const StationTable& o = T("object");
    std::set<int32_t> numbers;
    for (int32_t i : View(o)) {
      const ByteSpan flags = o.Blob(of::kStateFlags, i);
      const std::string& m = o.Text(of::kMaintenance, i);
      const size_t at = m.find("@#");
      // A maintenance text without "@#" yields an empty login that matches no technician; object
      // 10040, whose text is just "kozlov", is listed by nobody.
      const std::string who = at == std::string::npos ? std::string() : m.substr(0, at);
      if (((flags[0] & 0x20) != 0 && who == login) ||
          ((flags[1] & 0x02) != 0 && o.Text(of::kInstruction, i) == login)) {
        numbers.insert(static_cast<int32_t>(o.Integer(of::kNumber, i)));
      }
    }
    return numbers;
  }

  static Station* station_;
};

Station* DemoStationTest::station_ = nullptr;

TEST_F(DemoStationTest, HasTheNineTablesInOrder) {
  // The tables follow StationTableNames in order, none is empty, and the object table holds
  // kDemoObjectCount records.
  ASSERT_EQ(station_->tables.size(), StationTableNames().size());
  for (size_t i = 0; i < station_->tables.size(); ++i) {
    EXPECT_EQ(station_->tables[i].name(), StationTableNames()[i]);
    EXPECT_GT(station_->tables[i].record_count(), 0) << StationTableNames()[i];
  }
  EXPECT_EQ(T("object").record_count(), kDemoObjectCount);
}

TEST_F(DemoStationTest, TechniciansLogInWithTheDocumentedPasswords) {
  const StationTable& u = T("lkuser");
  for (const TechnicianAccount& tech : DemoTechnicians()) {
    // Exactly one live account must match the login, password, technician kind and phone together.
    int matches = 0;
    for (int32_t i : View(u)) {
      if (u.Text(lkuser_field::kLogin, i) == tech.login &&
          u.Text(lkuser_field::kPassword, i) == tech.password &&
          u.Integer(lkuser_field::kKind, i) == lkuser_field::kTechnician &&
          u.Integer(lkuser_field::kPhone, i) == tech.phone) {
        ++matches;
      }
    }
    EXPECT_EQ(matches, 1) << tech.login;
  }
  // The first technician's login and password are pinned.
  EXPECT_EQ(DemoTechnicians()[0].login, "ivanov");
  EXPECT_EQ(DemoTechnicians()[0].password, "1234");
}

TEST_F(DemoStationTest, TechniciansHaveTheDocumentedObjects) {
  // 10021 is listed by both ivanov and petrov; kozlov's set is empty because his only maintenance
  // text lacks "@#".
  const std::map<std::string, std::set<int32_t>> expected = {
      {"ivanov", {10001, 10002, 10003, 10005, 10008, 10013, 10021}},
      {"petrov", {10021, 10034, 10055, 11034, 10089}},
      {"sidorova", {10003, 10144, 10233}},
      {"kozlov", {}},
  };
  for (const auto& [login, numbers] : expected) {
    EXPECT_EQ(TechnicianObjects(login), numbers) << login;
  }
  // 10040 is flagged under maintenance, but its field 42 has no "@#".
  const int32_t i = ObjectIndexByNumber(10040);
  ASSERT_GE(i, 0);
  EXPECT_NE(T("object").Blob(of::kStateFlags, i)[0] & 0x20, 0);
  EXPECT_EQ(T("object").Text(of::kMaintenance, i), "kozlov");
  // 10099 is under ivanov's maintenance but deleted: not in the view.
  EXPECT_EQ(ObjectIndexByNumber(10099), -1);
}

TEST_F(DemoStationTest, MaintenanceStartedBeforeNow) {
  const StationTable& o = T("object");
  // Objects ivanov lists only by instruction are skipped. The start date field equals the start
  // time field and is no later than kNow; all starts fall on kNow's date except 10008's.
  for (int32_t number : TechnicianObjects("ivanov")) {
    const int32_t i = ObjectIndexByNumber(number);
    const ByteSpan flags = o.Blob(of::kStateFlags, i);
    if ((flags[0] & 0x20) == 0) continue;
    const DateTime start = o.Real(o.FieldNumber("bobsl"), i);
    const DateTime start_time = o.Real(o.FieldNumber("bobslt"), i);
    EXPECT_LE(start, kNow) << number;
    EXPECT_EQ(start, start_time) << number;
    if (number == 10008) {
      EXPECT_LT(start, DateOf(kNow)) << "10008 started yesterday";
    } else {
      EXPECT_GE(start, DateOf(kNow)) << number;
    }
  }
}

TEST_F(DemoStationTest, RadioDeviceSettingsNameEightRepeaters) {
  const StationTable& o = T("object");
  const int32_t i = ObjectIndexByNumber(10001);
  ASSERT_GE(i, 0);
  EXPECT_EQ(o.Integer(of::kDeviceKind, i), of::kRadioDeviceKind);
  const ByteSpan b = o.Blob(of::kDeviceSettings, i);
  // The settings blob is 128 bytes. Byte 59 is at least 10, and eight byte pairs follow it: pair k
  // sits at bytes 58+2k and 59+2k, so 60 and 61 up to 74 and 75.
  ASSERT_EQ(b.size(), 128u);
  EXPECT_GE(b[59], 10);
  for (int k = 1; k <= 8; ++k) {
    const int hi = b[58 + 2 * k];
    const int lo = b[59 + 2 * k];
    // The low three bits of the high byte give bits 8 to 10 of the number. For example, hi 0x0B
    // and lo 0x05 give (0xB00 & 0x7FF) | 5 = 0x305, that is 773, and hi >> 3 is 1.
    const int number = ((hi * 256) & 0x7FF) | lo;
    EXPECT_GE(number, 1);
    EXPECT_LE(number, 1023);
    EXPECT_LE(hi >> 3, 31);
  }
  // 11034: the same device kind, 1034 above its ten-thousand.
  const int32_t far = ObjectIndexByNumber(11034);
  ASSERT_GE(far, 0);
  EXPECT_EQ(o.Integer(of::kDeviceKind, far), of::kRadioDeviceKind);
  // A neighbouring object of another device kind, 12, shows the radio kind is not universal.
  EXPECT_EQ(o.Integer(of::kDeviceKind, ObjectIndexByNumber(10002)), 12);
}

TEST_F(DemoStationTest, CabinetCustomersSeeTheirObjects) {
  const StationTable& u = T("lkuser");
  const StationTable& links = T("lkuo");
  const StationTable& o = T("object");
  int32_t user_key = 0;
  // The customer is found by phone; user_key stays 0 when no live account has it.
  for (int32_t i : View(u)) {
    if (u.Integer(lkuser_field::kPhone, i) == 70000000001LL) {
      user_key = u.Key(i);
      EXPECT_EQ(u.Integer(lkuser_field::kKind, i), lkuser_field::kCustomer);
      EXPECT_EQ(u.Text(lkuser_field::kLogin, i), "smirnova");
      EXPECT_EQ(u.Text(lkuser_field::kPassword, i), "4321");
      break;
    }
  }
  ASSERT_NE(user_key, 0);
  std::vector<int32_t> numbers;
  std::vector<int64_t> states;
  // Links are read in record order, so numbers and states follow the lkuo table; states[1] and
  // states[2] belong to 10005 and 10006.
  for (int32_t l : View(links)) {
    if (links.Integer(lkuo_field::kUser, l) != user_key) continue;
    const int32_t i = o.FindKey(static_cast<int32_t>(links.Integer(lkuo_field::kObject, l)));
    ASSERT_GE(i, 0);
    numbers.push_back(static_cast<int32_t>(o.Integer(of::kNumber, i)));
    states.push_back(o.Integer(of::kGuardState, i));
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{10004, 10005, 10006}));
  EXPECT_EQ(states[1], 1);  // alarm
  EXPECT_EQ(states[2], 2);  // a state without a text

  // Every link names an existing account and object; phones are distinct.
  std::set<int64_t> phones;
  // Phone uniqueness and link targets are checked over all records, deleted ones included.
  for (int32_t i = 0; i < u.record_count(); ++i) {
    EXPECT_TRUE(phones.insert(u.Integer(lkuser_field::kPhone, i)).second);
  }
  for (int32_t l = 0; l < links.record_count(); ++l) {
    EXPECT_GE(u.FindKey(static_cast<int32_t>(links.Integer(lkuo_field::kUser, l))), 0);
    EXPECT_GE(o.FindKey(static_cast<int32_t>(links.Integer(lkuo_field::kObject, l))), 0);
  }
  EXPECT_GT(u.record_count(), 100);
}

TEST_F(DemoStationTest, MaintenanceCardsBelongToObjects) {
  const StationTable& c = T("obslrt");
  const StationTable& o = T("object");
  std::set<int64_t> with_card;
  // Every card's object must exist; zone kinds 0 and 3 also need a zone and suffix text.
  for (int32_t i = 0; i < c.record_count(); ++i) {
    const int64_t object_key = c.Integer(c.FieldNumber("object"), i);
    ASSERT_GE(o.FindKey(static_cast<int32_t>(object_key)), 0);
    with_card.insert(object_key);
    const int64_t kind = c.Integer(obslrt_field::kZoneKind, i);
    EXPECT_LE(kind, 3);
    if (kind == 0 || kind == 3) {
      EXPECT_FALSE(c.Text(obslrt_field::kZone, i).empty());
      EXPECT_FALSE(c.Text(obslrt_field::kZoneSuffix, i).empty());
    }
    EXPECT_FALSE(c.Text(obslrt_field::kDescription, i).empty());
    EXPECT_LE(c.Integer(obslrt_field::kTestMarks, i), 3);
  }
  // The distinct objects with cards number as many as the object records, so each object carries a
  // card.
  EXPECT_EQ(static_cast<int32_t>(with_card.size()), kDemoObjectCount);
}

TEST_F(DemoStationTest, EventClassesHaveDistinctCodesAndWindowsColours) {
  const StationTable& e = T("evclass");
  std::set<int64_t> codes;
  // Codes must be distinct and within 0 to 65535. Colours may use only the low 24 bits, so
  // 0x00FFFFFF passes and 0x01000000 fails.
  for (int32_t i = 0; i < e.record_count(); ++i) {
    const int64_t code = e.Integer(evclass_field::kCode, i);
    EXPECT_TRUE(codes.insert(code).second);
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 65535);
    EXPECT_FALSE(e.Text(evclass_field::kName, i).empty());
    EXPECT_GT(e.Integer(evclass_field::kDeviceCode, i), 0);
    EXPECT_EQ(e.Integer(evclass_field::kTextColour, i) & ~0x00FFFFFFLL, 0);
    EXPECT_EQ(e.Integer(evclass_field::kBackColour, i) & ~0x00FFFFFFLL, 0);
  }
  EXPECT_TRUE(codes.count(1));
  const int32_t alarm = e.FindKey(1);
  EXPECT_EQ(e.Text(evclass_field::kName, alarm), Ansi("Тревога"));
  EXPECT_EQ(e.Integer(evclass_field::kBackColour, alarm), 0x000000FF);  // red
}

TEST_F(DemoStationTest, RequestsAndAssignmentsOfTechnicians) {
  const StationTable& z = T("zayavki");
  std::map<std::string, std::vector<int64_t>> states;
  // States are gathered per technician in view order; any state with bit 2 set must carry a result
  // text.
  for (int32_t i : View(z)) {
    states[z.Text(zayavki_field::kTechnician, i)].push_back(z.Integer(zayavki_field::kTechState, i));
    if ((z.Integer(zayavki_field::kTechState, i) & 2) != 0) {
      EXPECT_FALSE(z.Text(zayavki_field::kResult, i).empty());
    }
  }
  // ivanov's requests are in view order with states 0, 1 and 3; only the last has bit 2 and so a
  // result.
  EXPECT_EQ(states["ivanov"], (std::vector<int64_t>{0, 1, 3}));
  EXPECT_EQ(states["petrov"].size(), 2u);
  EXPECT_EQ(states["sidorova"].size(), 1u);
  EXPECT_EQ(states["kozlov"].size(), 2u);

  // The assignment list follows zadachp field 7 to "zadachpo", its field 7
  // to "zadach"; an assignment with a broken link is left out.
  const StationTable& p = T("zadachp");
  const StationTable& po = T("zadachpo");
  const StationTable& task = T("zadach");
  std::map<std::string, int> listed, given;
  for (int32_t i : View(p)) {
    const std::string login = p.Text(zadachp_field::kTechnician, i);
    ++given[login];
    // Each step of the chain, from the part's key to the task's key, may fail; such an assignment
    // is counted as given but not listed.
    const int32_t part = po.FindKey(static_cast<int32_t>(p.Integer(zadachp_field::kPart, i)));
    if (part < 0) continue;
    const int32_t t = task.FindKey(static_cast<int32_t>(po.Integer(zadachpo_field::kTask, part)));
    if (t < 0) continue;
    ++listed[login];
    EXPECT_FALSE(task.Text(zadach_field::kObjectNumber, t).empty());
    EXPECT_FALSE(task.Text(zadach_field::kAddressHead, t).empty());
    EXPECT_GT(p.Real(zadachp_field::kGivenTime, i), 0);
  }
  EXPECT_EQ(listed, (std::map<std::string, int>{
                        {"ivanov", 3}, {"petrov", 2}, {"sidorova", 1}, {"kozlov", 1}}));
  // kozlov was given two assignments but only one is listed, so one of his links is broken.
  EXPECT_EQ(given["kozlov"], 2);
}

// Every text is Windows-1251 that fits its slot, so no writer has to cut it.
TEST_F(DemoStationTest, TextsAreWindows1251AndFitTheirSlots) {
  // Each text must be shorter than its slot: a kText field's size, 256 for other single texts, and
  // the subsize for list items and dictionary entries.
  bool saw_cyrillic = false;
  for (const StationTable& t : station_->tables) {
    for (int f = 1; f <= t.field_count(); ++f) {
      const StationField& d = t.field(f);
      const ValueKind kind = ValueKindOf(d.type);
      auto check = [&](const std::string& s, size_t slot) {
        EXPECT_LT(s.size(), slot) << t.name() << "." << d.name << ": " << Cp1251ToUtf8(s);
        EXPECT_EQ(s.find('?'), std::string::npos) << t.name() << "." << d.name;
        // In Windows-1251, bytes 0xC0 to 0xFF are Cyrillic letters, so any such byte proves
        // Cyrillic text is present.
        for (unsigned char ch : s) saw_cyrillic |= ch >= 0xC0;
      };
      for (int32_t i = 0; i < t.record_count(); ++i) {
        if (kind == ValueKind::Text) {
          check(t.Text(f, i), d.type == field_type::kText ? static_cast<size_t>(d.size) : 256);
        } else if (kind == ValueKind::TextList) {
          for (const std::string& s : t.TextList(f, i)) check(s, d.subsize);
        }
      }
      // A dictionary belongs to the field rather than to a record, so its entries are checked once
      // per field.
      if (kind == ValueKind::Dictionary) {
        for (const DictionaryEntry& e : t.Dictionary(f)) check(e.text, d.subsize);
      }
    }
  }
  EXPECT_TRUE(saw_cyrillic);
}

TEST_F(DemoStationTest, SameTimeGivesTheSameStation) {
  // Building again at the same moment must reproduce the station exactly.
  EXPECT_TRUE(SameStation(*station_, BuildDemoStation(kNow)));
}

}  // namespace
}  // namespace gate
