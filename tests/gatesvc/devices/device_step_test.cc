/*
 * Tests DeviceStep against a small station built in memory. The fixture fills the object, lkuser,
 * lkuo and evclass tables, loads their full images into a TableRegistry with Publish, and turns
 * the JournalWriter events into the JournalIndex with PublishJournal. Tables or events changed
 * later are seen only after publishing again. The step's hooks record each queued answer entry,
 * each relay and each log line. The relay hook's result is set by relay_queues_, and the clock
 * hook returns now_ or throws. Tests serve core packets and compare the frames with the
 * answer_frame writers.
 */
#include "gatesvc/devices/device_step.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gatesvc/devices/answer_frame.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/journal/journal_index.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/sockets/device_packet.h"
#include "platform/cp1251.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/journal_writer/journal_writer.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// Every time in these tests falls on 15 March 2008.
DateTime At(int h, int m, int s) { return EncodeDateTime({2008, 3, 15, h, m, s, 0}); }

// Both accounts with this phone are added in this order, which decides who answers types 1 and 2.
constexpr uint64_t kSharedPhone = 70000000001;  // "cust" (first), then "tech1"
constexpr uint64_t kTech2Phone = 79000000002;   // "tech2", a technician with links
constexpr uint64_t kLonelyPhone = 70000000004;  // "cust2", no links
constexpr uint64_t kUnknownPhone = 71111111111;

// A small station: two customers and two technicians, six objects, links,
// event classes and a day journal of 15 March 2008.
class DeviceStepTest : public ::testing::Test {
 protected:
  // Account kind 0 is a customer and kind 1 a technician. The objects are at record indexes 0 to 5
  // in the order added, and the journal tests rely on index 4 being Radio.
  DeviceStepTest()
      : objects_(MakeStationTable("object")),
        lkuser_(MakeStationTable("lkuser")),
        lkuo_(MakeStationTable("lkuo")),
        evclass_(MakeStationTable("evclass")) {
    AddAccount(1, "cust", 0, kSharedPhone);
    AddAccount(2, "tech1", 1, kSharedPhone);
    AddAccount(3, "tech2", 1, kTech2Phone);
    AddAccount(4, "cust2", 0, kLonelyPhone);

    // key, number, name, address, state, flags byte 0, field 42
    AddObject(101, 10500, "Shop", "Main 1", 3, 0x20, "tech1@#x");
    AddObject(102, 7, Ansi("Склад"), "", 10, 0x20, "tech1@#");
    // tech1's list below leaves out this object, which lacks "@#". It also leaves out Ended, whose
    // flags byte 0 lacks 0x20, and journal requests for Ended get kind 5.
    AddObject(103, 8, "NoSep", "", 0, 0x20, "tech1");  // nobody's: no "@#"
    AddObject(104, 9, "Ended", "Side 2", 4, 0x00, "tech1@#");
    // Radio is device kind 37. Its settings are all 0xFF except bytes 59 to 61, which RadioZones
    // turns into the version and zone 0.
    const int32_t radio = AddObject(105, 10037, "Radio", "", 3, 0x20, "tech1@#");
    objects_.SetInteger(object_field::kDeviceKind, radio, 37);
    Bytes settings(128, 0xFF);
    settings[59] = 0x12;
    settings[60] = 0x1B;  // level 3, number bits 8-10: 3
    settings[61] = 0x45;
    objects_.SetBlob(object_field::kDeviceSettings, radio, settings);
    // Far has the same kind and settings, but its journal frame has no zone block.
    const int32_t far = AddObject(106, 11034, "Far", "", 3, 0x20, "tech2@#");
    objects_.SetInteger(object_field::kDeviceKind, far, 37);
    objects_.SetBlob(object_field::kDeviceSettings, far, settings);

    // cust: 10500, a key without an object, 7, 10500 again; tech2: 9.
    const std::pair<int32_t, int32_t> links[] = {{1, 101}, {1, 999}, {1, 102}, {1, 101}, {3, 104}};
    // Link keys run 1, 2, 3, and so on by record index.
    for (const auto& [user, object] : links) {
      const int32_t i = lkuo_.AppendRecord();
      lkuo_.SetInteger(common_field::kKey, i, i + 1);
      lkuo_.SetInteger(lkuo_field::kUser, i, user);
      lkuo_.SetInteger(lkuo_field::kObject, i, object);
    }
    const std::pair<int32_t, int32_t> classes[] = {{5, 0x41}, {6, 0x42}};
    for (const auto& [code, device] : classes) {
      const int32_t i = evclass_.AppendRecord();
      evclass_.SetInteger(evclass_field::kCode, i, code);
      // Only the low byte reaches the frame: 0x141 gives device code 0x41.
      evclass_.SetInteger(evclass_field::kDeviceCode, i, 0x100 + device);  // the low byte counts
    }
  }

  void AddAccount(int32_t key, std::string_view login, int kind, uint64_t phone) {
    const int32_t i = lkuser_.AppendRecord();
    lkuser_.SetInteger(common_field::kKey, i, key);
    lkuser_.SetText(lkuser_field::kLogin, i, login);
    lkuser_.SetInteger(lkuser_field::kKind, i, kind);
    lkuser_.SetInteger(lkuser_field::kPhone, i, static_cast<int64_t>(phone));
  }

  int32_t AddObject(int32_t key, int32_t number, std::string_view name, std::string_view address,
                    uint8_t state, uint8_t b0, std::string_view maintenance) {
    const int32_t i = objects_.AppendRecord();
    objects_.SetInteger(common_field::kKey, i, key);
    objects_.SetInteger(object_field::kNumber, i, number);
    objects_.SetText(object_field::kName, i, name);
    objects_.SetText(object_field::kAddress, i, address);
    objects_.SetInteger(object_field::kGuardState, i, state);
    const uint8_t flags[4] = {b0, 0, 0, 0};
    objects_.SetBlob(object_field::kStateFlags, i, flags);
    objects_.SetText(object_field::kMaintenance, i, maintenance);
    objects_.SetReal(object_field::kMaintenanceStart, i, At(10, 0, 0));
    objects_.SetReal(object_field::kMaintenanceStartTime, i, At(10, 0, 0));
    return i;
  }

  void Publish() {
    // Publishes all four tables; the customer and technician lookups need "lkuser".
    for (const StationTable* t : {&objects_, &lkuser_, &lkuo_, &evclass_}) Publish(*t);
  }
  void Publish(const StationTable& t) {
    // The image is loaded under the registry's table lock, and a failed load fails the test.
    RecursiveMutexLock lock(registry_.table_lock());
    ASSERT_TRUE(registry_.LoadTableImage(t.name(), FullTableImage(t)).status.ok());
  }

  void AddEvent(int h, int m, int s, int32_t object, uint16_t class_code, std::string name,
                int32_t user, uint8_t flags = 0x20) {
    JournalWriterEvent e;
    e.time = {static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s)};
    e.object = object;
    e.class_code = class_code;
    e.source = "64";
    e.user = user;
    e.name = std::move(name);
    e.flags = flags;
    journal_.Add(e);
  }
  // Rebuilds the index from a snapshot of every event added so far.
  void PublishJournal() { index_.Rebuild(*journal_.Snapshot()); }

  // Serves one packet and returns what the step queued for its connection:
  // the frame, or an empty Bytes for the empty answer.
  Bytes Serve(uint8_t type, uint64_t phone, const Bytes& body) {
    // Each packet gets a guid filled with a new counter value, so its answer can be matched to its
    // connection. The uint8_t counter wraps after 255 packets.
    Guid guid;
    guid.bytes.fill(++connection_);
    last_entry_ = WriteCorePacket(guid, {type, phone, body});
    const size_t before = sent_.size();
    step_.Serve(last_entry_);
    // Released packets are queued too: their entry is the guid alone, which leaves an empty
    // payload. A relayed command queues nothing, so those tests call step_.Serve directly.
    EXPECT_EQ(sent_.size(), before + 1) << "one answer per packet";
    if (sent_.size() != before + 1) return {};
    const Bytes& entry = sent_.back();
    EXPECT_GE(entry.size(), 16u);
    EXPECT_TRUE(std::equal(guid.bytes.begin(), guid.bytes.end(), entry.begin())) << "answer to its connection";
    return Bytes(entry.begin() + 16, entry.end());
  }
  Bytes Objects(uint64_t phone, bool changes_only) { return Serve(1, phone, DeviceBodyObjects(changes_only)); }
  Bytes Journal(uint64_t phone, int32_t object, int32_t held) {
    return Serve(4, phone, DeviceBodyJournal(object, held));
  }

  const std::string factory_ = Ansi("ООО «Охрана»");
  // 12:34:56 against the 10:00:00 maintenance start gives the elapsed text "2:34:56".
  DateTime now_ = At(12, 34, 56);
  bool clock_fails_ = false;
  std::string clock_failure_ = "clock broken";
  StationTable objects_;
  StationTable lkuser_;
  StationTable lkuo_;
  StationTable evclass_;
  TableRegistry registry_;
  JournalWriter journal_;
  JournalIndex index_;
  std::vector<Bytes> sent_;
  std::vector<Bytes> relays_;
  // The relay hook's return value: false means the link could not queue the relay.
  bool relay_queues_ = true;
  std::vector<std::string> log_;
  uint8_t connection_ = 0;
  Bytes last_entry_;
  DeviceStep step_{&registry_, &index_, factory_,
                   DeviceStep::Hooks{
                       .send_packet =
                           [this](ByteSpan e) {
                             sent_.emplace_back(e.begin(), e.end());
                             return true;
                           },
                       .relay =
                           [this](ByteSpan r) {
                             relays_.emplace_back(r.begin(), r.end());
                             return relay_queues_;
                           },
                       .log = [this](std::string_view text) { log_.emplace_back(text); },
                       .clock =
                           [this] {
                             if (clock_fails_) throw std::runtime_error(clock_failure_);
                             return now_;
                           }}};
};

// Entries are name, address, status and number; the status is the object's guard state.
const DeviceObjectEntry kShop{"Shop", "Main 1", 3, 10500};
const DeviceObjectEntry kStore{Ansi("Склад"), "", 10, 7};
const DeviceObjectEntry kEnded{"Ended", "Side 2", 4, 9};
const DeviceObjectEntry kRadio{"Radio", "", 3, 10037};

TEST_F(DeviceStepTest, ObjectListOfACabinetUserCountsEveryLink) {
  Publish();
  // Four links; the one naming no object adds no entry, the repeated one
  // adds its object twice.
  EXPECT_EQ(Objects(kSharedPhone, false), ObjectListFrame(factory_, 4, std::vector{kShop, kStore, kShop}));
  EXPECT_EQ(Objects(kLonelyPhone, false), ObjectListFrame(factory_, 0, {}));
}

TEST_F(DeviceStepTest, AnUnchangedListGetsKindFiveOnlyWhenTheDeviceAsks) {
  Publish();
  const Bytes full = ObjectListFrame(factory_, 4, std::vector{kShop, kStore, kShop});
  // The first changes-only request for a phone gets the full list, since nothing was sent to it
  // yet.
  EXPECT_EQ(Objects(kSharedPhone, true), full);  // nothing sent to this phone yet
  EXPECT_EQ(Objects(kSharedPhone, true), UnchangedObjectListFrame(full));
  // The hand-built kind-5 frame: L = 6 + heading length, count 4, kind 5, heading. Later
  // changes-only polls stay kind 5 while the list is unchanged.
  Bytes short_frame = {0xFF, 0, 0, 0, static_cast<uint8_t>(6 + factory_.size()), 0xFE, 0, 0, 0, 4, 5,
                       static_cast<uint8_t>(factory_.size())};
  short_frame.insert(short_frame.end(), factory_.begin(), factory_.end());
  EXPECT_EQ(Objects(kSharedPhone, true), short_frame);
  // A request without changes-only always gets the full frame.
  EXPECT_EQ(Objects(kSharedPhone, false), full);
  // Another phone has its own entry.
  EXPECT_EQ(Objects(kTech2Phone, true), ObjectListFrame(factory_, 1, std::vector{kEnded}));

  // The list changes: the whole frame again, then kind 5 for the new one.
  objects_.SetInteger(object_field::kGuardState, 0, 1);
  // Record 0 (Shop) moves to guard state 1, and republishing the objects changes both Shop
  // entries.
  Publish(objects_);
  DeviceObjectEntry alarm = kShop;
  alarm.status = 1;
  const Bytes changed = ObjectListFrame(factory_, 4, std::vector{alarm, kStore, alarm});
  EXPECT_EQ(Objects(kSharedPhone, true), changed);
  EXPECT_EQ(Objects(kSharedPhone, true), UnchangedObjectListFrame(changed));
}

TEST_F(DeviceStepTest, APhoneSharedByACustomerAndATechnician) {
  Publish();
  // Types 3 and 4 find the technician; types 1 and 2 the first record,
  // which is the customer here and a technician for kTech2Phone.
  EXPECT_EQ(Serve(3, kSharedPhone, {}), TechnicianObjectsFrame("tech1", std::vector{kShop, kStore, kRadio}));
  EXPECT_EQ(Objects(kSharedPhone, false), ObjectListFrame(factory_, 4, std::vector{kShop, kStore, kShop}));
  EXPECT_EQ(Objects(kTech2Phone, false), ObjectListFrame(factory_, 1, std::vector{kEnded}));
  EXPECT_EQ(Serve(3, kTech2Phone, {}),
            TechnicianObjectsFrame("tech2", std::vector{DeviceObjectEntry{"Far", "", 3, 11034}}));
}

TEST_F(DeviceStepTest, PacketsWithoutAnAnswerReleaseTheirConnectionAtOnce) {
  // Before "lkuser" has arrived nothing is answered.
  for (const uint8_t type : {1, 2, 3, 4}) {
    // Each type gets a zero body of its own length, so only the missing "lkuser" stops the answer.
    EXPECT_EQ(Serve(type, kSharedPhone, Bytes(static_cast<size_t>(DeviceBodyLength(type)), 0)), Bytes())
        << int{type};
  }
  Publish();
  struct Case {
    const char* what;
    uint8_t type;
    uint64_t phone;
    Bytes body;
  };
  const Case cases[] = {
      {"unknown phone, objects", 1, kUnknownPhone, DeviceBodyObjects(false)},
      {"unknown phone, command", 2, kUnknownPhone, DeviceBodyCommand({1, 2, 3}, 10500)},
      {"unknown phone, technician's objects", 3, kUnknownPhone, {}},
      {"unknown phone, journal", 4, kUnknownPhone, DeviceBodyJournal(10037, 0)},
      {"customer asking as a technician", 3, kLonelyPhone, {}},
      {"customer asking for a journal", 4, kLonelyPhone, DeviceBodyJournal(10037, 0)},
      {"command for an object not linked", 2, kSharedPhone, DeviceBodyCommand({1, 2, 3}, 10037)},
      {"command for a link naming no object", 2, kSharedPhone, DeviceBodyCommand({1, 2, 3}, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Serve(c.type, c.phone, c.body), Bytes()) << c.what;
  EXPECT_TRUE(relays_.empty());
  // 4 unanswered packets before publishing plus the 8 cases; none of them relayed or logged.
  EXPECT_EQ(step_.released(), 4u + std::size(cases));
  EXPECT_TRUE(log_.empty());
}

TEST_F(DeviceStepTest, ACommandIsRelayedOncePerMatchingLink) {
  Publish();
  Guid guid;
  guid.bytes.fill(0x77);
  const Bytes entry = WriteCorePacket(guid, {2, kSharedPhone, DeviceBodyCommand({0xA, 0xB, 0xC}, 10500)});
  step_.Serve(entry);
  // Linked twice to 10500: two relays, the object number little-endian, and
  // no answer of the service's own (the station's comes through the link).
  Bytes expected = entry;
  // Reversing from offset 28 to the end turns the big-endian object number little-endian.
  std::reverse(expected.begin() + 28, expected.end());
  ASSERT_EQ(relays_.size(), 2u);
  EXPECT_EQ(relays_[0], expected);
  EXPECT_EQ(relays_[1], expected);
  EXPECT_EQ(Bytes(expected.begin() + 28, expected.end()), (Bytes{0x04, 0x29, 0, 0}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(step_.relayed(), 2u);

  // Object 7 is linked once, so it adds one relay.
  step_.Serve(WriteCorePacket(guid, {2, kSharedPhone, DeviceBodyCommand({0xA, 0xB, 0xC}, 7)}));
  EXPECT_EQ(relays_.size(), 3u);
  EXPECT_TRUE(sent_.empty());

  // A relay the link cannot queue is never answered by the station: the
  // device is released instead.
  relay_queues_ = false;
  // The relay is still attempted but refused, and the device then gets the empty answer.
  EXPECT_EQ(Serve(2, kSharedPhone, DeviceBodyCommand({0xA, 0xB, 0xC}, 7)), Bytes());
}

class DeviceJournalTest : public DeviceStepTest {
 protected:
  void SetUp() override {
    Publish();
    // Events at or before the 10:00:00 start are dropped. So are a repeat of the same object and
    // class within 20 s, and an event with flags bit 0x04. A class with no evclass record maps to
    // device code 0.
    AddEvent(9, 59, 59, 10037, 5, "before the start", 1);
    AddEvent(10, 0, 0, 10037, 5, "at the start second", 2);
    AddEvent(10, 0, 1, 10037, 5, "first", 3);
    AddEvent(10, 0, 5, 10037, 5, "repeat within 20 s", 3);
    AddEvent(10, 0, 30, 10500, 5, "other object", 3);
    AddEvent(10, 1, 0, 10037, 6, "flag 0x04 set", 4, 0x24);
    AddEvent(10, 2, 0, 10037, 6, "second", 5);
    JournalWriterEvent zones;  // the name and the zones text: over 255 bytes
    zones.code = 264;
    zones.time = {10, 3, 0};
    zones.object = 10037;
    zones.class_code = 777;  // no event class: map byte 0
    zones.source = "64";
    zones.user = 6;
    zones.name = std::string(250, 'y');
    zones.bytes = {{14, 0x08}, {16, 0x01}};
    journal_.Add(zones);
    PublishJournal();
  }

  // What survives for 10037. The third text is the event's 250 bytes plus the zones text, cut to
  // 255 bytes.
  std::vector<DeviceJournalEntry> Kept() const {
    return {{10, 0, 1, 0x41, "first"},
            {10, 2, 0, 0x42, "second"},
            {10, 3, 0, 0, (std::string(250, 'y') + Ansi(" Зоны -1 ")).substr(0, 255)}};
  }
  ZoneBlock RadioZones() const {
    ZoneBlock z;
    z.version = 0x12;
    // Zone 0: (0x1B & 7) * 256 + 0x45 + 10000 = 3 * 256 + 69 + 10000 = 10837, state 0x1B >> 3 = 3.
    // The 0xFF bytes give 7 * 256 + 255 + 10000 = 12047 and 0xFF >> 3 = 31.
    z.zones[0] = {10837, 3};  // (0x1B & 7) * 256 + 0x45 + 10000, 0x1B >> 3
    for (size_t k = 1; k < 8; ++k) z.zones[k] = {12047, 31};  // 7 * 256 + 255 + 10000
    return z;
  }
};

TEST_F(DeviceJournalTest, EntriesAfterTheStartSecondPastTheHeldCount) {
  const std::vector<DeviceJournalEntry> kept = Kept();
  struct Case {
    int32_t held;
    size_t from;
  };
  // H at or above the kept count: kind 4 with no entries.
  for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{100, 3}}) {
    const std::vector<DeviceJournalEntry> expected(kept.begin() + static_cast<ptrdiff_t>(c.from), kept.end());
    EXPECT_EQ(Journal(kSharedPhone, 10037, c.held), JournalFrame("tech1", "2:34:56", RadioZones(), expected))
        << c.held;
  }
}

TEST_F(DeviceJournalTest, AnEventAtTheStartSecondIsNotSentOneSecondLaterItIs) {
  DecodedAnswer a;
  ASSERT_TRUE(ReadAnswerFrame(Journal(kSharedPhone, 10037, 0), 4, &a));
  ASSERT_FALSE(a.journal.empty());
  EXPECT_EQ(a.journal[0].text, "first");  // 10:00:01; 10:00:00 and before are not sent
  // The start moves one second later: "first" is no longer after it, and
  // so no longer suppresses its repeat.
  objects_.SetReal(object_field::kMaintenanceStartTime, 4, At(10, 0, 1));
  Publish(objects_);
  ASSERT_TRUE(ReadAnswerFrame(Journal(kSharedPhone, 10037, 0), 4, &a));
  ASSERT_EQ(a.journal.size(), 3u);
  // The repeat, the second event and the zones event remain, so suppression compares only with
  // entries already kept.
  EXPECT_EQ(a.journal[0].text, "repeat within 20 s");
}

TEST_F(DeviceJournalTest, ZoneBlockOnlyForKind37WithinItsThousand) {
  DecodedAnswer a;
  ASSERT_TRUE(ReadAnswerFrame(Journal(kTech2Phone, 11034, 0), 4, &a));
  EXPECT_EQ(a.kind, 4);
  EXPECT_FALSE(a.zones);  // 1034 above its ten-thousand
  ASSERT_TRUE(ReadAnswerFrame(Journal(kSharedPhone, 10500, 0), 4, &a));
  EXPECT_FALSE(a.zones);  // not kind 37, no block
  // Only the 10:00:30 event of 10500 remains.
  EXPECT_EQ(a.count, 1);  // "other object"
}

TEST_F(DeviceJournalTest, AnObjectNotInMaintenanceGetsKindFive) {
  // Object 9 lacks flag 0x20, and 123456 matches no object; both answers still carry the
  // technician's heading.
  EXPECT_EQ(Journal(kSharedPhone, 9, 0), NotInMaintenanceFrame("tech1"));
  EXPECT_EQ(Journal(kSharedPhone, 123456, 0), NotInMaintenanceFrame("tech1"));
}

TEST_F(DeviceJournalTest, TheDuplicateRingStartsEmptyForEachRequest) {
  const Bytes first = Journal(kSharedPhone, 10037, 0);
  EXPECT_EQ(Journal(kSharedPhone, 10037, 0), first);
  // tech2 gets the same entries for 10037 even though its maintenance field names tech1; only the
  // heading changes.
  EXPECT_EQ(Journal(kTech2Phone, 10037, 0), JournalFrame("tech2", "2:34:56", RadioZones(), Kept()));
}

TEST_F(DeviceJournalTest, AFailureDropsTheAnswerAndIsLoggedOnce) {
  clock_fails_ = true;
  // Two identical failures drop both answers, but only the first is logged; failed() counts both.
  EXPECT_EQ(Journal(kSharedPhone, 10037, 0), Bytes());
  EXPECT_EQ(Journal(kSharedPhone, 10037, 0), Bytes());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("clock broken"), std::string::npos) << log_[0];
  EXPECT_EQ(step_.failed(), 2u);
  // The step goes on with the next packet.
  EXPECT_EQ(Serve(3, kSharedPhone, {}), TechnicianObjectsFrame("tech1", std::vector{kShop, kStore, kRadio}));
  clock_failure_ = "another failure";
  // A different failure text is logged and reports how often the previous one repeated.
  EXPECT_EQ(Journal(kSharedPhone, 10037, 0), Bytes());
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_NE(log_[1].find("another failure"), std::string::npos) << log_[1];
  EXPECT_NE(log_[1].find("repeated 1 more times"), std::string::npos) << log_[1];
  clock_fails_ = false;
  // Once the clock works again the full frame is back.
  EXPECT_EQ(Journal(kSharedPhone, 10037, 0), JournalFrame("tech1", "2:34:56", RadioZones(), Kept()));
}

}  // namespace
}  // namespace gate
