/*
 * Holds the station schema to the fields the service reads. kReadFields lists, per table, a
 * 1-based field number, an optional name and the type codes that read accepts; the first test
 * looks each one up in StationFieldsOf and, for named ones, checks that MakeStationTable's
 * FieldNumber finds that same number. The other tests tie the named constants in object_field and
 * obslrt_field to the descriptors, and check that every table's descriptors are well formed:
 * names, ids, sizes, subsizes and the three leading fields.
 */
#include "tools/station_data/station_schema.h"

#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace gate {
namespace {

namespace ft = field_type;

// Every field the service reads: table, number, name (empty: read by number
// only, any name), and the type codes that the read works with.
struct ReadField {
  // Table name as passed to StationFieldsOf and MakeStationTable.
  const char* table;
  // 1-based field number; the test reads fields[number - 1].
  int number;
  const char* name;
  // The descriptor passes if its type is any one of these codes.
  std::set<uint8_t> types;
};

// Fields listed with this set pass with any of the four integer type codes; the other entries
// require one exact code.
const std::set<uint8_t> kAnyInteger = {ft::kInteger, ft::kByte, ft::kWord, ft::kCardinal};
const std::set<uint8_t> kByteValued = {ft::kByte};
const std::set<uint8_t> kText = {ft::kText};
const std::set<uint8_t> kDateTime = {ft::kDateTime};

const ReadField kReadFields[] = {
    // Every table: the key and the flag byte.
    {"object", 1, "n_abs", {ft::kInteger}},
    {"object", 2, "p_d", kByteValued},
    {"object", 7, "", {ft::kInteger}},  // number, also read as decimal text
    {"object", 8, "", kText},
    {"object", 12, "", kText},
    {"object", 15, "", kAnyInteger},
    {"object", 28, "", kByteValued},
    {"object", 29, "", {ft::kBlob}},
    {"object", 42, "", kText},
    {"object", 93, "", {ft::kBlob}},
    {"object", 160, "", kText},
    {"object", 43, "bobsl", kDateTime},
    {"object", 44, "bobslt", kDateTime},
    {"lkuser", 1, "n_abs", {ft::kInteger}},
    {"lkuser", 2, "p_d", kByteValued},
    {"lkuser", 7, "", kText},
    {"lkuser", 8, "", kText},
    {"lkuser", 9, "", kAnyInteger},
    {"lkuser", 10, "", {ft::kInt64}},
    {"lkuo", 7, "", {ft::kInteger}},
    {"lkuo", 8, "", {ft::kInteger}},
    {"evclass", 1, "n_abs", {ft::kInteger}},
    {"evclass", 7, "", kText},
    {"evclass", 8, "", kAnyInteger},
    {"evclass", 9, "", {ft::kRawInteger}},   // read raw: type 21 only
    {"evclass", 10, "", {ft::kRawInteger}},
    {"obslrt", 7, "", kText},
    {"obslrt", 8, "", kText},
    {"obslrt", 9, "", kByteValued},
    {"obslrt", 10, "", kText},
    {"obslrt", 12, "", kByteValued},
    {"obslrt", 13, "", kText},
    {"obslrt", 14, "object", {ft::kInteger}},
    {"zayavki", 8, "", kText},
    {"zayavki", 9, "", kText},
    {"zayavki", 11, "", kText},   // written with a text
    {"zayavki", 12, "", kDateTime},
    {"zayavki", 14, "", kText},
    {"zayavki", 16, "", kText},
    {"zayavki", 17, "", kText},
    {"zayavki", 25, "", kByteValued},  // read and written as an integer
    {"zadach", 7, "", kText},
    {"zadach", 8, "", kText},
    {"zadach", 12, "", kText},
    {"zadach", 13, "", kText},
    {"zadachpo", 7, "", {ft::kInteger}},
    {"zadachp", 7, "", {ft::kInteger}},
    {"zadachp", 8, "", kText},
    {"zadachp", 9, "", kDateTime},
    {"zadachp", 10, "", kText},
    {"zadachp", 11, "", kText},
    {"zadachp", 12, "", kDateTime},  // written with the current date-time
    {"zadachp", 13, "", kDateTime},
    {"zadachp", 14, "", kDateTime},
};

TEST(StationSchemaTest, FieldsTheServiceReadsHaveTheirNumberNameAndType) {
  for (const ReadField& r : kReadFields) {
    SCOPED_TRACE(std::string(r.table) + " field " + std::to_string(r.number));
    const std::vector<StationField> fields = StationFieldsOf(r.table);
    // A number beyond the descriptor count would index past the vector below, so the case stops
    // here first.
    ASSERT_GE(static_cast<int>(fields.size()), r.number);
    const StationField& f = fields[r.number - 1];
    EXPECT_TRUE(r.types.count(f.type)) << "type " << int(f.type);
    // An empty name skips both the name check and the lookup by name.
    if (*r.name != '\0') {
      EXPECT_EQ(f.name, r.name);
      // Fields found by name must be the first of that name.
      const StationTable t = MakeStationTable(r.table);
      EXPECT_EQ(t.FieldNumber(r.name), r.number);
    }
  }
}

TEST(StationSchemaTest, NamedConstantsMatchTheDescriptors) {
  const StationTable object = MakeStationTable("object");
  // The built table's field count must agree with the constant, and each name constant must find
  // its numbered constant.
  EXPECT_EQ(object.field_count(), object_field::kFieldCount);
  EXPECT_EQ(object.FieldNumber(object_field::kMaintenanceStartName),
            object_field::kMaintenanceStart);
  EXPECT_EQ(object.FieldNumber(object_field::kMaintenanceStartTimeName),
            object_field::kMaintenanceStartTime);
  EXPECT_EQ(object.field(object_field::kDeviceSettings).size, object_field::kDeviceSettingsSize);
  // Only a lower bound of two bytes is fixed for the state flags.
  EXPECT_GE(object.field(object_field::kStateFlags).size, 2);
  const StationTable obslrt = MakeStationTable("obslrt");
  EXPECT_EQ(obslrt.FieldNumber(obslrt_field::kObjectName), obslrt_field::kObject);
}

TEST(StationSchemaTest, DescriptorsAreLoadable) {
  for (std::string_view table : StationTableNames()) {
    SCOPED_TRACE(std::string(table));
    // Table names are at most eight characters long and start with a letter.
    ASSERT_LE(table.size(), 8u);
    ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(table[0])));
    const std::vector<StationField> fields = StationFieldsOf(table);
    ASSERT_GE(fields.size(), 7u);
    std::set<std::string> names;
    for (size_t i = 0; i < fields.size(); ++i) {
      const StationField& f = fields[i];
      SCOPED_TRACE(f.name);
      // Ids run 1, 2, 3 in descriptor order, so a field's id equals its number.
      EXPECT_EQ(f.id, static_cast<int32_t>(i + 1));
      EXPECT_FALSE(f.name.empty());
      EXPECT_LE(f.name.size(), 15u);
      // A second descriptor of a name already present would add no field
      // and shift every later field number.
      EXPECT_TRUE(names.insert(f.name).second) << "duplicate name";
      EXPECT_NE(StorageOf(f.type), Storage::kNone);
      // FixedWidth gives 0 for storage without a fixed width; only a non-zero width is checked
      // against the size.
      const int width = FixedWidth(StorageOf(f.type));
      if (width != 0) {
        EXPECT_EQ(f.size, width);
      }
      if (f.type == ft::kText) {
        EXPECT_GE(f.size, 2);
      }
      // Dictionary and text list types need a subsize of at least two.
      if (f.type == ft::kDictWord || f.type == ft::kDictByte || f.type == ft::kTextList) {
        EXPECT_GE(f.subsize, 2);
      }
      if (f.type == ft::kBlob || f.type == ft::kFlagBlob || f.type == ft::kTextList) {
        EXPECT_GT(f.size, 0);
      }
    }
    // Every table starts with the key n_abs, the flag byte p_d and r_dt, which must be a cardinal.
    EXPECT_EQ(fields[0].name, "n_abs");
    EXPECT_EQ(fields[1].name, "p_d");
    EXPECT_EQ(fields[2].name, "r_dt");
    EXPECT_EQ(fields[2].type, ft::kCardinal);
  }
  // A name that is not a station table gives an empty descriptor list rather than a failure.
  EXPECT_TRUE(StationFieldsOf("other").empty());
}

}  // namespace
}  // namespace gate
