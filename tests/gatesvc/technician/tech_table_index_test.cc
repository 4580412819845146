/*
 * Checks that TechTableIndex answers every lookup exactly as the plain scans of tech_tables do,
 * throwing TechReadError where the scan throws. The lookups covered are a technician's objects,
 * the maintained object by number, a technician login, card records and record by key. LoadedTable
 * replays the way the link changes a table. The fixture tests check that each change shows on the
 * next query, that a different table object is indexed anew, and that an editing table is answered
 * without a build. builds_for_test counts the builds.
 */
#include "gatesvc/technician/tech_table_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gatesvc/technician/tech_tables.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// A table loaded from a station table, and changes applied to it the way the
// link applies them: the image, a view rebuild, FlagRefresh (which the index
// does not use).
struct LoadedTable {
  // Loads the whole image and then marks the table changed, so a freshly loaded table looks to the
  // index just like one the link has filled.
  explicit LoadedTable(const StationTable& t) : table(t.name()) {
    EXPECT_TRUE(LoadFullTable(table, FullTableImage(t)).ok());
    Changed();
  }
  // Applies an update image that carries only the listed fields of the given 0-based record.
  void Update(const StationTable& t, int32_t index, std::vector<int> fields) {
    EXPECT_TRUE(table.ApplyRecordImage(RecordUpdateImage(t, index, fields)).ok());
    Changed();
  }
  void Reload(const StationTable& t) {
    EXPECT_TRUE(LoadFullTable(table, FullTableImage(t)).ok());
    Changed();
  }
  // Runs after every change; the tests call it by hand after MarkDeleted, which acts on the table
  // directly.
  void Changed() {
    table.Refresh();
    table.SetFlagRefresh(true);
  }
  TGFBaseC table;
};

// Collects every login worth probing: the empty string, each text whole, and each text cut before
// its first "@#", which is the whole text again when it has none. For example, "tech1@#" adds both
// "tech1@#" and "tech1".
std::set<std::string> TextsOf(const StationTable& t, int field) {
  std::set<std::string> out{""};
  for (int32_t i = 0; i < t.record_count(); ++i) {
    const std::string& text = t.Text(field, i);
    out.insert(text);
    out.insert(text.substr(0, text.find("@#")));
  }
  return out;
}

// Every answer of the index equals the scan's, over the demo station (objects
// under maintenance and instruction, a field 42 without "@#", a deleted
// object, customers and technicians).
TEST(TechTableIndexTest, AnswersAsTheScanDoesOverTheDemoStation) {
  // The lock is held across all the queries below, and the index is given that same lock.
  const Station station = BuildDemoStation(EncodeDateTime({2026, 3, 15, 12, 0, 0, 0}));
  const StationTable& objects_data = *station.Find("object");
  const StationTable& lkuser_data = *station.Find("lkuser");
  LoadedTable objects(objects_data);
  LoadedTable lkuser(lkuser_data);
  RecursiveMutex table_lock;
  RecursiveMutexLock lock(&table_lock);
  TechTableIndex index(&table_lock);

  // Logins come from both the maintenance and the instruction texts, so objects that are only
  // under instruction are probed as well.
  std::set<std::string> logins = TextsOf(objects_data, object_field::kMaintenance);
  const std::set<std::string> instructed = TextsOf(objects_data, object_field::kInstruction);
  logins.insert(instructed.begin(), instructed.end());
  for (const std::string& login : logins) {
    EXPECT_EQ(index.ObjectRecordsOf(&objects.table, login), ObjectRecordsOfTechnician(&objects.table, login))
        << login;
  }
  for (int32_t i = 0; i < objects_data.record_count(); ++i) {
    const int32_t number = static_cast<int32_t>(objects_data.Integer(object_field::kNumber, i));
    // number + 1 also probes a number that may be absent, next to each present one.
    for (int32_t n : {number, number + 1}) {
      EXPECT_EQ(index.MaintainedObjectRecord(&objects.table, n), FindMaintainedObjectRecord(&objects.table, n)) << n;
    }
  }
  for (int32_t i = 0; i < lkuser_data.record_count(); ++i) {
    const std::string& login = lkuser_data.Text(lkuser_field::kLogin, i);
    const std::string& password = lkuser_data.Text(lkuser_field::kPassword, i);
    // Each login is tried with its right password, a wrong one and an empty one.
    for (const auto& [u, p] : {std::pair(login, password), std::pair(login, password + "x"), std::pair(login, std::string())}) {
      EXPECT_EQ(index.IsTechnician(&lkuser.table, u, p), FindTechnicianAccount(&lkuser.table, u, p)) << u;
    }
  }
  const StationTable& obslrt_data = *station.Find("obslrt");
  LoadedTable obslrt(obslrt_data);
  // Keys run from 0 to one past the object count, so keys with no card records are compared as
  // well.
  for (int32_t key = 0; key <= objects_data.record_count() + 1; ++key) {
    EXPECT_EQ(index.CardRecordsOf(&obslrt.table, key), CardRecordsOfObject(&obslrt.table, key)) << key;
  }
  EXPECT_FALSE(index.CardRecordsOf(&obslrt.table, 1).empty());
  EXPECT_TRUE(index.IsTechnician(&lkuser.table, "ivanov", "1234"));
  EXPECT_FALSE(index.IsTechnician(&lkuser.table, "ivanov", "12345"));
  EXPECT_TRUE(index.ObjectRecordsOf(&objects.table, "kozlov").empty());
  // One build per table for all of the above.
  EXPECT_EQ(index.builds_for_test(), 3);
}

// Two objects are set up, 10500 kept by tech1 and 10501 kept by tech2, plus one lkuser account
// tech1 with password pw. Later changes are made on the StationTable first and then passed on
// through Update or Reload.
class TechTableIndexChangeTest : public ::testing::Test {
 protected:
  TechTableIndexChangeTest() : objects_data_(MakeStationTable("object")), lkuser_data_(MakeStationTable("lkuser")) {
    AddObject(10500, 0x20, "tech1@#");
    AddObject(10501, 0x20, "tech2@#");
    lkuser_data_.AppendRecord();
    lkuser_data_.SetInteger(common_field::kKey, 0, 1);
    lkuser_data_.SetText(lkuser_field::kLogin, 0, "tech1");
    lkuser_data_.SetText(lkuser_field::kPassword, 0, "pw");
    lkuser_data_.SetInteger(lkuser_field::kKind, 0, 1);
    objects_ = std::make_unique<LoadedTable>(objects_data_);
    lkuser_ = std::make_unique<LoadedTable>(lkuser_data_);
  }

  // Appends a record whose key is its 1-based position, with the number, a four-byte state blob
  // starting with b0, and the maintenance text. A first state byte of 0x20 marks the object as
  // maintained in these tests, and 0 ends it.
  void AddObject(int32_t number, uint8_t b0, std::string_view maintenance) {
    const int32_t i = objects_data_.AppendRecord();
    objects_data_.SetInteger(common_field::kKey, i, i + 1);
    objects_data_.SetInteger(object_field::kNumber, i, number);
    const uint8_t flags[4] = {b0, 0, 0, 0};
    objects_data_.SetBlob(object_field::kStateFlags, i, flags);
    objects_data_.SetText(object_field::kMaintenance, i, maintenance);
  }

  StationTable objects_data_;
  StationTable lkuser_data_;
  std::unique_ptr<LoadedTable> objects_;
  std::unique_ptr<LoadedTable> lkuser_;
  RecursiveMutex table_lock_;
  TechTableIndex index_{&table_lock_};
};

// Record numbers are 1-based and equal the keys here: object 10500 is record 1 and 10501 is record
// 2.
TEST_F(TechTableIndexChangeTest, ChangesAppliedByTheLinkAreSeenAtOnce) {
  TGFBaseC* objects = &objects_->table;
  EXPECT_EQ(index_.ObjectRecordsOf(objects, "tech1"), std::vector<int32_t>{1});
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10501), 2);

  // Maintenance of 10501 passes to tech1.
  objects_data_.SetText(object_field::kMaintenance, 1, "tech1@#");
  objects_->Update(objects_data_, 1, {object_field::kMaintenance});
  // Handing 10501 to tech1 moves record 2 out of tech2's list and into tech1's, in record order.
  EXPECT_EQ(index_.ObjectRecordsOf(objects, "tech1"), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(index_.ObjectRecordsOf(objects, "tech2").empty());

  // Maintenance of 10500 ends.
  const uint8_t ended[4] = {0, 0, 0, 0};
  objects_data_.SetBlob(object_field::kStateFlags, 0, ended);
  // With its state byte cleared, record 1 leaves tech1's list and 10500 is no longer found as
  // maintained.
  objects_->Update(objects_data_, 0, {object_field::kStateFlags});
  EXPECT_EQ(index_.ObjectRecordsOf(objects, "tech1"), std::vector<int32_t>{2});
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10500), std::nullopt);

  // A new object, then a full reload.
  AddObject(10502, 0x20, "tech1@#");
  // An update image for the appended record, with no fields listed, is enough for the index to
  // find 10502 as record 3.
  objects_->Update(objects_data_, 2, {});
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10502), 3);
  objects_data_.SetInteger(object_field::kNumber, 2, 10503);
  // After the full reload the old number 10502 is gone, and 10503 is found in the same record.
  objects_->Reload(objects_data_);
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10502), std::nullopt);
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10503), 3);

  // A deletion mark.
  objects_->table.MarkDeleted(3);
  objects_->Changed();
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10503), std::nullopt);

  // A password change.
  EXPECT_TRUE(index_.IsTechnician(&lkuser_->table, "tech1", "pw"));
  lkuser_data_.SetText(lkuser_field::kPassword, 0, "new");
  // After the password update only the new password is accepted.
  lkuser_->Update(lkuser_data_, 0, {lkuser_field::kPassword});
  EXPECT_FALSE(index_.IsTechnician(&lkuser_->table, "tech1", "pw"));
  EXPECT_TRUE(index_.IsTechnician(&lkuser_->table, "tech1", "new"));
}

// The index watches the table's change count, not FlagRefresh: a change is
// seen when another reader cleared the flag before the index looked, and
// when it came while the table was being edited (the flag cannot be set
// then). The index itself leaves the flag alone.
TEST_F(TechTableIndexChangeTest, ChangesAreSeenWhateverBecomesOfFlagRefresh) {
  TGFBaseC* objects = &objects_->table;
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10500), 1);
  EXPECT_TRUE(objects->FlagRefresh());

  // Another reader clearing the flag after the change must not hide the change from the index.
  objects_data_.SetInteger(object_field::kNumber, 0, 10600);
  objects_->Update(objects_data_, 0, {object_field::kNumber});
  objects->SetFlagRefresh(false);
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10500), std::nullopt);
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10600), 1);

  // While record 2 is being edited the update cannot set the flag, yet after Cancel the index
  // still sees 10600 turn into 10700.
  objects->SetRecordIndex(2);
  objects->Edit();
  objects_data_.SetInteger(object_field::kNumber, 0, 10700);
  objects_->Update(objects_data_, 0, {object_field::kNumber});
  EXPECT_FALSE(objects->FlagRefresh());
  objects->Cancel();
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10600), std::nullopt);
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10700), 1);

  // A flag that is set stays set after the index has answered.
  objects->SetFlagRefresh(true);
  EXPECT_EQ(index_.ObjectRecordsOf(objects, "tech2"), std::vector<int32_t>{2});
  EXPECT_TRUE(objects->FlagRefresh());
}

// The first table object's build must not serve a second object; the second one, holding 20500 and
// with its flag clear, is indexed on its own, so 10500 is not found there.
TEST_F(TechTableIndexChangeTest, AnotherTableObjectIsIndexedAfresh) {
  EXPECT_EQ(index_.MaintainedObjectRecord(&objects_->table, 10500), 1);
  // A table of the same contents but another history: not flagged.
  objects_data_.SetInteger(object_field::kNumber, 0, 20500);
  LoadedTable other(objects_data_);
  other.table.SetFlagRefresh(false);
  EXPECT_EQ(index_.MaintainedObjectRecord(&other.table, 10500), std::nullopt);
  EXPECT_EQ(index_.MaintainedObjectRecord(&other.table, 20500), 1);
}

// While the table is in edit mode the answers still match, and builds_for_test does not grow.
TEST_F(TechTableIndexChangeTest, AnEditingTableIsScanned) {
  TGFBaseC* objects = &objects_->table;
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10500), 1);
  const int builds = index_.builds_for_test();
  objects->SetRecordIndex(1);
  objects->Edit();
  EXPECT_EQ(index_.MaintainedObjectRecord(objects, 10500), 1);
  EXPECT_EQ(index_.ObjectRecordsOf(objects, "tech2"), std::vector<int32_t>{2});
  EXPECT_EQ(index_.builds_for_test(), builds);
  objects->Cancel();
}

// Where the scan meets a number it cannot read, the index fails as well.
TEST(TechTableIndexReadErrorTest, UnreadableNumbersFailWhereTheScanFails) {
  std::vector<StationField> fields = StationFieldsOf("object");
  // Fields are numbered from 1, hence kNumber - 1. A heap-text number lets a record hold "x",
  // which cannot be read as a number.
  fields[object_field::kNumber - 1].type = 24;  // heap text
  StationTable data("object", fields);
  const uint8_t maintained[4] = {0x20, 0, 0, 0};
  const char* numbers[] = {"100", "x", "300", "100"};
  for (int32_t i = 0; i < 4; ++i) {
    data.AppendRecord();
    data.SetInteger(common_field::kKey, i, i + 1);
    data.SetText(object_field::kNumber, i, numbers[i]);
    data.SetBlob(object_field::kStateFlags, i, maintained);
  }
  LoadedTable objects(data);
  RecursiveMutex table_lock;
  RecursiveMutexLock lock(&table_lock);
  TechTableIndex index(&table_lock);
  // 100 is found in record 1 before the scan reaches "x" in record 2. 300 and 999 can only be
  // found past "x", so both throw, and the duplicate 100 in record 4 is never reached.
  EXPECT_EQ(index.MaintainedObjectRecord(&objects.table, 100), 1);
  EXPECT_THROW(index.MaintainedObjectRecord(&objects.table, 300), TechReadError);
  EXPECT_THROW(index.MaintainedObjectRecord(&objects.table, 999), TechReadError);
  EXPECT_EQ(FindMaintainedObjectRecord(&objects.table, 100), 1);
  EXPECT_THROW(FindMaintainedObjectRecord(&objects.table, 300), TechReadError);
}

// The first record of each key, however the keys are spread: a run with
// gaps and repeats, keys far apart (the ends of the range among them), and
// a key that cannot be read.
TEST(TechTableIndexKeyTest, RecordByKeyAnswersAsTheScanDoes) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const std::vector<std::vector<const char*>> key_sets = {
      {"5", "6", "7", "6", "9", "5"},
      {"1", "1000000", "-5", "2147483647", "-2147483648", "1000000"},
      {"3", "4", "x", "2", "4"},
      {},
  };
  for (const std::vector<const char*>& keys : key_sets) {
    // A heap-text key field lets "x" be stored; for the probes, std::atoi reads it as 0.
    std::vector<StationField> fields = StationFieldsOf("zadachpo");
    fields[common_field::kKey - 1].type = 24;  // heap text, so that a key can be unreadable
    StationTable data("zadachpo", fields);
    // Probes are 0, both ends of the int32 range and the values next to them, plus each key and
    // its neighbours. A neighbour that would overflow is skipped, such as kMax + 1 for
    // "2147483647". The empty key set checks a table with no records.
    std::vector<int32_t> probes = {0, kMin, kMax, kMin + 1, kMax - 1};
    for (const char* key : keys) {
      data.SetText(common_field::kKey, data.AppendRecord(), key);
      const int32_t k = std::atoi(key);
      for (int32_t d : {-1, 0, 1}) {
        if ((d < 0 && k > kMin) || (d > 0 && k < kMax) || d == 0) probes.push_back(k + d);
      }
    }
    LoadedTable parts(data);
    RecursiveMutex table_lock;
    RecursiveMutexLock lock(&table_lock);
    TechTableIndex index(&table_lock);
    for (const int32_t key : probes) {
      // Where the scan throws, the index must throw too; otherwise it must return the same record,
      // or none.
      std::optional<KeyedRecord> scanned;
      bool scan_failed = false;
      try {
        scanned = FindRecordByKey(&parts.table, key);
      } catch (const TechReadError&) {
        scan_failed = true;
      }
      if (scan_failed) {
        EXPECT_THROW(index.RecordByKey(TechTableIndex::TaskTable::kTaskParts, &parts.table, key), TechReadError)
            << key;
      } else {
        EXPECT_EQ(index.RecordByKey(TechTableIndex::TaskTable::kTaskParts, &parts.table, key), scanned) << key;
      }
    }
  }
}

}  // namespace
}  // namespace gate
