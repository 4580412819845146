/*
 * Tests StationTable directly: values keep the width and precision of their field type, new
 * records start empty, fixed-size blobs and lists are cut or padded to their descriptor, and
 * dictionary fields map texts to codes. Sample gives each test one table with fields of most
 * types, numbered 1 to 12.
 */
#include "tools/station_data/station_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

namespace ft = field_type;

StationTable Sample() {
  // Each descriptor is id, name, type, size and subsize; the blob's size of 4 and the text list's
  // 3 entries set the cutting and padding checked below.
  std::vector<StationField> fields = {
      {1, "n_abs", ft::kInteger, 4, 0},     {2, "p_d", ft::kByte, 1, 0},
      {3, "w", ft::kWord, 2, 0},            {4, "c", ft::kCardinal, 4, 0},
      {5, "s", ft::kSingle, 4, 0},          {6, "txt", ft::kText, 9, 0},
      {7, "blob", ft::kBlob, 4, 0},         {8, "list", ft::kTextList, 3, 6},
      {9, "dict8", ft::kDictByte, 1, 17},   {10, "dict16", ft::kDictWord, 2, 17},
      {11, "big", ft::kInt64, 8, 0},        {12, "heap", ft::kHeapText, 4, 0},
  };
  return StationTable("sample", std::move(fields));
}

// Values keep what the type carries in an image, so they read back as the
// table engine will read them.
TEST(StationTableTest, IntegersKeepTheWidthOfTheirType) {
  // An integer keeps the low 32 bits signed, so 0x1'0000'0005 reads 5 and 0xFFFFFFFF reads -1; a
  // byte keeps the low 8 bits unsigned, so -1 reads 255; a cardinal reads -1 back as 0xFFFFFFFF;
  // an int64 keeps the full value.
  struct Case {
    int field;
    int64_t set;
    int64_t read;
  } const cases[] = {
      {1, 0x1'0000'0005LL, 5},         {1, -7, -7},
      {1, 0xFFFFFFFFLL, -1},           {2, 0x1FF, 0xFF},
      {2, -1, 255},                    {3, 70000, 70000 - 65536},
      {4, -1, 0xFFFFFFFFLL},           {11, -5'000'000'000LL, -5'000'000'000LL},
  };
  StationTable t = Sample();
  // One record at index 0 is enough, since every case writes and reads the same cell.
  t.AppendRecord();
  for (const Case& c : cases) {
    t.SetInteger(c.field, 0, c.set);
    EXPECT_EQ(t.Integer(c.field, 0), c.read) << "field " << c.field << " set " << c.set;
  }
}

TEST(StationTableTest, NewRecordsAreEmptyAndKeysAreFound) {
  StationTable t = Sample();
  // FindKey searches field 1 and gives -1 when no record has the key, including on an empty table.
  EXPECT_EQ(t.FindKey(1), -1);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.AppendRecord(), i);
    // Keys are 10, 20 and 30, so 20 is at index 1 and 21 is not found.
    t.SetInteger(1, i, 10 * (i + 1));
  }
  EXPECT_EQ(t.record_count(), 3);
  EXPECT_EQ(t.FindKey(20), 1);
  EXPECT_EQ(t.FindKey(21), -1);
  EXPECT_EQ(t.Integer(2, 2), 0);
  EXPECT_EQ(t.Real(5, 2), 0.0);
  EXPECT_EQ(t.Text(6, 2), "");
  EXPECT_EQ(t.Text(12, 2), "");
  // A new blob already has its full four bytes, a text list its three empty entries, and a
  // dictionary field code 0 with empty text.
  EXPECT_EQ(t.Blob(7, 2).size(), 4u);
  EXPECT_EQ(t.TextList(8, 2), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(t.Integer(9, 2), 0);
  EXPECT_EQ(t.Text(9, 2), "");
}

TEST(StationTableTest, TextsBlobsAndListsKeepTheirOwnRecord) {
  StationTable t = Sample();
  t.AppendRecord();
  t.AppendRecord();
  t.SetText(6, 0, "first");
  t.SetText(6, 1, "second");
  // Texts are stored per record: giving record 0 the text record 1 had must leave record 1's own
  // value alone.
  t.SetText(6, 0, "second");  // shared text, each record keeps its own value
  t.SetText(6, 1, "third");
  EXPECT_EQ(t.Text(6, 0), "second");
  EXPECT_EQ(t.Text(6, 1), "third");

  const uint8_t two[] = {1, 2};
  const uint8_t six[] = {1, 2, 3, 4, 5, 6};
  t.SetBlob(7, 0, six);  // cut to Size
  t.SetBlob(7, 1, two);  // padded with zeros
  EXPECT_EQ(Bytes(t.Blob(7, 0).begin(), t.Blob(7, 0).end()), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(t.Blob(7, 1).begin(), t.Blob(7, 1).end()), (Bytes{1, 2, 0, 0}));

  t.SetTextList(8, 1, {"a", "b", "c", "d"});
  t.SetTextList(8, 0, {"x"});
  // Lists longer than the size lose their tail, and shorter ones are padded with empty entries.
  EXPECT_EQ(t.TextList(8, 1), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t.TextList(8, 0), (std::vector<std::string>{"x", "", ""}));

  t.SetReal(5, 0, 0.1);  // a single keeps single precision
  // 0.1 is rounded to float on store, so the read equals 0.1f widened, not 0.1.
  EXPECT_EQ(t.Real(5, 0), static_cast<double>(0.1f));
}

TEST(StationTableTest, DictionaryTextsGetCodes) {
  StationTable t = Sample();
  for (int i = 0; i < 4; ++i) t.AppendRecord();
  t.SetText(9, 0, "flat");
  t.SetText(9, 1, "shop");
  t.SetText(9, 2, "flat");
  t.SetText(9, 3, "");
  // Codes are given from 1 in order of first use, a repeated text reuses its code, and an empty
  // text gets 0.
  EXPECT_EQ(t.Integer(9, 0), 1);
  EXPECT_EQ(t.Integer(9, 1), 2);
  EXPECT_EQ(t.Integer(9, 2), 1);
  EXPECT_EQ(t.Integer(9, 3), 0);
  ASSERT_EQ(t.Dictionary(9).size(), 2u);

  // An entry set by code renames every record that uses it; code 0 never
  // enters the dictionary.
  t.SetDictionaryEntry(9, 1, "flat 2");
  t.SetDictionaryEntry(9, 0, "none");
  EXPECT_EQ(t.Text(9, 2), "flat 2");
  EXPECT_EQ(t.Dictionary(9).size(), 2u);

  // The word dictionary accepts a code set directly; the next new text then takes the highest code
  // plus one, here 501.
  t.SetDictionaryEntry(10, 500, "district");
  t.SetInteger(10, 0, 500);
  t.SetText(10, 1, "other");  // next code after the highest
  EXPECT_EQ(t.Text(10, 0), "district");
  EXPECT_EQ(t.Integer(10, 1), 501);
}

TEST(StationTableTest, FieldsAreFoundByExactName) {
  const StationTable t = Sample();
  EXPECT_EQ(t.FieldNumber("txt"), 6);
  // Names match case-sensitively, and no match gives 0, which is never a field number.
  EXPECT_EQ(t.FieldNumber("TXT"), 0);
  EXPECT_EQ(t.FieldNumber("missing"), 0);
  EXPECT_EQ(t.field(12).type, ft::kHeapText);

  Station s;
  s.tables.push_back(Sample());
  EXPECT_NE(s.Find("sample"), nullptr);
  // Find gives null for a table name the station does not hold.
  EXPECT_EQ(s.Find("other"), nullptr);
}

}  // namespace
}  // namespace gate
