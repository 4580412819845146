// The replication handlers and the table registry, fed with images written
// by the station's writers: table creation and positions, full loads,
// record updates, deletion marks, the ready flag, acknowledgements, DropAll
// and the event class map.

#include "gatesvc/link/replication.h"

#include <gtest/gtest.h>

#include "gatesvc/link/link_thread.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/cp1251.h"
#include "tables/station_images.h"
#include "tables/table.h"
#include "tests/gatesvc/link/link_test_support.h"
#include "tools/station_data/station_table.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// Keys are 100 + i, names "rec<i>" and sizes i * 10. So record index 1 has key 101 and name
// "rec1".
StationTable SmallTable(std::string_view name, int records) {
  StationTable t(std::string(name), {{1, "n_abs", 1, 4, 0},
                                     {2, "p_d", 3, 1, 0},
                                     {3, "name", 2, 21, 0},
                                     {4, "size", 1, 4, 0}});
  for (int i = 0; i < records; ++i) {
    const int32_t at = t.AppendRecord();
    t.SetInteger(1, at, 100 + i);
    t.SetText(3, at, "rec" + std::to_string(i));
    t.SetInteger(4, at, i * 10);
  }
  return t;
}

// "evclass": code in field 1, device code in field 8.
StationTable EventClasses(const std::vector<std::pair<int32_t, int32_t>>& codes) {
  std::vector<StationField> fields = {{1, "n_abs", 1, 4, 0}, {2, "p_d", 3, 1, 0}};
  // Fields 3 to 7 only fill the gap so that field 8 exists.
  for (int n = 3; n <= 8; ++n) fields.push_back({n, "f" + std::to_string(n), 1, 4, 0});
  StationTable t("evclass", fields);
  for (const auto& [code, device] : codes) {
    const int32_t at = t.AppendRecord();
    t.SetInteger(1, at, code);
    t.SetInteger(8, at, device);
  }
  return t;
}

class ReplicationTest : public ::testing::Test {
 protected:
  // The link is never started and has no hooks, so handlers run on the test thread with no
  // connection. The fixed log clock makes log lines predictable.
  ReplicationTest() {
    LinkOptions o;
    o.log_path = folder_.path() / "data.log";
    o.log_clock = [] { return EncodeDateTime({2008, 3, 15, 9, 5, 7, 0}); };
    link_ = std::make_unique<cl>(LinkHooks{}, o);
    replication_ = std::make_unique<Replication>(&registry_, link_.get());
  }

  // Writes the whole table as a full image and returns the handler's result.
  bool Load(const StationTable& t) { return replication_->OnFullTable(FullTableImage(t)); }

  // Texts of field `n` in view order.
  std::vector<std::string> Texts(std::string_view table, int n) {
    RecursiveMutexLock lock(registry_.table_lock());
    std::vector<std::string> out;
    TGFBaseC* t = registry_.Find(table);
    if (t == nullptr) return out;
    for (int32_t p = 1; p <= t->Count(); ++p) out.push_back(t->FieldByNumberAt(n, p)->AsString());
    return out;
  }

  // Reads the link's log file as written so far.
  std::string Log() { return ReadFile(folder_.path() / "data.log"); }

  TempFolder folder_;
  TableRegistry registry_;
  std::unique_ptr<cl> link_;
  std::unique_ptr<Replication> replication_;
};

TEST(TableNameTest, Identifiers) {
  struct Case {
    const char* name;
    bool ok;
  };
  // As these cases expect: names of up to 8 characters ("zadachpo" passes, the 9-character one
  // fails), starting with a letter or underscore, made of letters, digits and underscores only;
  // non-ASCII bytes fail.
  const Case cases[] = {{"object", true},   {"_x1", true},       {"zadachpo", true},
                        {"", false},        {"9abc", false},     {"abcdefghi", false},
                        {"a-b", false},     {"a b", false},      {"\xEE\xE1", false}};
  for (const Case& c : cases) EXPECT_EQ(IsTableName(c.name), c.ok) << c.name;
}

TEST_F(ReplicationTest, TableListCreatesTablesInOrderAndStopsAtABadName) {
  // The repeated "lkuser" is not created a second time.
  EXPECT_TRUE(replication_->OnTableList(TableListBody({"lkuser", "object", "lkuser"})));
  // A raw list separated by CRLF: "misc" is created, the list stops at "9bad" and returns false,
  // and "later" is never created.
  EXPECT_FALSE(replication_->OnTableList(AsByteSpan(std::string("misc\r\n9bad\r\nlater\r\n"))));
  RecursiveMutexLock lock(registry_.table_lock());
  ASSERT_EQ(registry_.size(), 3u);
  EXPECT_EQ(registry_.at(0)->NameTable(), "lkuser");
  EXPECT_EQ(registry_.at(1)->NameTable(), "object");
  EXPECT_EQ(registry_.at(2)->NameTable(), "misc");
  // Tables created from a list are not Ready.
  EXPECT_FALSE(registry_.at(0)->Ready());
  // A table list sets no positions: only a full load does.
  EXPECT_EQ(registry_.position(KnownTable::kObject), -1);
}

TEST_F(ReplicationTest, TablesStopAtTheCapAndAreFoundByName) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kMaxTables + 5; ++i) names.push_back("t" + std::to_string(i));
  // The checks below imply a cap of 1024 tables. The list fills up to it and the call reports
  // failure.
  EXPECT_FALSE(replication_->OnTableList(TableListBody(names)));
  // The cap also refuses a full load of a table that is not yet listed.
  EXPECT_FALSE(Load(SmallTable("late", 1)));
  RecursiveMutexLock lock(registry_.table_lock());
  EXPECT_EQ(registry_.size(), kMaxTables);
  EXPECT_EQ(registry_.FindPosition("t0"), 0);
  EXPECT_EQ(registry_.FindPosition("t1023"), 1023);
  EXPECT_EQ(registry_.FindPosition("t1024"), -1);
  // After `DropAll`, names no longer resolve.
  registry_.DropAll();
  EXPECT_EQ(registry_.FindPosition("t0"), -1);
}

TEST_F(ReplicationTest, AStopRequestEndsAFullLoadAndLeavesTheTableAsItWas) {
  ASSERT_TRUE(Load(SmallTable("object", 3)));
  ASSERT_TRUE(Load(SmallTable("lkuo", 1)));
  link_->Terminate();  // the service is stopping
  // After `Terminate` a full load is refused part way, and the table keeps its earlier 3 records.
  EXPECT_FALSE(Load(SmallTable("object", 5)));
  EXPECT_FALSE(Load(SmallTable("lkuser", 2)));
  RecursiveMutexLock lock(registry_.table_lock());
  ASSERT_NE(registry_.Find("object"), nullptr);
  EXPECT_EQ(registry_.Find("object")->PhysicalCount(), 3);
  EXPECT_EQ(registry_.Find("object")->Count(), 3);
  // A new table is listed, as the station named it, and stays empty.
  ASSERT_NE(registry_.Find("lkuser"), nullptr);
  EXPECT_EQ(registry_.Find("lkuser")->PhysicalCount(), 0);
}

TEST_F(ReplicationTest, FullTableCreatesLoadsAndSetsThePosition) {
  // The list puts "misc" at 0 and "object" at 1.
  ASSERT_TRUE(replication_->OnTableList(TableListBody({"misc", "object"})));
  ASSERT_TRUE(Load(SmallTable("lkuo", 2)));    // new: appended
  ASSERT_TRUE(Load(SmallTable("object", 3)));  // existing: loaded in place
  RecursiveMutexLock lock(registry_.table_lock());
  ASSERT_EQ(registry_.size(), 3u);
  EXPECT_EQ(registry_.position(KnownTable::kObject), 1);
  EXPECT_EQ(registry_.position(KnownTable::kLkuo), 2);
  EXPECT_EQ(registry_.position(KnownTable::kLkuser), -1);
  TGFBaseC* object = registry_.known(KnownTable::kObject);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Count(), 3);
  EXPECT_EQ(object->FieldCount(), 4);
  // A full load sets the refresh flag.
  EXPECT_TRUE(object->FlagRefresh());
  // Position 2 is the second record, "rec1".
  EXPECT_EQ(object->FieldByNumberAt(3, 2)->AsString(), "rec1");
  // The link is not connected: no `TableLoaded` was queued.
  EXPECT_EQ(link_->queued(), 0u);
}

TEST_F(ReplicationTest, FullTableReplacesFieldsAndRecords) {
  ASSERT_TRUE(Load(SmallTable("object", 5)));
  // The new image has 3 fields and 1 record, against the old 4 fields and 5 records. Field 3 is
  // now "size".
  StationTable other("object", {{1, "n_abs", 1, 4, 0}, {2, "p_d", 3, 1, 0}, {3, "size", 1, 4, 0}});
  other.SetInteger(3, other.AppendRecord(), 77);
  ASSERT_TRUE(Load(other));
  RecursiveMutexLock lock(registry_.table_lock());
  TGFBaseC* object = registry_.known(KnownTable::kObject);
  EXPECT_EQ(registry_.size(), 1u);
  EXPECT_EQ(object->Count(), 1);
  EXPECT_EQ(object->FieldCount(), 3);
  EXPECT_EQ(object->FieldNumber("size"), 3);
  EXPECT_FALSE(object->HasField("name"));
  EXPECT_EQ(object->FieldByNumberAt(3, 1)->AsInteger(), 77);
}

TEST_F(ReplicationTest, BrokenOrBadlyNamedFullTable) {
  Bytes image = FullTableImage(SmallTable("object", 50));
  // 30 bytes are cut from the end of a 50-record image.
  image.resize(image.size() - 30);
  EXPECT_FALSE(replication_->OnFullTable(image));
  // Ten zero bytes fail before any table is created.
  EXPECT_FALSE(replication_->OnFullTable(Bytes(10, 0)));
  EXPECT_FALSE(replication_->OnFullTable(FullTableImage(SmallTable("9x", 1))));
  RecursiveMutexLock lock(registry_.table_lock());
  // The cut image created the table and left it readable; the bad name did not.
  ASSERT_EQ(registry_.size(), 1u);
  TGFBaseC* object = registry_.at(0);
  EXPECT_LE(object->Count(), 50);
  // Even after a cut load, the view size matches `Count`.
  EXPECT_EQ(static_cast<size_t>(object->Count()), object->View().size());
}

TEST_F(ReplicationTest, EventClassMap) {
  // 0x105 keeps its low byte, 0x05. 70000 is out of range and is not stored, so the slot for its
  // low 16 bits (4464) stays 0.
  ASSERT_TRUE(Load(EventClasses({{1, 0x105}, {29, 7}, {1000, 3}, {70000, 9}, {-1, 9}})));
  {
    RecursiveMutexLock lock(registry_.table_lock());
    EXPECT_EQ(registry_.EventClass(1), 0x05);  // the low byte
    EXPECT_EQ(registry_.EventClass(29), 7);
    EXPECT_EQ(registry_.EventClass(1000), 3);
    EXPECT_EQ(registry_.EventClass(2), 0);
    EXPECT_EQ(registry_.EventClass(70000 & 0xFFFF), 0);  // out of range: not stored
  }
  // A record update of "evclass" leaves the map alone.
  StationTable changed = EventClasses({{1, 0x105}, {29, 8}});
  // Index 1 changes code 29 to device 8, but the map keeps 7.
  ASSERT_TRUE(replication_->OnRecordUpdate(RecordUpdateImage(changed, 1)));
  {
    RecursiveMutexLock lock(registry_.table_lock());
    EXPECT_EQ(registry_.EventClass(29), 7);
  }
  // An empty "evclass" clears it.
  ASSERT_TRUE(Load(EventClasses({})));
  RecursiveMutexLock lock(registry_.table_lock());
  for (size_t c = 0; c < kEventClassCount; ++c) ASSERT_EQ(registry_.event_classes()[c], 0) << c;
  // The emptied "evclass" keeps its 8 fields.
  EXPECT_EQ(registry_.known(KnownTable::kEvclass)->FieldCount(), 8);
}

TEST_F(ReplicationTest, RecordUpdatesAndTheCountLogLine) {
  StationTable station = SmallTable("object", 3);
  ASSERT_TRUE(Load(station));

  // i equal to the stored count and C = i + 1: a new record, no log line.
  const int32_t fourth = station.AppendRecord();
  station.SetInteger(1, fourth, 500);
  station.SetText(3, fourth, "fourth");
  ASSERT_TRUE(replication_->OnRecordUpdate(RecordUpdateImage(station, fourth)));
  EXPECT_EQ(Texts("object", 3), (std::vector<std::string>{"rec0", "rec1", "rec2", "fourth"}));
  EXPECT_EQ(CountOf(Log(), Ansi("Превышение count -")), 0u);

  // i two beyond the stored count: logged, and applied since i < C.
  station.AppendRecord();
  const int32_t sixth = station.AppendRecord();
  station.SetInteger(1, sixth, 600);
  station.SetText(3, sixth, "sixth");
  // Worked: 4 records are stored and the index is 5, with C = 6. It is logged because it lies two
  // past the count, and applied because 5 < 6. Only the key and the name are sent.
  ASSERT_TRUE(replication_->OnRecordUpdate(RecordUpdateImage(station, sixth, {1, 3})));
  // The line carries the fixed clock's time, the index 5 and the table name, and ends with CRLF.
  EXPECT_NE(Log().find("15.03.2008 9:05:07 - " + Ansi("Превышение count -") + "5 object\r\n"),
            std::string::npos);
  EXPECT_EQ(Texts("object", 3).back(), "sixth");

  // An edit of an existing record.
  station.SetText(3, 1, "edited");
  // Only field 3 of index 1 is sent, which is view position 2.
  ASSERT_TRUE(replication_->OnRecordUpdate(RecordUpdateImage(station, 1, {3})));
  EXPECT_EQ(Texts("object", 3)[1], "edited");

  // Unknown table: nothing happens. An entry naming a field the table lacks
  // breaks the image there.
  EXPECT_TRUE(replication_->OnRecordUpdate(RecordUpdateImage(SmallTable("nosuch", 1), 0)));
  StationTable odd("object", {{1, "n_abs", 1, 4, 0}, {9, "nofield", 1, 4, 0}});
  odd.AppendRecord();
  // Field 9 does not exist in "object", so the image fails there.
  EXPECT_FALSE(replication_->OnRecordUpdate(RecordUpdateImage(odd, 0)));
  EXPECT_FALSE(replication_->OnRecordUpdate(Bytes(5, 0)));
  RecursiveMutexLock lock(registry_.table_lock());
  // Neither the unknown table nor the bad images added a table.
  EXPECT_EQ(registry_.size(), 1u);
}

TEST_F(ReplicationTest, NegativeIndexIsLoggedAndNotApplied) {
  ASSERT_TRUE(Load(SmallTable("object", 2)));
  // Index -1 against a count of 2.
  RecordUpdateImageWriter w("object", -1, 2);
  FieldValue v;
  v.text = "x";
  w.AddEntry({3, "name", 2, 21, 0}, v);
  // The return value is not checked. Only the log line and the unchanged records are.
  replication_->OnRecordUpdate(w.Take());
  EXPECT_EQ(CountOf(Log(), Ansi("Превышение count -") + "-1 object"), 1u);
  EXPECT_EQ(Texts("object", 3), (std::vector<std::string>{"rec0", "rec1"}));
}

TEST_F(ReplicationTest, DeletionMarks) {
  StationTable station = SmallTable("object", 3);
  ASSERT_TRUE(Load(station));
  {
    RecursiveMutexLock lock(registry_.table_lock());
    // The flag is cleared first so that the mark's effect on it can be seen.
    registry_.known(KnownTable::kObject)->SetFlagRefresh(false);
  }
  // Key 101 is record index 1, "rec1", and it leaves the view.
  ASSERT_TRUE(replication_->OnDeletionMark(DeletionMarkImage(station, 101)));
  EXPECT_EQ(Texts("object", 3), (std::vector<std::string>{"rec0", "rec2"}));
  {
    RecursiveMutexLock lock(registry_.table_lock());
    TGFBaseC* object = registry_.known(KnownTable::kObject);
    EXPECT_TRUE(object->FlagRefresh());
    object->SetFlagRefresh(false);
  }
  // A key that no record has still rebuilds the view.
  ASSERT_TRUE(replication_->OnDeletionMark(DeletionMarkImage(station, 999)));
  RecursiveMutexLock lock(registry_.table_lock());
  EXPECT_TRUE(registry_.known(KnownTable::kObject)->FlagRefresh());
  // Twelve zero bytes are not a valid mark.
  EXPECT_FALSE(replication_->OnDeletionMark(Bytes(12, 0)));
}

TEST_F(ReplicationTest, TableCompletePostAckAndDropAll) {
  ASSERT_TRUE(Load(SmallTable("object", 2)));
  ASSERT_TRUE(Load(EventClasses({{5, 6}})));
  // Completion sets Ready only on the named table. An unknown name succeeds with no effect.
  ASSERT_TRUE(replication_->OnTableComplete(TableNameBody("object")));
  EXPECT_TRUE(replication_->OnTableComplete(TableNameBody("nosuch")));
  {
    RecursiveMutexLock lock(registry_.table_lock());
    EXPECT_TRUE(registry_.known(KnownTable::kObject)->Ready());
    // "evclass" got no completion notice, so it stays not Ready.
    EXPECT_FALSE(registry_.known(KnownTable::kEvclass)->Ready());
  }

  EXPECT_FALSE(link_->poll_due());
  // An acknowledgement for an unknown table does not make a poll due.
  ASSERT_TRUE(replication_->OnPostAck(TableNameBody("nosuch")));
  EXPECT_FALSE(link_->poll_due());
  ASSERT_TRUE(replication_->OnPostAck(TableNameBody("object")));
  EXPECT_TRUE(link_->poll_due());

  // `DropAll` clears the tables, positions and known pointers, but not the event class map.
  ASSERT_TRUE(replication_->OnDropAll({}));
  RecursiveMutexLock lock(registry_.table_lock());
  EXPECT_EQ(registry_.size(), 0u);
  for (size_t k = 0; k < kKnownTableCount; ++k) {
    EXPECT_EQ(registry_.position(static_cast<KnownTable>(k)), -1);
  }
  EXPECT_EQ(registry_.known(KnownTable::kObject), nullptr);
  // The event class map keeps its contents.
  EXPECT_EQ(registry_.EventClass(5), 6);
}

TEST_F(ReplicationTest, TablesHandTheirChangesToTheLink) {
  // A running link that cannot connect queues what it is given.
  LinkOptions o;
  o.log_path = folder_.path() / "data.log";
  // Port 1 and a 100-second spacing keep the link unconnected for the whole test.
  o.timings.attempt_spacing = std::chrono::milliseconds(100000);
  LinkHooks hooks;
  hooks.read_settings = [] {
    LinkSettings s;
    s.port = 1;
    return s;
  };
  cl running(hooks, o);
  TableRegistry registry;
  Replication replication(&registry, &running);
  running.Start();
  ASSERT_TRUE(replication.OnFullTable(FullTableImage(SmallTable("object", 2))));
  {
    RecursiveMutexLock lock(registry.table_lock());
    TGFBaseC* object = registry.known(KnownTable::kObject);
    // Edits view position 2. The `Post` below queues exactly one message, and the full load before
    // it queued none.
    object->SetRecordIndex(2);
    object->Edit();
    object->FieldByNumber(3)->SetString("changed");
    object->Post();
  }
  EXPECT_EQ(running.queued(), 1u);
  // The link is stopped before the locals are destroyed in reverse order.
  running.Terminate();
}

}  // namespace
}  // namespace gate
