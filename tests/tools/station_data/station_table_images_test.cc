/*
 * Round-trips station tables through the table engine's images. Load turns a StationTable into a
 * full image, loads it into a TGFBaseC and refreshes it; SameValue then compares one engine field
 * with the station's value, by type. The edit tests capture what the engine sends on Post through
 * OnNetDataSend, pass it to ApplyChangeImage against the station, and load the returned record
 * update back with ApplyRecordImage, so both sides end up equal. Physical record numbers count
 * every record, view positions count only the visible ones, and PositionOfKey bridges the two
 * through field 1.
 */
#include "tools/station_data/station_table_images.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "tables/images.h"
#include "tables/station_images.h"
#include "tables/table.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_schema.h"

namespace gate {
namespace {

namespace ft = field_type;

// Fixed clock for building the demo station and applying changes, so every run builds the same
// values.
constexpr DateTime kNow = 46096.0 + 14.5 / 24;

std::unique_ptr<TGFBaseC> Load(const StationTable& t) {
  // Each call builds a fresh engine table, owned by the caller.
  auto table = std::make_unique<TGFBaseC>(t.name());
  const Bytes image = FullTableImage(t);
  const ImageStatus status = LoadFullTable(*table, image);
  // A failed load is reported, but the table is still refreshed and returned, so the caller's
  // checks show what did load.
  EXPECT_TRUE(status.ok()) << t.name() << ": " << status.ToString();
  // The tests call Refresh after each load or applied record image before they read counts or view
  // positions.
  table->Refresh();
  return table;
}

// Every value of physical record r (1-based) of field f, as the table engine
// reads it, equals the station's value.
::testing::AssertionResult SameValue(TGFBaseC& loaded, const StationTable& t, int f, int32_t r) {
  const StationField& d = t.field(f);
  // The engine numbers physical records from 1, the station indexes them from 0.
  const int32_t i = r - 1;
  FieldGFB* field = loaded.FieldAtRecord(f, r);
  // A field that is missing, renamed or retyped at this record fails before any value is read.
  if (field->IsNone() || field->name() != d.name || field->type() != d.type) {
    return ::testing::AssertionFailure() << "field " << f << " is not " << d.name;
  }
  const Stru_Data& data = field->data();
  bool same = true;
  switch (d.type) {
    case ft::kInteger: case ft::kByte: case ft::kBoolean: case ft::kWord: case ft::kCardinal:
    case ft::kInt64:
      same = field->AsInt64() == t.Integer(f, i);
      break;
    case ft::kRawInteger:
      // Raw integers are compared as 32-bit values, so the station's 64-bit integer is cut to 32
      // bits first.
      same = field->AsRaw() == static_cast<int32_t>(t.Integer(f, i));
      break;
    case ft::kSeconds2000:
      // The station keeps these as whole seconds since 2000, while the engine reads them as a
      // date-time.
      same = field->AsDateTime() == FromSecondsSince2000(t.Integer(f, i));
      break;
    case ft::kInteger10: case ft::kInteger12: case ft::kInteger14: case ft::kInteger19:
      // These types are read straight from the field's data arrays at index i rather than through
      // an As accessor.
      same = ValueAt(data.integers, i) == t.Integer(f, i);
      break;
    case ft::kInt64_20:
      same = ValueAt(data.int64s, i) == t.Integer(f, i);
      break;
    case ft::kChar:
      same = ValueAt(data.chars, i) == t.Integer(f, i);
      break;
    case ft::kSingle:
      // A single is compared after the station's double is narrowed to float, the precision the
      // image carries.
      same = field->AsFloat() == static_cast<float>(t.Real(f, i));
      break;
    case ft::kDouble:
      same = ValueAt(data.doubles, i) == t.Real(f, i);
      break;
    case ft::kDateTime:
      same = field->AsDateTime() == t.Real(f, i);
      break;
    case ft::kText: case ft::kHeapText:
      same = field->AsString() == t.Text(f, i);
      break;
    case ft::kDictWord: case ft::kDictByte:
      // Dictionary fields must agree on both the code and its text.
      same = field->AsInteger() == t.Integer(f, i) && field->AsString() == t.Text(f, i);
      break;
    case ft::kBlob: case ft::kFlagBlob: {
      const ByteSpan b = t.Blob(f, i);
      same = field->AsBytes() == Bytes(b.begin(), b.end());
      break;
    }
    case ft::kTextList: {
      std::string expected;
      // The engine reads a text list as each entry in double quotes followed by a space, so {"a",
      // ""} must read as "a" "" with a trailing space.
      for (const std::string& s : t.TextList(f, i)) expected += "\"" + s + "\" ";
      same = field->AsString() == expected;
      break;
    }
    default:
      // A type not listed here fails the case rather than passing unchecked.
      return ::testing::AssertionFailure() << "unexpected type " << int(d.type);
  }
  if (!same) {
    return ::testing::AssertionFailure() << t.name() << "." << d.name << " (" << f
                                         << ") of record " << r << ": engine reads "
                                         << Cp1251ToUtf8(field->AsString());
  }
  return ::testing::AssertionSuccess();
}

// The view position of the record with the key, 0 when none.
int32_t PositionOfKey(TGFBaseC& t, int32_t key) {
  // Linear scan over view positions, so records hidden from the view are never found.
  for (int32_t p = 1; p <= t.Count(); ++p) {
    if (t.FieldByNumberAt(1, p)->AsInteger() == key) return p;
  }
  return 0;
}

class StationImagesTest : public ::testing::Test {
 protected:
  // Each test gets its own demo station, so edits applied in one test never reach another.
  Station station_ = BuildDemoStation(kNow);
};

TEST_F(StationImagesTest, EveryDemoTableLoadsWithEveryValueAtItsFieldNumber) {
  for (const StationTable& t : station_.tables) {
    SCOPED_TRACE(t.name());
    const auto loaded = Load(t);
    // The physical count includes records marked deleted, so it must equal the station's record
    // count even where the view is shorter.
    ASSERT_EQ(loaded->PhysicalCount(), t.record_count());
    ASSERT_EQ(loaded->FieldCount(), t.field_count());
    for (int f = 1; f <= t.field_count(); ++f) {
      for (int32_t r = 1; r <= t.record_count(); ++r) {
        ASSERT_TRUE(SameValue(*loaded, t, f, r));
      }
    }
  }
}

TEST_F(StationImagesTest, NamedFieldsAndTheViewAsTheServiceUsesThem) {
  const auto object = Load(*station_.Find("object"));
  EXPECT_EQ(object->Count(), kDemoObjectCount - 1);  // 10099 is deleted
  EXPECT_EQ(object->FieldNumber("n_abs"), 1);
  EXPECT_EQ(object->FieldNumber("p_d"), 2);
  EXPECT_EQ(object->FieldNumber("bobsl"), object_field::kMaintenanceStart);
  EXPECT_EQ(object->FieldNumber("bobslt"), object_field::kMaintenanceStartTime);
  // 10001: ivanov's radio object.
  EXPECT_EQ(object->FieldByNumberAt(object_field::kNumber, 1)->AsString(), "10001");
  // The maintenance text is the technician's login, "@#", then the name in CP1251.
  EXPECT_EQ(object->FieldByNumberAt(object_field::kMaintenance, 1)->AsString(),
            "ivanov@#" + Ansi("Иванов С.П."));
  EXPECT_EQ(object->FieldByNumberAt(object_field::kStateFlags, 1)->AsBytes()[0] & 0x20, 0x20);
  EXPECT_EQ(object->FieldByNumberAt(object_field::kDeviceKind, 1)->AsInteger(), 37);
  EXPECT_EQ(object->FieldByNumberAt(object_field::kDeviceSettings, 1)->AsBytes().size(), 128u);
  EXPECT_GT(object->FieldByNameAt("bobsl", 1)->AsDateTime(), DateOf(kNow));

  const auto card = Load(*station_.Find("obslrt"));
  EXPECT_EQ(card->FieldByNameAt("object", 1)->AsInteger(), 1);

  const auto users = Load(*station_.Find("lkuser"));
  EXPECT_EQ(users->FieldByNumberAt(lkuser_field::kLogin, 1)->AsString(), "ivanov");
  EXPECT_EQ(users->FieldByNumberAt(lkuser_field::kPhone, 1)->AsInt64(), 79161000001LL);

  const auto classes = Load(*station_.Find("evclass"));
  EXPECT_EQ(classes->FieldByNumberAt(evclass_field::kTextColour, 1)->AsString(), "FFFFFF");
  EXPECT_EQ(classes->FieldByNumberAt(evclass_field::kBackColour, 1)->AsRaw(), 0xFF);
}

// A technician's edit travels as the table's change image; the station
// applies it and its record update brings it back into gatesvc's table.
TEST_F(StationImagesTest, PostedEditComesBackAsRecordUpdate) {
  const auto requests = Load(*station_.Find("zayavki"));
  Bytes sent;
  int32_t command = 0;
  // Post passes the engine's outgoing command and image to this hook, and the test keeps copies to
  // apply at the station.
  requests->OnNetDataSend = [&](TGFBaseC&, int32_t c, ByteSpan data) {
    command = c;
    sent.assign(data.begin(), data.end());
    return true;
  };
  // Key 2's view position is looked up rather than assumed, since a view position need not equal
  // the key.
  const int32_t p = PositionOfKey(*requests, 2);
  ASSERT_GT(p, 0);
  const int64_t state = requests->FieldByNumberAt(zayavki_field::kTechState, p)->AsInteger();
  requests->SetRecordIndex(p);
  requests->Edit();
  // OR-ing in 2 sets one state bit and keeps the others, so the checks below expect state | 2.
  requests->FieldByNumber(zayavki_field::kTechState)->SetInteger(static_cast<int32_t>(state | 2));
  requests->FieldByNumber(zayavki_field::kResult)->SetString(Ansi("Заменён датчик"));
  requests->Post();
  ASSERT_EQ(command, kCommandEditRecord);

  const DateTime later = kNow + 1.0 / 24;
  // true says the image edits an existing record; the later time comes back as the record's r_dt.
  const StationChange change = ApplyChangeImage(station_, true, sent, later);
  ASSERT_TRUE(change.status.ok()) << change.status.ToString();
  EXPECT_EQ(change.table, "zayavki");
  // Index 1 is the 0-based station index of the record with key 2.
  EXPECT_EQ(change.index, 1);
  ASSERT_FALSE(change.record_update.empty());
  const StationTable& station_requests = *station_.Find("zayavki");
  EXPECT_EQ(station_requests.Integer(zayavki_field::kTechState, 1), state | 2);

  // The station's record update goes back into the same engine table, as the station's reply
  // would.
  ASSERT_TRUE(requests->ApplyRecordImage(change.record_update).ok());
  requests->Refresh();
  EXPECT_EQ(requests->FieldByNumberAt(zayavki_field::kTechState, p)->AsInteger(), state | 2);
  EXPECT_EQ(requests->FieldByNumberAt(zayavki_field::kResult, p)->AsString(),
            Ansi("Заменён датчик"));
  // r_dt holds the whole seconds since 2000 of the time passed to ApplyChangeImage.
  EXPECT_EQ(requests->FieldByNameAt("r_dt", p)->AsInt64(), SecondsSince2000(later));
}

TEST_F(StationImagesTest, NewRecordGetsTheNextKeyAndTravelsWhole) {
  const StationTable& station_assignments = *station_.Find("zadachp");
  const auto assignments = Load(station_assignments);
  Bytes sent;
  assignments->OnNetDataSend = [&](TGFBaseC&, int32_t, ByteSpan data) {
    sent.assign(data.begin(), data.end());
    return true;
  };
  // Append starts a record with no key set; the key comes from the station.
  assignments->Append();
  assignments->FieldByNumber(zadachp_field::kTechnician)->SetString("petrov");
  assignments->FieldByNumber(zadachp_field::kText)->SetString(Ansi("Проверить шлейфы"));
  assignments->FieldByNumber(zadachp_field::kGivenTime)->SetDateTime(kNow);
  assignments->Post();

  const int32_t before = station_assignments.record_count();
  // false marks the image as a new record, so the station appends it instead of looking up a key.
  const StationChange change = ApplyChangeImage(station_, false, sent, kNow);
  ASSERT_TRUE(change.status.ok()) << change.status.ToString();
  // The new record lands at the 0-based index equal to the old count and gets that count plus one
  // as its key: with 5 records, index 5 and key 6.
  EXPECT_EQ(change.index, before);
  EXPECT_EQ(station_assignments.Key(before), before + 1);

  ASSERT_TRUE(assignments->ApplyRecordImage(change.record_update).ok());
  assignments->Refresh();
  ASSERT_EQ(assignments->PhysicalCount(), before + 1);
  // The returned update must carry every field, checked against the station at physical record
  // before + 1.
  for (int f = 1; f <= station_assignments.field_count(); ++f) {
    EXPECT_TRUE(SameValue(*assignments, station_assignments, f, before + 1));
  }
  const int32_t p = PositionOfKey(*assignments, before + 1);
  ASSERT_GT(p, 0);
  EXPECT_EQ(assignments->FieldByNumberAt(zadachp_field::kTechnician, p)->AsString(), "petrov");
}

// Heap texts and dictionary texts change at the station; the record update
// keeps gatesvc's heap and dictionary the same as a fresh full load.
TEST_F(StationImagesTest, HeapAndDictionaryEditsMatchAFreshLoad) {
  StationTable& station_objects = *station_.Find("object");
  const auto objects = Load(station_objects);
  Bytes sent;
  objects->OnNetDataSend = [&](TGFBaseC&, int32_t, ByteSpan data) {
    sent.assign(data.begin(), data.end());
    return true;
  };
  // Each edit sets a text field of the record with the given key: notes, an existing dictionary
  // text, one not yet in the dictionary, and a district.
  struct Edit {
    int32_t key;
    int field;
    std::string text;
  } const edits[] = {
      {4, object_field::kNotes, Ansi("Ключ в сейфе охраны")},
      {5, object_field::kNotes, ""},
      {4, object_field::kKind, Ansi("Склад")},   // an existing dictionary text
      {6, object_field::kKind, Ansi("Ангар")},   // a new one
      {7, object_field::kDistrict, Ansi("Заволжский")},
  };
  // Each edit is posted, applied at the station and its update applied back before the next one,
  // so sent always holds the latest image.
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.key);
    objects->SetRecordIndex(PositionOfKey(*objects, e.key));
    objects->Edit();
    objects->FieldByNumber(e.field)->SetString(e.text);
    objects->Post();
    const StationChange change = ApplyChangeImage(station_, true, sent, kNow);
    ASSERT_TRUE(change.status.ok()) << change.status.ToString();
    ASSERT_TRUE(objects->ApplyRecordImage(change.record_update).ok());
    objects->Refresh();
    EXPECT_EQ(objects->FieldByNumberAt(e.field, PositionOfKey(*objects, e.key))->AsString(), e.text);
  }
  // A fresh load from the edited station is the reference: the incrementally updated table must
  // read the same text at every physical record of the edited fields.
  const auto fresh = Load(station_objects);
  for (int f : {object_field::kNotes, object_field::kKind, object_field::kDistrict}) {
    for (int32_t r = 1; r <= station_objects.record_count(); ++r) {
      ASSERT_EQ(objects->FieldAtRecord(f, r)->AsString(), fresh->FieldAtRecord(f, r)->AsString())
          << "field " << f << " record " << r;
      ASSERT_TRUE(SameValue(*objects, station_objects, f, r));
    }
  }
}

TEST_F(StationImagesTest, BrokenChangeImagesChangeNothing) {
  const auto requests = Load(*station_.Find("zayavki"));
  Bytes good;
  requests->OnNetDataSend = [&](TGFBaseC&, int32_t, ByteSpan data) {
    good.assign(data.begin(), data.end());
    return true;
  };
  requests->SetRecordIndex(1);
  requests->Edit();
  requests->FieldByNumber(zayavki_field::kResult)->SetString("x");
  requests->Post();
  ASSERT_FALSE(good.empty());

  // Byte 1 is the first letter of the table name, so other_table names a table the station lacks.
  Bytes other_table = good;
  other_table[1] = 'q';  // "qayavki"
  Bytes unknown_field = good;
  unknown_field[9 + 4 + 1] = 'Q';  // the first entry's field name
  const struct {
    const char* what;
    Bytes image;
    bool existing;
  } cases[] = {
      {"empty", {}, true},
      {"unknown table", other_table, true},
      {"unknown field", unknown_field, true},
      {"cut in the key", Bytes(good.begin(), good.begin() + 11), true},
      {"cut in an entry", Bytes(good.begin(), good.begin() + 20), true},
  };
  // The good image itself is never applied, so after every broken case the station must still
  // match a demo station freshly built with the same clock.
  const Station before = BuildDemoStation(kNow);
  for (const auto& c : cases) {
    const StationChange change = ApplyChangeImage(station_, c.existing, c.image, kNow);
    EXPECT_FALSE(change.status.ok()) << c.what;
    EXPECT_TRUE(change.record_update.empty()) << c.what;
  }
  EXPECT_EQ(station_.Find("zayavki")->Text(zayavki_field::kResult, 0),
            before.Find("zayavki")->Text(zayavki_field::kResult, 0));

  // An edit of a key that is gone is no error and changes nothing.
  Bytes gone = good;
  // Changing byte 9 gives a key the station does not hold; index -1 reports that no record was
  // touched.
  gone[9] = 0x7F;
  const StationChange change = ApplyChangeImage(station_, true, gone, kNow);
  EXPECT_TRUE(change.status.ok());
  EXPECT_EQ(change.index, -1);
  EXPECT_TRUE(change.record_update.empty());
}

TEST_F(StationImagesTest, DeletionMarkHidesTheRecord) {
  const StationTable& users = *station_.Find("lkuser");
  const auto loaded = Load(users);
  // The mark is built from the station table and read back before the engine applies it;
  // afterwards the view count drops by one and key 2 is no longer found.
  const Bytes mark = DeletionMarkImage(users, 2);
  DeletionMark read;
  ASSERT_TRUE(ReadDeletionMark(mark, &read).ok());
  EXPECT_EQ(read.table_name, "lkuser");
  EXPECT_TRUE(loaded->MarkDeleted(read.key));
  loaded->Refresh();
  EXPECT_EQ(loaded->Count(), users.record_count() - 1);
  EXPECT_EQ(PositionOfKey(*loaded, 2), 0);
}

TEST(ScaleImagesTest, GeneratedStationLoads) {
  ScaleOptions options;
  options.object_count = 300;
  options.technician_count = 3;
  const Station station = GenerateScaleStation(options);
  uint64_t total = 0;
  for (const StationTable& t : station.tables) {
    const auto loaded = Load(t);
    EXPECT_EQ(loaded->PhysicalCount(), t.record_count());
    // The per-table sizes are summed here so that FullTableImagesSize can be checked against them.
    total += FullTableImage(t).size();
  }
  EXPECT_EQ(FullTableImagesSize(station), total);
  // About 4 KB per object record: 50 000 objects give the 200 MB of the
  // replication benchmark from "object" alone.
  const uint64_t object_image = FullTableImage(*station.Find("object")).size();
  // Average bytes per object record over the 300 objects, by integer division.
  EXPECT_GT(object_image / 300, 4000u);
}

}  // namespace
}  // namespace gate
