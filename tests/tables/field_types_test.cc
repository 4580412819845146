// Every type code through load, reads, record update and pending write.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "platform/date_time.h"
#include "tables/change_images.h"
#include "tables/field_type.h"
#include "tests/tables/table_fixture.h"

namespace gate {
namespace {

using namespace gate::testing;
namespace ft = field_type;

// AsFloat of a text that is not a number is a conversion failure.
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

// One row of the read table: a field descriptor, its one-record column, and what each As reader
// must return. A NaN as_float means only that TryAsFloat must refuse.
struct ReadCase {
  const char* label;
  FieldDescriptor d;
  ColumnValues column;  // one record
  int32_t as_integer;
  int64_t as_int64;
  bool as_boolean;
  float as_float;
  double as_date_time;
  std::string as_string;
};

// Builds a DateTime from calendar parts through EncodeDateTime. Its day count puts 01.01.2000 at
// 36526, as the type 25 zero row shows.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DateTimeParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  return EncodeDateTime(p);
}

// Some expected values follow from the storage width. The cardinal 4000000000 read as a 32-bit
// integer wraps to 4000000000 - 4294967296 = -294967296. Type 25 counts seconds from 01.01.2000,
// so 90061 = 86400 + 3600 + 60 + 1 prints as 02.01.2000 1:01:01. A cardinal named r_dt holding
// 86400 prints as the date one day later, 02.01.2000.
std::vector<ReadCase> ReadCases() {
  // Noon of 01.01.2000 is 36526.5, and AsInteger drops the fraction to give 36526.
  const double noon_2000 = At(2000, 1, 1, 12);
  // Texts use a comma as the decimal separator, and AsBoolean is true only for 1 or the text T.
  // Type 21 prints hex with at least four digits: 10 gives 000A and -1 gives FFFFFFFF. Blob bytes
  // print as decimals, each followed by a space; flag blobs print T for a 1 byte and F otherwise;
  // a list prints as quoted items, each followed by a space. Dictionary code 0 prints empty even
  // when the dictionary has an entry for 0, and so does a code the dictionary lacks.
  return {
      {"1 one", Fixed("f", ft::kInteger), Ints({1}), 1, 1, true, 1, 0, "1"},
      {"1 negative", Fixed("f", ft::kInteger), Ints({-7}), -7, -7, false, -7, 0, "-7"},
      {"2 number", Desc("f", ft::kText, 10), Texts({"42"}), 42, 42, false, 42, 0, "42"},
      {"2 T", Desc("f", ft::kText, 10), Texts({"T"}), 0, 0, true, kNotANumber, 0, "T"},
      {"2 fraction", Desc("f", ft::kText, 10), Texts({"12,5"}), 0, 0, false, 12.5f, 0, "12,5"},
      {"2 spaces and sign", Desc("f", ft::kText, 10), Texts({"  -3"}), -3, -3, false, -3, 0, "  -3"},
      {"3", Fixed("f", ft::kByte), Ints({200}), 200, 200, false, 200, 0, "200"},
      {"3 one", Fixed("f", ft::kByte), Ints({1}), 1, 1, true, 1, 0, "1"},
      {"4 true", Fixed("f", ft::kBoolean), Ints({1}), 1, 1, true, 1, 0, "T"},
      {"4 false", Fixed("f", ft::kBoolean), Ints({0}), 0, 0, false, 0, 0, "F"},
      {"5", Fixed("f", ft::kWord), Ints({65535}), 65535, 65535, false, 65535, 0, "65535"},
      {"5 one", Fixed("f", ft::kWord), Ints({1}), 1, 1, true, 1, 0, "1"},
      {"6", Fixed("f", ft::kSingle), Nums({2.75}), 2, 2, false, 2.75f, 0, "2,75"},
      {"6 negative", Fixed("f", ft::kSingle), Nums({-2.75}), -2, -2, false, -2.75f, 0, "-2,75"},
      {"6 single precision", Fixed("f", ft::kSingle), Nums({0.1}), 0, 0, false, 0.1f, 0,
       "0,100000001490116"},
      {"7", Fixed("f", ft::kDouble), Nums({1234.5678}), 1234, 1234, false, 1234.5678f, 0,
       "1234,5678"},
      {"7 large", Fixed("f", ft::kDouble), Nums({1e20}), -1, INT64_MAX, false, 1e20f, 0, "1E20"},
      {"7 small", Fixed("f", ft::kDouble), Nums({-1.5e-7}), 0, 0, false, -1.5e-7f, 0, "-1,5E-7"},
      {"8", Fixed("f", ft::kCardinal), Ints({4000000000}), -294967296, 4000000000, false, 4e9f, 0,
       "4000000000"},
      {"8 r_dt", Fixed("r_dt", ft::kCardinal), Ints({86400}), 86400, 86400, false, 86400, 0,
       "02.01.2000"},
      {"9", Fixed("f", ft::kDateTime), Nums({noon_2000}), 36526, 36526, false,
       static_cast<float>(noon_2000), noon_2000, "01.01.2000 12:00:00"},
      {"9 zero", Fixed("f", ft::kDateTime), Nums({0}), 0, 0, false, 0, 0, ""},
      {"9 negative", Fixed("f", ft::kDateTime), Nums({-1.5}), -1, -1, false, -1.5f, -1.5, ""},
      {"10", Fixed("f", ft::kInteger10), Ints({5}), 0, 0, false, 0, 0, ""},
      {"11", Desc("f", ft::kBlob, 3), Blobs({{1, 2, 255}}), 0, 0, false, 0, 0, "1 2 255 "},
      {"12", Fixed("f", ft::kInteger12), Ints({5}), 0, 0, false, 0, 0, ""},
      {"13", Fixed("f", ft::kInt64), Ints({int64_t{1} << 40}), 0, int64_t{1} << 40, false, 0, 0,
       "1099511627776"},
      {"14", Fixed("f", ft::kInteger14), Ints({5}), 0, 0, false, 0, 0, ""},
      {"15", Desc("f", ft::kDictWord, 2, 10), Dict({7}, {{7, "seven"}, {9, "nine"}}), 7, 0, false, 0,
       0, "seven"},
      {"15 code 0", Desc("f", ft::kDictWord, 2, 10), Dict({0}, {{0, "zero"}}), 0, 0, false, 0, 0, ""},
      {"15 code not in dictionary", Desc("f", ft::kDictWord, 2, 10), Dict({3}, {{7, "seven"}}), 3, 0,
       false, 0, 0, ""},
      {"16", Desc("f", ft::kDictByte, 1, 10), Dict({9}, {{7, "seven"}, {9, "nine"}}), 9, 0, false, 0,
       0, "nine"},
      {"18", Fixed("f", ft::kChar), Ints({'A'}), 0, 0, false, 0, 0, ""},
      {"19", Fixed("f", ft::kInteger19), Ints({5}), 0, 0, false, 0, 0, ""},
      {"20", Desc("f", ft::kInt64_20, 8), Ints({5}), 0, 0, false, 0, 0, ""},
      {"21", Fixed("f", ft::kRawInteger), Ints({10}), 0, 0, false, 0, 0, "000A"},
      {"21 negative", Fixed("f", ft::kRawInteger), Ints({-1}), 0, 0, false, 0, 0, "FFFFFFFF"},
      {"21 wide", Fixed("f", ft::kRawInteger), Ints({0x12345}), 0, 0, false, 0, 0, "12345"},
      {"22", Desc("f", ft::kFlagBlob, 3), Blobs({{1, 0, 2}}), 0, 0, false, 0, 0, "TFF"},
      {"23", Desc("f", ft::kTextList, 2, 5), Lists({{"ab", "c"}}), 0, 0, false, 0, 0, "\"ab\" \"c\" "},
      {"24", Desc("f", ft::kHeapText, 4), Texts({"123"}), 123, 123, false, 0, 0, "123"},
      {"25 zero", Fixed("f", ft::kSeconds2000), Ints({0}), 0, 0, false, 0, 36526, "01.01.2000"},
      {"25", Fixed("f", ft::kSeconds2000), Ints({90061}), 0, 0, false, 0, At(2000, 1, 2, 1, 1, 1),
       "02.01.2000 1:01:01"},
  };
}

// Parameterised over ReadCases, so each row is checked after a full load and again after a record
// update.
class FieldReads : public ::testing::TestWithParam<ReadCase> {};

// Checks all six readers against one row. For a NaN row only TryAsFloat is called, because the
// plain AsFloat would set the failure flag. Finally, none of the plain reads may have set the
// table's conversion-failure flag.
void ExpectReads(const ReadCase& c, FieldGFB* f) {
  EXPECT_EQ(f->AsInteger(), c.as_integer);
  EXPECT_EQ(f->AsInt64(), c.as_int64);
  EXPECT_EQ(f->AsBoolean(), c.as_boolean);
  if (std::isnan(c.as_float)) {
    float x = 1;
    EXPECT_FALSE(f->TryAsFloat(&x));
  } else {
    EXPECT_FLOAT_EQ(f->AsFloat(), c.as_float);
  }
  EXPECT_NEAR(f->AsDateTime(), c.as_date_time, 1e-9);
  EXPECT_EQ(f->AsString(), c.as_string);
  EXPECT_FALSE(f->table()->ConversionFailed());
}

// The test field comes after the key and flags fields, so it is field number 3, and the single
// record is index 1.
TEST_P(FieldReads, FromFullLoad) {
  const ReadCase& c = GetParam();
  std::vector<TestField> fields = KeyAndFlags({1}, {0});
  fields.push_back({c.d, c.column});
  TGFBaseC table("t");
  ASSERT_TRUE(LoadAndRefresh(table, FullImage("t", 1, fields)).ok());
  ASSERT_EQ(table.Count(), 1);
  ExpectReads(c, table.FieldByNumberAt(3, 1));
  // AsRaw gives a value only for type 21, the stored integer cast to 32 bits; every other type
  // gives nullopt.
  EXPECT_EQ(table.FieldAtRecord(3, 1)->AsRaw(),
            c.d.type == ft::kRawInteger ? std::optional<int32_t>(static_cast<int32_t>(c.column.integers[0]))
                                        : std::nullopt);
}

// The same value arriving as a record update for a record that was empty.
TEST_P(FieldReads, FromRecordUpdate) {
  // The table first loads an empty column that carries only the dictionary, so record 1 starts
  // without a value while dictionary texts can still be looked up.
  const ReadCase& c = GetParam();
  ColumnValues empty;
  empty.dictionary = c.column.dictionary;
  std::vector<TestField> fields = KeyAndFlags({1}, {0});
  fields.push_back({c.d, empty});
  TGFBaseC table("t");
  ASSERT_TRUE(LoadAndRefresh(table, FullImage("t", 1, fields)).ok());

  // Copies the row's one value into whichever FieldValue member its column filled; the other
  // members keep their defaults.
  FieldValue v;
  if (!c.column.integers.empty()) v.integer = c.column.integers[0];
  if (!c.column.numbers.empty()) v.number = c.column.numbers[0];
  if (!c.column.texts.empty()) v.text = c.column.texts[0];
  if (!c.column.blobs.empty()) v.blob = c.column.blobs[0];
  if (!c.column.lists.empty()) v.list = c.column.lists[0];
  // Dictionary values travel as a code plus its text, so the text matching the code is added. Code
  // 3 in the not-in-dictionary row matches nothing and is sent without text.
  for (const auto& [code, text] : c.column.dictionary) {
    if (code == v.integer) v.text = text;
  }
  // A heap text entry needs an offset and a length. The length is the text plus two more bytes, so
  // 123 gives 1 + 3 + 1 = 5.
  if (c.d.type == ft::kHeapText) {
    v.heap_offset = 1;
    v.heap_length = static_cast<int32_t>(1 + v.text.size() + 1);
  }
  RecordUpdateImageWriter update("t", 0, 1);
  update.AddEntry(c.d, v);
  // Reads happen only after Refresh, as they do after the full load.
  ASSERT_TRUE(table.ApplyRecordImage(update.Take()).ok());
  table.Refresh();
  ExpectReads(c, table.FieldByNumberAt(3, 1));
}

// Turns a label into a test name by replacing every non-alphanumeric character with an underscore,
// so "2 spaces and sign" becomes 2_spaces_and_sign. Labels must stay distinct after this
// replacement, because test names must be unique.
std::string CaseName(const char* label) {
  std::string name = label;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryType, FieldReads, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& p) { return CaseName(p.param.label); });

// Fields 3 and 4 are the blob and the flag blob over two records. The blob column has no entry for
// record 2, so it reads as three zero bytes. A non-blob field and record 0 also give zero bytes of
// the field's size, and an unknown name gives no bytes.
TEST(FieldReadsTest, BlobsReadTheirBytesAndOtherTypesSizeZeroBytes) {
  std::vector<TestField> fields = KeyAndFlags({1, 2}, {0, 0});
  fields.push_back({Desc("blob", ft::kBlob, 3), Blobs({{1, 2, 3}})});
  fields.push_back({Desc("flags", ft::kFlagBlob, 2), Blobs({{1, 0}, {0, 1}})});
  TGFBaseC table("t");
  ASSERT_TRUE(LoadAndRefresh(table, FullImage("t", 2, fields)).ok());
  EXPECT_EQ(table.FieldByNumberAt(3, 1)->AsBytes(), (Bytes{1, 2, 3}));
  EXPECT_EQ(table.FieldByNumberAt(3, 2)->AsBytes(), (Bytes{0, 0, 0}));  // not in the column
  EXPECT_EQ(table.FieldByNumberAt(4, 2)->AsBytes(), (Bytes{0, 1}));
  EXPECT_EQ(table.FieldByNumberAt(1, 1)->AsBytes(), (Bytes{0, 0, 0, 0}));  // Size of n_abs is 4
  EXPECT_EQ(table.FieldAtRecord(3, 0)->AsBytes(), (Bytes{0, 0, 0}));
  EXPECT_TRUE(table.FieldByName("none")->AsBytes().empty());
}

// Two texts that fail their conversions: 12a is not an integer, and 1.5 uses a point.
TEST(FieldReadsTest, ConversionFailuresAreReportedNotHidden) {
  std::vector<TestField> fields = KeyAndFlags({1}, {0});
  fields.push_back({Desc("heap", ft::kHeapText, 4), Texts({"12a"})});
  fields.push_back({Desc("text", ft::kText, 8), Texts({"1.5"})});  // the separator is a comma
  TGFBaseC table("t");
  ASSERT_TRUE(LoadAndRefresh(table, FullImage("t", 1, fields)).ok());

  // Both outputs start at 99, so i reading 0 afterwards shows that a failed Try read writes 0 as
  // well as returning false.
  int32_t i = 99;
  float x = 99;
  EXPECT_FALSE(table.FieldByNumberAt(3, 1)->TryAsInteger(&i));
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(table.FieldByNumberAt(4, 1)->TryAsFloat(&x));
  EXPECT_FALSE(table.ConversionFailed());  // the Try forms only answer

  // The plain readers return 0 and set the flag, and the error text names the field. The flag
  // stays set until ClearConversionError, so it is cleared between checks.
  EXPECT_EQ(table.FieldByNumberAt(3, 1)->AsInteger(), 0);
  EXPECT_TRUE(table.ConversionFailed());
  EXPECT_NE(table.ConversionError().find("heap"), std::string::npos);
  table.ClearConversionError();
  EXPECT_EQ(table.FieldByNumberAt(4, 1)->AsFloat(), 0);
  EXPECT_TRUE(table.ConversionFailed());
  table.ClearConversionError();
  // The same texts where the rules give 0 instead of a failure.
  EXPECT_EQ(table.FieldByNumberAt(3, 1)->AsInt64(), 0);
  EXPECT_EQ(table.FieldByNumberAt(4, 1)->AsInteger(), 0);
  EXPECT_FALSE(table.ConversionFailed());
}

// Records 0 and -1 lie before the data and read as zeros with the not-found text. A field number
// that does not exist gives a field whose IsNone is true and whose text is empty.
TEST(FieldReadsTest, NoRecordGivesZerosAndTheNotFoundText) {
  std::vector<TestField> fields = KeyAndFlags({1}, {0});
  fields.push_back({Desc("text", ft::kText, 8), Texts({"abc"})});
  TGFBaseC table("t");
  ASSERT_TRUE(LoadAndRefresh(table, FullImage("t", 1, fields)).ok());
  const std::string not_found = Ansi("Запись не найдена");
  FieldGFB* f = table.FieldAtRecord(3, 0);
  EXPECT_EQ(f->AsString(), not_found);
  EXPECT_EQ(f->AsInteger(), 0);
  EXPECT_EQ(table.FieldAtRecord(1, -1)->AsString(), not_found);
  // Beyond the column: empty, not the not-found text (the table has records).
  EXPECT_EQ(table.FieldAtRecord(3, 5)->AsString(), "");
  // Through no field: empty.
  EXPECT_EQ(table.FieldAtRecord(9, 1)->AsString(), "");
  EXPECT_TRUE(table.FieldAtRecord(9, 1)->IsNone());
}

// --- Pending writes, seen through the change image that Post sends ---------------

// The value of an entry in the form its storage uses, as one comparable text.
std::string Render(const FieldDescriptor& d, const FieldValue& v) {
  // Reduces an entry to one text by the storage kind of its type. Numbers become n: with up to
  // nine significant digits, texts and dictionary texts become t:, blob bytes become b: with each
  // byte followed by a space, and list items become l: with each item followed by |. Every other
  // storage becomes i: with the integer.
  switch (StorageOf(d.type)) {
    case Storage::kSingle:
    case Storage::kDouble:
    case Storage::kDateTime: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "n:%.9g", v.number);
      return buf;
    }
    case Storage::kText:
    case Storage::kDictWord:
    case Storage::kDictByte:
    case Storage::kHeap: return "t:" + v.text;
    case Storage::kBlob: {
      std::string out = "b:";
      for (uint8_t b : v.blob) out += std::to_string(b) + " ";
      return out;
    }
    case Storage::kTextList: {
      std::string out = "l:";
      for (const std::string& s : v.list) out += s + "|";
      return out;
    }
    default: return "i:" + std::to_string(v.integer);
  }
}

// One write row: a descriptor, the calls made on field 3 during Edit, and the rendered entry Post
// must send.
struct WriteCase {
  const char* label;
  FieldDescriptor d;
  std::function<void(FieldGFB&)> write;
  std::string sent;  // Render of the entry; empty: no entry
};

// Integer setters clamp or wrap depending on the type. SetInteger gives 255 on a byte for both -1
// and 300, and 65535 on a word for both -1 and 70000. SetInt64 gives 0 for negatives and caps
// large values, while on a cardinal it keeps only the low 32 bits, so 0x100000005 gives 5.
// SetString keeps low bits instead: 258 on a byte gives 2, 65537 on a word gives 1, and -1 on a
// cardinal gives 4294967295. A boolean takes only 1 or T as true, so 2 or a lowercase t give 0.
std::vector<WriteCase> WriteCases() {
  // 90061 seconds after 01.01.2000 is what SetDateTime must store for type 25; a date before 2000
  // stores 0.
  const DateTime t25 = At(2000, 1, 2, 1, 1, 1);
  // Type 10, and SetBytes on an integer, send an entry of 0 that marks the field without carrying
  // the value. A text that is not a number sends 0 for single but no entry at all for double. On a
  // date-time, a time of day is added to the record's date, 36526 + 0.5 = 36526.5, while an
  // unreadable time leaves just the date. Dictionary texts are sent as typed.
  return {
      {"SetInteger 1", Fixed("f", ft::kInteger), [](FieldGFB& f) { f.SetInteger(-5); }, "i:-5"},
      {"SetInteger 21", Fixed("f", ft::kRawInteger), [](FieldGFB& f) { f.SetInteger(10); }, "i:10"},
      {"SetInteger 2", Desc("f", ft::kText, 8), [](FieldGFB& f) { f.SetInteger(12); }, "t:12"},
      {"SetInteger 3 negative", Fixed("f", ft::kByte), [](FieldGFB& f) { f.SetInteger(-1); }, "i:255"},
      {"SetInteger 3 large", Fixed("f", ft::kByte), [](FieldGFB& f) { f.SetInteger(300); }, "i:255"},
      {"SetInteger 3", Fixed("f", ft::kByte), [](FieldGFB& f) { f.SetInteger(7); }, "i:7"},
      {"SetInteger 4 one", Fixed("f", ft::kBoolean), [](FieldGFB& f) { f.SetInteger(1); }, "i:1"},
      {"SetInteger 4 two", Fixed("f", ft::kBoolean), [](FieldGFB& f) { f.SetInteger(2); }, "i:0"},
      {"SetInteger 5 negative", Fixed("f", ft::kWord), [](FieldGFB& f) { f.SetInteger(-1); }, "i:65535"},
      {"SetInteger 5 large", Fixed("f", ft::kWord), [](FieldGFB& f) { f.SetInteger(70000); }, "i:65535"},
      {"SetInteger 6", Fixed("f", ft::kSingle), [](FieldGFB& f) { f.SetInteger(3); }, "n:3"},
      {"SetInteger 7", Fixed("f", ft::kDouble), [](FieldGFB& f) { f.SetInteger(3); }, "n:3"},
      {"SetInteger 8 negative", Fixed("f", ft::kCardinal), [](FieldGFB& f) { f.SetInteger(-5); }, "i:0"},
      {"SetInteger 25", Fixed("f", ft::kSeconds2000), [](FieldGFB& f) { f.SetInteger(60); }, "i:60"},
      {"SetInteger 9", Fixed("f", ft::kDateTime), [](FieldGFB& f) { f.SetInteger(40000); }, "n:40000"},
      {"SetInteger 10 marks only", Fixed("f", ft::kInteger10), [](FieldGFB& f) { f.SetInteger(9); }, "i:0"},
      {"SetInt64 1", Fixed("f", ft::kInteger), [](FieldGFB& f) { f.SetInt64(0x100000005); }, "i:5"},
      {"SetInt64 2", Desc("f", ft::kText, 20), [](FieldGFB& f) { f.SetInt64(int64_t{1} << 40); },
       "t:1099511627776"},
      {"SetInt64 3 negative", Fixed("f", ft::kByte), [](FieldGFB& f) { f.SetInt64(-1); }, "i:0"},
      {"SetInt64 3 large", Fixed("f", ft::kByte), [](FieldGFB& f) { f.SetInt64(1000); }, "i:255"},
      {"SetInt64 5 negative", Fixed("f", ft::kWord), [](FieldGFB& f) { f.SetInt64(-1); }, "i:0"},
      {"SetInt64 5 large", Fixed("f", ft::kWord), [](FieldGFB& f) { f.SetInt64(70000); }, "i:65535"},
      {"SetInt64 8 low bits", Fixed("f", ft::kCardinal), [](FieldGFB& f) { f.SetInt64(0x100000005); }, "i:5"},
      {"SetInt64 8 negative", Fixed("f", ft::kCardinal), [](FieldGFB& f) { f.SetInt64(-5); }, "i:0"},
      {"SetInt64 9", Fixed("f", ft::kDateTime), [](FieldGFB& f) { f.SetInt64(40000); }, "n:40000"},
      {"SetInt64 13", Fixed("f", ft::kInt64), [](FieldGFB& f) { f.SetInt64(-(int64_t{1} << 40)); },
       "i:-1099511627776"},
      {"SetBoolean 1", Fixed("f", ft::kInteger), [](FieldGFB& f) { f.SetBoolean(true); }, "i:1"},
      {"SetBoolean 3", Fixed("f", ft::kByte), [](FieldGFB& f) { f.SetBoolean(true); }, "i:1"},
      {"SetBoolean 4", Fixed("f", ft::kBoolean), [](FieldGFB& f) { f.SetBoolean(true); }, "i:1"},
      {"SetBoolean 2 true", Desc("f", ft::kText, 4), [](FieldGFB& f) { f.SetBoolean(true); }, "t:T"},
      {"SetBoolean 2 false", Desc("f", ft::kText, 4), [](FieldGFB& f) { f.SetBoolean(false); }, "t:F"},
      {"SetDateTime 9", Fixed("f", ft::kDateTime), [](FieldGFB& f) { f.SetDateTime(36526.75); },
       "n:36526.75"},
      {"SetDateTime 25", Fixed("f", ft::kSeconds2000), [t25](FieldGFB& f) { f.SetDateTime(t25); },
       "i:90061"},
      {"SetDateTime 25 before 2000", Fixed("f", ft::kSeconds2000),
       [](FieldGFB& f) { f.SetDateTime(At(1999, 12, 31)); }, "i:0"},
      {"SetString 1", Fixed("f", ft::kInteger), [](FieldGFB& f) { f.SetString("123"); }, "i:123"},
      {"SetString 1 not a number", Fixed("f", ft::kInteger), [](FieldGFB& f) { f.SetString("x"); }, "i:0"},
      {"SetString 3 low bits", Fixed("f", ft::kByte), [](FieldGFB& f) { f.SetString("258"); }, "i:2"},
      {"SetString 5 low bits", Fixed("f", ft::kWord), [](FieldGFB& f) { f.SetString("65537"); }, "i:1"},
      {"SetString 8", Fixed("f", ft::kCardinal), [](FieldGFB& f) { f.SetString("-1"); }, "i:4294967295"},
      {"SetString 2", Desc("f", ft::kText, 8), [](FieldGFB& f) { f.SetString("hello"); }, "t:hello"},
      {"SetString 2 cut to the slot", Desc("f", ft::kText, 4), [](FieldGFB& f) { f.SetString("hello"); },
       "t:hel"},
      {"SetString 24", Desc("f", ft::kHeapText, 4), [](FieldGFB& f) { f.SetString("heap text"); },
       "t:heap text"},
      {"SetString 4 T", Fixed("f", ft::kBoolean), [](FieldGFB& f) { f.SetString("T"); }, "i:1"},
      {"SetString 4 t", Fixed("f", ft::kBoolean), [](FieldGFB& f) { f.SetString("t"); }, "i:0"},
      {"SetString 6", Fixed("f", ft::kSingle), [](FieldGFB& f) { f.SetString("2,5"); }, "n:2.5"},
      {"SetString 6 not a number", Fixed("f", ft::kSingle), [](FieldGFB& f) { f.SetString("x"); }, "n:0"},
      {"SetString 7", Fixed("f", ft::kDouble), [](FieldGFB& f) { f.SetString("-2,5E3"); }, "n:-2500"},
      {"SetString 7 not a number", Fixed("f", ft::kDouble), [](FieldGFB& f) { f.SetString("2.5"); }, ""},
      {"SetString 7 clears an earlier change", Fixed("f", ft::kDouble),
       [](FieldGFB& f) {
         // The later failed SetString also drops the pending change SetInteger made, so Post sends
         // no entry.
         f.SetInteger(1);
         f.SetString("x");
       },
       ""},
      {"SetString 9 time of day", Fixed("f", ft::kDateTime), [](FieldGFB& f) { f.SetString("12:00:00"); },
       "n:36526.5"},
      {"SetString 9 not a time", Fixed("f", ft::kDateTime), [](FieldGFB& f) { f.SetString("noon"); },
       "n:36526"},
      {"SetString 15", Desc("f", ft::kDictWord, 2, 10), [](FieldGFB& f) { f.SetString("NINE"); }, "t:NINE"},
      {"SetString 16", Desc("f", ft::kDictByte, 1, 10), [](FieldGFB& f) { f.SetString("other"); },
       "t:other"},
      {"SetBytes 11", Desc("f", ft::kBlob, 3), [](FieldGFB& f) { f.SetBytes(Bytes{1, 2}); }, "b:1 2 0 "},
      {"SetBytes 22 cut", Desc("f", ft::kFlagBlob, 3), [](FieldGFB& f) { f.SetBytes(Bytes{1, 2, 3, 4}); },
       "b:1 2 3 "},
      {"SetBytes other type marks only", Fixed("f", ft::kInteger),
       [](FieldGFB& f) { f.SetBytes(Bytes{1, 2, 3, 4}); }, "i:0"},
  };
}

class PendingWrites : public ::testing::TestWithParam<WriteCase> {};

// Edits field 3 of record 1 with the row's calls, posts, and decodes what OnNetDataSend captured.
// Exactly one send, with the edit-record command, is expected, and after Post the field no longer
// reports a change.
TEST_P(PendingWrites, TravelInTheChangeImage) {
  const WriteCase& c = GetParam();
  // Record 1 holds a date-time of 01.01.2000 06:00 for the type 9 cases and a
  // dictionary {7 seven, 9 nine} for the dictionary cases.
  ColumnValues column;
  column.numbers = {36526.25};
  column.integers = {0};
  column.dictionary = {{7, "seven"}, {9, "nine"}};
  // Key 41 differs from the record index 1, so the check on image.key proves the image carries the
  // key.
  std::vector<TestField> fields = KeyAndFlags({41}, {0});
  fields.push_back({c.d, column});
  TGFBaseC table("t");
  ASSERT_TRUE(LoadAndRefresh(table, FullImage("t", 1, fields)).ok());

  std::vector<std::pair<int32_t, Bytes>> sent;
  // Captures each command and its bytes in sent instead of sending them anywhere.
  table.OnNetDataSend = [&](TGFBaseC&, int32_t command, ByteSpan data) {
    sent.emplace_back(command, Bytes(data.begin(), data.end()));
    return true;
  };
  table.SetRecordIndex(1);
  table.Edit();
  c.write(*table.FieldByNumber(3));
  table.Post();

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, kCommandEditRecord);
  ChangeImage image;
  const FieldDescriptor d = c.d;
  // The lookup resolves only the test field's name, to its descriptor; any other name gives
  // nullptr.
  ASSERT_TRUE(ReadChangeImage(sent[0].second, true,
                              [&](std::string_view name) { return name == d.name ? &d : nullptr; },
                              &image)
                  .ok());
  EXPECT_EQ(image.table_name, "t");
  EXPECT_EQ(image.key, 41);
  EXPECT_EQ(image.user_name, "");
  if (c.sent.empty()) {
    EXPECT_TRUE(image.entries.empty());
  } else {
    ASSERT_EQ(image.entries.size(), 1u);
    EXPECT_EQ(image.entries[0].first, "f");
    EXPECT_EQ(Render(c.d, image.entries[0].second), c.sent);
  }
  EXPECT_FALSE(table.FieldByNumber(3)->changed());
}

INSTANTIATE_TEST_SUITE_P(EveryType, PendingWrites, ::testing::ValuesIn(WriteCases()),
                         [](const ::testing::TestParamInfo<WriteCase>& p) { return CaseName(p.param.label); });

// One record with key 5 and seven fields of different types, positioned on record 1 before each
// test.
class PendingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<TestField> fields = KeyAndFlags({5}, {0});
    fields.push_back({Fixed("i", ft::kInteger), Ints({10})});
    fields.push_back({Fixed("b", ft::kBoolean), Ints({0})});
    fields.push_back({Fixed("s", ft::kSingle), Nums({1.5})});
    fields.push_back({Fixed("dt", ft::kDateTime), Nums({36526.25})});
    fields.push_back({Fixed("sec", ft::kSeconds2000), Ints({60})});
    fields.push_back({Desc("blob", ft::kBlob, 2), Blobs({{1, 1}})});
    fields.push_back({Desc("dict", ft::kDictWord, 2, 8), Dict({7}, {{7, "Seven"}, {9, "Nine"}})});
    ASSERT_TRUE(LoadAndRefresh(table_, FullImage("t", 1, fields)).ok());
    table_.SetRecordIndex(1);
  }
  TGFBaseC table_{"t"};
};

// Setters take effect only between Edit and Post or Cancel; before Edit, SetInteger leaves the
// field unchanged.
TEST_F(PendingFixture, ReadsUsePendingValuesOnlyWhileEditing) {
  FieldGFB* i = table_.FieldByName("i");
  i->SetInteger(99);  // not editing: nothing happens
  EXPECT_FALSE(i->changed());
  EXPECT_EQ(i->AsInteger(), 10);

  table_.Edit();
  table_.FieldByName("i")->SetInteger(99);
  table_.FieldByName("b")->SetBoolean(true);
  table_.FieldByName("s")->SetString("2,5");
  table_.FieldByName("dt")->SetString("18:00:00");
  table_.FieldByName("sec")->SetInteger(120);
  table_.FieldByName("blob")->SetBytes(Bytes{2, 3});
  EXPECT_EQ(table_.FieldByName("i")->AsInteger(), 99);
  EXPECT_EQ(table_.FieldByName("i")->AsInt64(), 10);  // never pending
  EXPECT_EQ(table_.FieldByName("i")->AsString(), "10");  // never pending
  EXPECT_TRUE(table_.FieldByName("b")->AsBoolean());
  EXPECT_FLOAT_EQ(table_.FieldByName("s")->AsFloat(), 2.5f);
  EXPECT_DOUBLE_EQ(table_.FieldByName("dt")->AsDateTime(), 36526.75);  // date preset by Edit
  // 120 seconds after 01.01.2000 is 36526 + 120/86400 days.
  EXPECT_DOUBLE_EQ(table_.FieldByName("sec")->AsDateTime(), 36526 + 120.0 / 86400);
  EXPECT_EQ(table_.FieldByName("blob")->AsBytes(), (Bytes{2, 3}));
  // Cancel drops every pending value, so reads return to the loaded record.
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("i")->AsInteger(), 10);
  EXPECT_FALSE(table_.FieldByName("i")->changed());
}

// SetString on a dictionary field picks the code whose text matches ignoring case, so NINE gives
// 9, and it keeps the text as typed. A text with no match gives code 0.
TEST_F(PendingFixture, DictionaryTextPicksTheCodeIgnoringCase) {
  table_.Edit();
  FieldGFB* d = table_.FieldByName("dict");
  d->SetString("NINE");
  EXPECT_EQ(d->pending().word, 9);
  EXPECT_EQ(d->pending().text, "NINE");
  d->SetString(Ansi("нет"));
  EXPECT_EQ(d->pending().word, 0);
  table_.Cancel();
}

}  // namespace
}  // namespace gate
