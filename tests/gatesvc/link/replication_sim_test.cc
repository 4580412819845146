// Replication end to end: the link with its replication handlers against
// the station simulator serving the demo station. Tables arrive at their
// positions, edits and new records come back as record updates, deletion
// marks and DropAll reach the tables, with and without compression, and
// bad replies leave the link running.

#include <gtest/gtest.h>

#include "gatesvc/link/link_thread.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/link/replication.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/cp1251.h"
#include "tables/station_images.h"
#include "tables/table.h"
#include "tests/gatesvc/link/link_test_support.h"
#include "tables/images.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"
#include "tools/stationsim/station_host.h"

namespace gate {
namespace {

// A fixed clock for the station host, so the demo data and its times are the same on every run.
const DateTime kNow = EncodeDateTime({2026, 3, 15, 12, 0, 0, 0});

// A simulated demo station behind a local server, a link with shortened timings, and `Replication`
// joining the registry to that link.
class ReplicationSimTest : public ::testing::Test {
 protected:
  void Start(StationServerOptions server_options = {}, bool compress = false,
             milliseconds poll_interval = milliseconds(40),
             milliseconds attempt_spacing = milliseconds(30)) {
    // The host is built and attached before the server starts, so the first connection already
    // finds the station.
    host_ = std::make_unique<StationHost>(BuildDemoStation(kNow), [] { return kNow; });
    server_ = std::make_unique<StationServer>(server_options);
    host_->Attach(server_.get());
    ASSERT_TRUE(server_->Start());
    // The server's port is only known after `Start`, so the probe's settings are filled in
    // afterwards.
    probe_.settings.port = server_->port();
    probe_.settings.compression = compress;
    LinkOptions o;
    o.timings = FastTimings();
    // These two override the fast timings, so a test can slow polling or reconnects to make a
    // window visible.
    o.timings.poll_interval = poll_interval;
    o.timings.attempt_spacing = attempt_spacing;
    o.log_path = folder_.path() / "data.log";
    link_ = std::make_unique<cl>(probe_.Hooks(), o);
    // The replication object exists before the link starts, so it is in place before any reply can
    // arrive.
    replication_ = std::make_unique<Replication>(&registry_, link_.get());
    link_->Start();
  }

  void TearDown() override {
    // The link is stopped before the server, so it does not talk to a server that is going away.
    if (link_) link_->Terminate();
    if (server_) server_->Stop();
  }

  // Every known table loaded (its completion notice may still be on its way).
  bool AllLoaded() {
    RecursiveMutexLock lock(registry_.table_lock());
    for (size_t k = 0; k < kKnownTableCount; ++k) {
      TGFBaseC* t = registry_.known(static_cast<KnownTable>(k));
      // A field count of 0 means no full load has reached the table yet.
      if (t == nullptr || t->FieldCount() == 0) return false;
    }
    return true;
  }

  // Ready is set by the table's completion notice, which comes after its load.
  bool AllReady() {
    RecursiveMutexLock lock(registry_.table_lock());
    for (size_t k = 0; k < kKnownTableCount; ++k) {
      TGFBaseC* t = registry_.known(static_cast<KnownTable>(k));
      if (t == nullptr || !t->Ready()) return false;
    }
    return true;
  }

  int32_t StationCount(std::string_view table) {
    int32_t n = 0;
    // Reads the record count through the host's `Read` callback.
    host_->Read([&](const Station& s) { n = s.Find(table)->record_count(); });
    return n;
  }

  // The view position of the record with the key, or 0.
  static int32_t PositionOf(TGFBaseC& t, int32_t key) {
    // View positions run from 1 to `Count()`, and field 1 holds the key. This is a linear scan.
    for (int32_t p = 1; p <= t.Count(); ++p) {
      if (t.FieldByNumberAt(1, p)->AsInteger() == key) return p;
    }
    return 0;
  }

  std::string TextOf(std::string_view table, int32_t key, int field) {
    RecursiveMutexLock lock(registry_.table_lock());
    TGFBaseC* t = registry_.Find(table);
    if (t == nullptr) return {};
    const int32_t p = PositionOf(*t, key);
    // Returns an empty string both for a missing table and for a missing key.
    return p == 0 ? std::string() : t->FieldByNumberAt(field, p)->AsString();
  }

  // What a request handler does to change a record.
  void EditText(std::string_view table, int32_t key, int field, const std::string& text) {
    RecursiveMutexLock lock(registry_.table_lock());
    TGFBaseC* t = registry_.Find(table);
    ASSERT_NE(t, nullptr);
    const int32_t p = PositionOf(*t, key);
    ASSERT_GT(p, 0);
    // `Post` hands the change to the link. The table's own contents change only when the server
    // echoes it back.
    t->SetRecordIndex(p);
    t->Edit();
    t->FieldByNumber(field)->SetString(text);
    t->Post();
  }

  void ExpectTablesAsAtTheStation() {
    RecursiveMutexLock lock(registry_.table_lock());
    const std::vector<std::string_view>& names = StationTableNames();
    // The registry must hold exactly the station's tables, at the station's order, with matching
    // positions, names and physical record counts.
    ASSERT_EQ(registry_.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const std::optional<KnownTable> known = KnownTableOf(names[i]);
      ASSERT_TRUE(known.has_value()) << names[i];
      EXPECT_EQ(registry_.position(*known), static_cast<int>(i)) << names[i];
      EXPECT_EQ(registry_.at(i)->NameTable(), names[i]);
      EXPECT_EQ(registry_.at(i)->PhysicalCount(), StationCount(names[i])) << names[i];
    }
  }

  // Members are destroyed in reverse order: `replication_` first, then `link_`, `server_` and
  // `host_`.
  TempFolder folder_;
  LinkProbe probe_;
  TableRegistry registry_;
  std::unique_ptr<StationHost> host_;
  std::unique_ptr<StationServer> server_;
  std::unique_ptr<cl> link_;
  std::unique_ptr<Replication> replication_;
};

TEST_F(ReplicationSimTest, TablesArriveAtTheirPositions) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return AllReady(); }));
  ExpectTablesAsAtTheStation();
  // Each full load was answered with `TableLoaded` naming the table.
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kTableLoaded) == 9; }));
  std::vector<std::string> loaded;
  for (const ReceivedMessage& m : server_->received()) {
    if (m.kind != KindValue(MessageKind::kTableLoaded)) continue;
    // Every `TableLoaded` body is 9 bytes, whatever the name's length.
    EXPECT_EQ(m.body.size(), 9u);
    std::string name;
    ASSERT_TRUE(DecodeTableName(m.body, &name).ok());
    loaded.push_back(name);
  }
  // The acknowledgements arrive in the station's table order.
  EXPECT_EQ(loaded, std::vector<std::string>(StationTableNames().begin(), StationTableNames().end()));
  // The event class map follows "evclass": field 1 the code, field 8 the value.
  std::vector<std::pair<int32_t, uint8_t>> classes;
  host_->Read([&](const Station& s) {
    const StationTable& ev = *s.Find("evclass");
    for (int32_t i = 0; i < ev.record_count(); ++i) {
      // Only the low byte of field 8 is kept, matching what the registry stores.
      classes.emplace_back(static_cast<int32_t>(ev.Integer(1, i)),
                           static_cast<uint8_t>(ev.Integer(8, i) & 0xFF));
    }
  });
  ASSERT_FALSE(classes.empty());
  RecursiveMutexLock lock(registry_.table_lock());
  for (const auto& [code, value] : classes) EXPECT_EQ(registry_.EventClass(code), value) << code;
}

TEST_F(ReplicationSimTest, AnEditComesBackAsARecordUpdate) {
  // Polls only once a second: the echo comes with the poll that the
  // server's acknowledgement makes due at once.
  Start({}, false, milliseconds(1000));
  ASSERT_TRUE(WaitFor([&] { return AllLoaded(); }));
  const std::string name = Ansi("Склад №7 (новый)");
  // Changes the name of the record with key 5 in "object".
  EditText("object", 5, object_field::kName, name);
  // The table itself does not change until the server sends the change back.
  ASSERT_TRUE(WaitFor([&] { return TextOf("object", 5, object_field::kName) == name; },
                      milliseconds(800)));
  std::string at_station;
  host_->Read([&](const Station& s) {
    const StationTable& t = *s.Find("object");
    at_station = t.Text(object_field::kName, t.FindKey(5));
  });
  EXPECT_EQ(at_station, name);
  // The edit was sent exactly once.
  EXPECT_EQ(server_->received_count(MessageKind::kEditRecord), 1u);
}

TEST_F(ReplicationSimTest, ANewRecordComesBack) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return AllReady(); }));
  const int32_t before = StationCount("zayavki");
  {
    RecursiveMutexLock lock(registry_.table_lock());
    TGFBaseC* t = registry_.known(KnownTable::kZayavki);
    // `Append` then `Post` sends a new record. The local count grows only once the station's
    // record comes back.
    t->Append();
    t->FieldByNumber(zayavki_field::kText)->SetString(Ansi("Не работает сирена"));
    t->FieldByNumber(zayavki_field::kTechnician)->SetString("ivanov");
    t->Post();
  }
  ASSERT_TRUE(WaitFor([&] {
    RecursiveMutexLock lock(registry_.table_lock());
    return registry_.known(KnownTable::kZayavki)->PhysicalCount() == before + 1;
  }));
  // The returned record is expected to carry key `before + 1`.
  EXPECT_EQ(TextOf("zayavki", before + 1, zayavki_field::kTechnician), "ivanov");
}

TEST_F(ReplicationSimTest, DeletionMarkFromTheStation) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return AllReady(); }));
  int32_t visible = 0;
  {
    RecursiveMutexLock lock(registry_.table_lock());
    visible = registry_.known(KnownTable::kObject)->Count();
  }
  // The station deletes key 17 and returns the deletion mark image, which the server queues as a
  // batch item for the next poll.
  const Bytes mark = host_->DeleteRecord("object", 17);
  ASSERT_FALSE(mark.empty());
  server_->QueueBatchItem(MessageKind::kDeletionMark, mark);
  ASSERT_TRUE(WaitFor([&] {
    RecursiveMutexLock lock(registry_.table_lock());
    // `Count` is the view size, and the marked record leaves the view.
    return registry_.known(KnownTable::kObject)->Count() == visible - 1;
  }));
  // The key is no longer in the view, so the text is empty.
  EXPECT_EQ(TextOf("object", 17, object_field::kName), "");
}

TEST_F(ReplicationSimTest, DropAllEmptiesTheRegistryAndTheTablesComeAgain) {
  // The empty registry lasts until the next connection: long enough to see.
  Start({}, false, milliseconds(40), milliseconds(500));
  ASSERT_TRUE(WaitFor([&] { return AllReady(); }));
  // The empty state is latched on first sight, because it lasts only until the reconnect reloads
  // the tables.
  std::atomic<bool> saw_empty{false};
  server_->QueueReply(MessageKind::kDropAll, {});
  ASSERT_TRUE(WaitFor([&] {
    RecursiveMutexLock lock(registry_.table_lock());
    // Both the table list and the known-table positions must be cleared.
    if (registry_.size() == 0 && registry_.position(KnownTable::kObject) == -1) saw_empty = true;
    return saw_empty.load();
  }));
  // The tables reload on a second connection.
  ASSERT_TRUE(WaitFor([&] { return server_->connections() == 2 && AllReady(); }));
  ExpectTablesAsAtTheStation();
}

TEST_F(ReplicationSimTest, CompressionBothWays) {
  StationServerOptions options;
  options.compress_replies = true;
  Start(options, /*compress=*/true);
  ASSERT_TRUE(WaitFor([&] { return AllReady(); }));
  ExpectTablesAsAtTheStation();
  EditText("lkuser", 1, lkuser_field::kFullName, Ansi("Иванов С.П."));
  ASSERT_TRUE(WaitFor([&] {
    return TextOf("lkuser", 1, lkuser_field::kFullName) == Ansi("Иванов С.П.");
  }));
  // Every message the server received arrived compressed.
  for (const ReceivedMessage& m : server_->received()) EXPECT_TRUE(m.compressed);
}

TEST_F(ReplicationSimTest, FullTablesInsideBatchReplies) {
  StationServerOptions options;
  options.full_tables_in_batch = true;
  Start(options);
  // With full tables sent inside batch replies, the last table, "zadachp", must still land at
  // position 8 with fields loaded.
  ASSERT_TRUE(WaitFor([&] {
    RecursiveMutexLock lock(registry_.table_lock());
    return registry_.size() == 9 && registry_.position(KnownTable::kZadachp) == 8 &&
           registry_.known(KnownTable::kZadachp)->FieldCount() > 0;
  }));
  ExpectTablesAsAtTheStation();
}

// A table image of megabytes goes back to the system column by column as
// it is loaded, and the table holds what a load of the whole image gives.
TEST_F(ReplicationSimTest, ALargeImageGoesBackAsItIsLoaded) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return AllReady(); }));
  ScaleOptions scale;
  // 3000 objects give an image above 2 MiB (2 << 20).
  scale.object_count = 3000;
  const Station station = GenerateScaleStation(scale);
  const Bytes image = FullTableImage(*station.Find("object"));
  ASSERT_GT(image.size(), size_t{2} << 20);
  // The whole image is sent as a single `FullTable` reply.
  server_->QueueReply(MessageKind::kFullTable, image);
  ASSERT_TRUE(WaitFor([&] {
    RecursiveMutexLock lock(registry_.table_lock());
    return registry_.known(KnownTable::kObject)->PhysicalCount() == 3000;
  }));
  // A reference table is loaded from the same image in one call. `Refresh` builds its view before
  // the counts and positions are compared.
  TGFBaseC whole("object");
  ASSERT_TRUE(LoadFullTable(whole, image).ok());
  whole.Refresh();
  {
    RecursiveMutexLock lock(registry_.table_lock());
    TGFBaseC& got = *registry_.known(KnownTable::kObject);
    ASSERT_EQ(got.FieldCount(), whole.FieldCount());
    ASSERT_EQ(got.Count(), whole.Count());
    for (int f = 1; f <= whole.FieldCount(); ++f) {
      for (int32_t p = 1; p <= whole.Count(); ++p) {
        // Every field at every position is compared as a string.
        ASSERT_EQ(got.FieldByNumberAt(f, p)->AsString(), whole.FieldByNumberAt(f, p)->AsString())
            << "field " << f << " position " << p;
      }
    }
  }
  // The link thread is stopped before its counter is read.
  link_->Terminate();
  // More than half of the image's bytes were released during the load, so the reply buffer was
  // freed as columns were consumed rather than held until the end.
  EXPECT_GT(link_->ReleasedReplyBytesForTest(), image.size() / 2);
}

TEST_F(ReplicationSimTest, BadRepliesLeaveTheLinkRunning) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return AllReady(); }));
  // A table list with a name that cannot be a table's; record updates for a
  // table that does not exist and naming a field that "object" lacks.
  server_->QueueReply(MessageKind::kTableList, TableListBody({"extra", "9bad", "never"}));
  // Field 2 is named "nofield", which "object" does not have.
  RecordUpdateImageWriter stranger("object", 0, StationCount("object"));
  stranger.AddEntry({2, "nofield", 1, 4, 0}, FieldValue{});
  StationTable nosuch("nosuch", {{1, "n_abs", 1, 4, 0}});
  nosuch.AppendRecord();
  // An update for a table the registry does not know.
  server_->QueueBatchItem(MessageKind::kRecordUpdate, RecordUpdateImage(nosuch, 0));
  server_->QueueBatchItem(MessageKind::kRecordUpdate, stranger.Take());
  // A two-byte body that cannot be decoded as an update.
  server_->QueueBatchItem(MessageKind::kRecordUpdate, Bytes{1, 2});
  ASSERT_TRUE(WaitFor([&] {
    RecursiveMutexLock lock(registry_.table_lock());
    return registry_.size() == 10;
  }));
  // A failing handler ends its reply: the edit goes after the bad batch.
  ASSERT_TRUE(WaitFor([&] { return server_->batch_items_pending() == 0; }));
  EditText("object", 3, object_field::kName, "after");
  // The edit still makes the round trip after the bad batch.
  ASSERT_TRUE(WaitFor([&] { return TextOf("object", 3, object_field::kName) == "after"; }));
  RecursiveMutexLock lock(registry_.table_lock());
  EXPECT_EQ(registry_.at(9)->NameTable(), "extra");
  EXPECT_EQ(registry_.FindPosition("never"), -1);
  // Still the first connection: none of the bad replies caused a reconnect.
  EXPECT_EQ(server_->connections(), 1u);
}

}  // namespace
}  // namespace gate
