// Loading from the message server's images: full loads, record updates,
// deletion marks, and images that are broken in every way the network can
// break them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "common/short_string.h"
#include "tables/station_images.h"
#include "tests/tables/table_fixture.h"

namespace gate {
namespace {

using namespace gate::testing;
namespace ft = field_type;

// A table with every kind of column, three records.
std::vector<TestField> RichFields() {
  // KeyAndFlags supplies the first two fields, the key and the flags column. The flag 1 on the
  // second record is what makes Count() 2 while PhysicalCount() stays 3, and the eleven fields
  // pushed below bring the table to 13.
  std::vector<TestField> f = KeyAndFlags({11, 12, 13}, {0, 1, 0});
  f.push_back({Desc("name", ft::kText, 8), Texts({"one", "two", "three"})});
  f.push_back({Fixed("w", ft::kWord), Ints({1, 2, 3})});
  f.push_back({Fixed("d", ft::kDouble), Nums({1.5, 2.5, 3.5})});
  f.push_back({Fixed("dt", ft::kDateTime), Nums({36526, 36527.5, 0})});
  f.push_back({Desc("blob", ft::kBlob, 2), Blobs({{1, 2}, {3, 4}, {5, 6}})});
  f.push_back({Fixed("big", ft::kInt64), Ints({1, -2, 3})});
  // Codes 7, 9, 7 give code 7 two records and code 9 one, which are the histogram counts the first
  // test checks.
  f.push_back({Desc("kind", ft::kDictWord, 2, 6), Dict({7, 9, 7}, {{7, "seven"}, {9, "nine"}})});
  // The second record's code 0 has no dictionary entry here.
  f.push_back({Desc("mark", ft::kDictByte, 1, 4), Dict({1, 0, 2}, {{1, "a"}, {2, "b"}})});
  f.push_back({Desc("list", ft::kTextList, 2, 4), Lists({{"a", "b"}, {"c", ""}, {"", "dd"}})});
  f.push_back({Desc("memo", ft::kHeapText, 4), Texts({"alpha", "", "gamma"})});
  f.push_back({Fixed("sec", ft::kSeconds2000), Ints({0, 60, 3600})});
  return f;
}

// Every value of every field of every stored record, as AsString texts.
std::vector<std::string> Snapshot(TGFBaseC& t) {
  std::vector<std::string> out;
  // Fields and records are both numbered from 1, and each field is walked only to its own
  // ColumnLength, so a column that a cut image left short adds only the records it holds.
  for (int n = 1; n <= t.FieldCount(); ++n) {
    const size_t len = t.FieldByNumber(n)->ColumnLength();
    for (size_t r = 1; r <= len; ++r) {
      // FieldAtRecord addresses stored records, deleted ones included, so the snapshot does not
      // depend on the view. The "name@record=" key lets the cut test compare a partial value with
      // the full value of the same field and record by prefix.
      out.push_back(t.FieldByNumber(n)->name() + "@" + std::to_string(r) + "=" +
                    t.FieldAtRecord(n, static_cast<int32_t>(r))->AsString());
    }
  }
  return out;
}

TEST(FullLoadTest, FieldsFollowTheDescriptorsAndAReloadReplacesThem) {
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 3, RichFields())).ok());
  EXPECT_EQ(t.PhysicalCount(), 3);
  EXPECT_EQ(t.Count(), 2);  // record 2 is deleted
  EXPECT_EQ(t.FieldCount(), 13);
  EXPECT_EQ(t.FieldNumber("memo"), 12);
  // FieldByNumberAt counts positions in the view, which skips deleted record 2. Position 2 is
  // therefore stored record 3 and reads "gamma" rather than the empty second memo.
  EXPECT_EQ(t.FieldByNumberAt(12, 2)->AsString(), "gamma");
  // A list field reads as each slot quoted and followed by a space, here both slots of record 1.
  EXPECT_EQ(t.FieldByNumberAt(11, 1)->AsString(), "\"a\" \"b\" ");
  EXPECT_EQ(t.FieldByNumberAt(9, 2)->AsString(), "seven");
  // The histogram counts stored records, not the view. Code 7 is in records 1 and 3, and code 9
  // counts once even though its only record, 2, is deleted.
  EXPECT_EQ(t.FieldByNumberAt(9, 2)->HistogramCount(7), 2u);
  EXPECT_EQ(t.FieldByNumberAt(9, 2)->HistogramCount(9), 1u);
  // View position 2 is record 3, whose mark code 2 reads "b" from the dictionary.
  EXPECT_EQ(t.FieldByNumberAt(10, 2)->AsString(), "b");

  std::vector<TestField> other = KeyAndFlags({5}, {0});
  // Inserting at position 1 puts the text field second and pushes the flags column to third, which
  // is why the reload shows every record.
  other.insert(other.begin() + 1, {Desc("name", ft::kText, 8), Texts({"new"})});
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 1, other)).ok());
  EXPECT_EQ(t.FieldCount(), 3);
  EXPECT_EQ(t.FieldNumber("name"), 2);
  EXPECT_EQ(t.FieldByNumberAt(2, 1)->AsString(), "new");
  // The reload drops every column of the earlier image, so fields the new image does not name
  // vanish.
  EXPECT_FALSE(t.HasField("memo"));
  // Field 2 is a text now: no flag bytes, the record is visible.
  EXPECT_EQ(t.Count(), 1);
}

TEST(FullLoadTest, ASecondDescriptorOfANameAddsNoField) {
  std::vector<TestField> f = KeyAndFlags({1, 2}, {0, 0});
  f.push_back({Fixed("v", ft::kInteger), Ints({10, 20})});
  // Same name "v" as the field above, with other values.
  f.push_back({Fixed("v", ft::kInteger), Ints({30, 40})});
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 2, f)).ok());
  // Two descriptors named "v" still give one field, so the count is the key, the flags and "v".
  EXPECT_EQ(t.FieldCount(), 3);
  EXPECT_EQ(t.FieldByNumberAt(3, 2)->AsInteger(), 40);  // the later block replaced the column
}

TEST(FullLoadTest, NoRecordsGivesFieldsAndAnEmptyTable) {
  TGFBaseC t("t");
  const Bytes image = FullImage("t", 0, RichFields());
  // With zero records every column is empty. The image is only the 17-byte header and the thirteen
  // descriptors, and the loader must still create every field.
  EXPECT_EQ(image.size(), 17 + 13 * kFieldDescriptorSize);  // no blocks at all
  ASSERT_TRUE(LoadAndRefresh(t, image).ok());
  EXPECT_EQ(t.FieldCount(), 13);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.MaxNumberFileds(), 12);
  // An empty table has no current record and reports -1.
  EXPECT_EQ(t.AccessRecord(), -1);
}

TEST(FullLoadTest, AnEmptyHeapBecomesOneZeroByte) {
  std::vector<TestField> f = KeyAndFlags({1, 2}, {0, 0});
  ColumnValues memo;
  // Record 1 points at heap offset 0 and record 2 at offset 5, while the heap below is empty.
  memo.integers = {0, 5};
  memo.heap = Bytes{};
  f.push_back({Desc("memo", ft::kHeapText, 4), memo});
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 2, f)).ok());
  // The loader stores one zero byte for an empty heap. Offset 0 then reads a length byte of 0 and
  // yields an empty text, and offset 5 lies outside and reads empty too.
  EXPECT_EQ(t.FieldByNumber(3)->data().heap, Bytes{0});
  EXPECT_EQ(t.FieldByNumberAt(3, 1)->AsString(), "");
  EXPECT_EQ(t.FieldByNumberAt(3, 2)->AsString(), "");
}

TEST(FullLoadTest, HeapOffsetsOutsideTheHeapReadEmpty) {
  std::vector<TestField> f = KeyAndFlags({1, 2, 3, 4}, {0, 0, 0, 0});
  ColumnValues memo;
  // Traced against the heap below: offset 1 reads length 3 and the bytes 'a', 'b', 9; offsets -1
  // and 100 fall outside; offset 4 reads length 9 with nothing after it.
  memo.integers = {1, -1, 100, 4};
  memo.heap = Bytes{0, 3, 'a', 'b', 9};  // record 4: length 9 runs past the end
  f.push_back({Desc("memo", ft::kHeapText, 4), memo});
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 4, f)).ok());
  // Byte 9 comes back as a character, since the bytes after the length are taken as they are.
  EXPECT_EQ(t.FieldByNumberAt(3, 1)->AsString(), "ab\x09");
  EXPECT_EQ(t.FieldByNumberAt(3, 2)->AsString(), "");
  EXPECT_EQ(t.FieldByNumberAt(3, 3)->AsString(), "");
  EXPECT_EQ(t.FieldByNumberAt(3, 4)->AsString(), "");
}

TEST(FullLoadTest, ALengthByteLargerThanItsSlotIsCut) {
  ByteWriter w;
  // The image is built by hand: name slot, one record, one field, then a text column whose single
  // slot is four bytes wide.
  PutShortStringSlot(w, "t", kTableNameSlot);
  w.PutI32LE(1);
  w.PutI32LE(1);
  PutFieldDescriptor(w, Desc("name", ft::kText, 4));
  // A length of 200 in a four-byte slot. The value must be cut to the three bytes after the length
  // byte rather than read on past the slot.
  w.PutU8(200);
  w.PutBytes("abc");
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, w.bytes()).ok());
  EXPECT_EQ(t.FieldByNumberAt(1, 1)->AsString(), "abc");
}

// Cut at every byte: never reads past the end, keeps what it read, says where.
TEST(FullLoadTest, AnImageCutAtAnyByteKeepsWhatWasRead) {
  const Bytes image = FullImage("t", 3, RichFields());
  TGFBaseC whole("t");
  // LoadFullTable without Refresh is enough here, since Snapshot reads stored records and not the
  // view.
  ASSERT_TRUE(LoadFullTable(whole, image).ok());
  const std::vector<std::string> all = Snapshot(whole);

  // Every proper prefix, down to zero bytes, must fail; the full image itself is not tried.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TGFBaseC t("t");
    // A copy of only the first cut bytes, so the loader cannot see the rest of the vector.
    const Bytes part(image.begin(), image.begin() + cut);
    const ImageStatus s = LoadAndRefresh(t, part);
    ASSERT_FALSE(s.ok());
    // The status offset points at or before the cut, never at a byte that was not there.
    EXPECT_LE(s.offset(), cut);
    // Dictionary texts whose dictionary was cut read empty, heap texts whose
    // heap was cut are cut with it.
    for (const std::string& value : Snapshot(t)) {
      // Each partial value must be a prefix of some full value. The "name@record=" key makes that
      // hold only for the same field and record.
      EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                              [&](const std::string& full) { return full.starts_with(value); }))
          << value;
    }
  }
}

// One parameter of the broken-image suite: the bytes, and what the loader must report and keep.
struct BrokenImage {
  const char* label;
  Bytes image;
  size_t offset;        // where the status says it broke
  int fields_loaded;    // fields the table has afterwards
  int32_t count;        // physical count afterwards
};

// The name slot plus the two counts make the 17 bytes the offsets below start from. The record
// count sits at offset 9 and the field count at 13.
Bytes Header(int32_t records, int32_t fields) {
  ByteWriter w;
  PutShortStringSlot(w, "t", kTableNameSlot);
  w.PutI32LE(records);
  w.PutI32LE(fields);
  return w.Take();
}

// Takes the first part by value so the helpers can chain without changing their arguments.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Descriptor(const FieldDescriptor& d) {
  ByteWriter w;
  PutFieldDescriptor(w, d);
  return w.Take();
}

Bytes I32(int32_t v) {
  ByteWriter w;
  w.PutI32LE(v);
  return w.Take();
}

std::vector<BrokenImage> BrokenImages() {
  // An integer key field for two records: a 33-byte descriptor and two 4-byte values, which are
  // the 41 bytes in the offsets below.
  const Bytes key_block = Cat(Descriptor(Fixed("n_abs", ft::kInteger)), Cat(I32(1), I32(2)));
  // Offsets traced for these cases. Offsets 9 and 13 point at a refused count, and 17 + 41 points
  // at the second descriptor after a whole key block. 17 + 33 + 4 points at the key's second
  // value, of which one byte came. 17 + 41 + 33 + 2 points at a dictionary count after the two
  // code bytes, and 17 + 41 + 33 + 8 at a heap length after the two offsets. A huge field count
  // still loads the key; a huge record count loads nothing.
  return {
      {"shorter than the header", Bytes{1, 't', 0}, 0, 0, 0},
      {"huge record count", Cat(Header(std::numeric_limits<int32_t>::max(), 1), Bytes(83, 0)), 9, 0, 0},
      {"negative record count", Cat(Header(-1, 1), key_block), 9, 0, 0},
      {"negative field count", Cat(Header(2, -1), key_block), 13, 0, 2},
      {"huge field count", Cat(Header(2, std::numeric_limits<int32_t>::max()), key_block), 17 + 41, 1, 2},
      {"negative Size", Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("s", ft::kText, -5))), 17 + 41, 1, 2},
      {"text slot of Size 0", Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("s", ft::kText, 0))), 17 + 41, 1, 2},
      {"blob of absurd Size",
       Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("b", ft::kBlob, std::numeric_limits<int32_t>::max()))),
       17 + 41, 1, 2},
      {"list with Subsize 0", Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("l", ft::kTextList, 2, 0))),
       17 + 41, 1, 2},
      // Each width within bounds, but 4 GB per record: refused at its
      // descriptor, not after asking for the column.
      {"list of absurd Size x Subsize",
       Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("l", ft::kTextList, 65535, 65535))), 17 + 41, 1, 2},
      {"dictionary with Subsize 0", Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("k", ft::kDictWord, 2, 0))),
       17 + 41, 1, 2},
      {"type code 17", Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("x", 17, 4))), 17 + 41, 1, 2},
      {"type code 0", Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("x", 0, 4))), 17 + 41, 1, 2},
      {"type code 26", Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("x", 26, 4))), 17 + 41, 1, 2},
      {"column cut", Cat(Header(2, 1), Cat(Descriptor(Fixed("n_abs", ft::kInteger)), Bytes{1, 0, 0, 0, 9})),
       17 + 33 + 4, 1, 2},
      {"dictionary count past the image",
       Cat(Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("k", ft::kDictByte, 1, 4))),
           Cat(Bytes{1, 2}, Cat(I32(1000000), Bytes{1, 0, 1, 'x', 0, 0}))),
       17 + 41 + 33 + 2 + 4 + 6, 2, 2},
      {"negative dictionary count",
       Cat(Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("k", ft::kDictByte, 1, 4))), Cat(Bytes{1, 2}, I32(-3))),
       17 + 41 + 33 + 2, 2, 2},
      {"heap length past the image",
       Cat(Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("m", ft::kHeapText, 4))),
           Cat(Cat(I32(0), I32(1)), Cat(I32(std::numeric_limits<int32_t>::max()), Bytes{0, 2, 'h', 'i'}))),
       17 + 41 + 33 + 8 + 4 + 4, 2, 2},
      {"negative heap length",
       Cat(Cat(Cat(Header(2, 2), key_block), Descriptor(Desc("m", ft::kHeapText, 4))),
           Cat(Cat(I32(0), I32(1)), I32(-1))),
       17 + 41 + 33 + 8, 2, 2},
  };
}

// Each BrokenImage runs as its own test through GetParam.
class BrokenFullImages : public ::testing::TestWithParam<BrokenImage> {};

TEST_P(BrokenFullImages, StopWhereTheyBreakAndKeepTheRest) {
  const BrokenImage& c = GetParam();
  TGFBaseC t("t");
  const ImageStatus s = LoadAndRefresh(t, c.image);
  EXPECT_FALSE(s.ok());
  // The status text is printed on failure so a wrong offset shows the loader's own message.
  EXPECT_EQ(s.offset(), c.offset) << s.ToString();
  EXPECT_FALSE(s.message().empty());
  EXPECT_EQ(t.FieldCount(), c.fields_loaded);
  EXPECT_EQ(t.PhysicalCount(), c.count);
  // A broken image never makes the table large.
  EXPECT_LT(t.MemoryBytes(), 4096u + 64 * c.image.size());
  // When the key field and both records survived, the first key must read back as the 1 the key
  // block wrote.
  if (c.fields_loaded >= 1 && c.count == 2) {
    EXPECT_EQ(t.FieldAtRecord(1, 1)->AsInteger(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Network, BrokenFullImages, ::testing::ValuesIn(BrokenImages()),
                         [](const ::testing::TestParamInfo<BrokenImage>& p) {
                           std::string name = p.param.label;
                           // gtest allows only letters, digits and underscores in parameter names,
                           // so every other character of the label becomes '_'.
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(FullLoadTest, ADictionaryCutShortKeepsItsWholeEntries) {
  TGFBaseC t("t");
  // Reuses the broken image from the suite rather than building it again.
  const std::vector<BrokenImage> cases = BrokenImages();
  const auto it = std::find_if(cases.begin(), cases.end(), [](const BrokenImage& b) {
    return std::string_view(b.label) == "dictionary count past the image";
  });
  ASSERT_NE(it, cases.end());
  const BrokenImage& c = *it;
  // The load is known to fail; only what it kept is checked.
  LoadAndRefresh(t, c.image);
  std::vector<std::pair<std::string, uint32_t>> dict;
  t.DictionaryList("k", &dict);
  // The count claimed a million entries, but only one whole entry arrived, and that entry is kept
  // with its code.
  ASSERT_EQ(dict.size(), 1u);
  EXPECT_EQ(dict[0], (std::pair<std::string, uint32_t>("x", 1)));
  EXPECT_EQ(t.FieldAtRecord(2, 1)->AsString(), "x");  // code 1 also marks it deleted
}

// --- Record updates -----------------------------------------------------------------

class RecordUpdates : public ::testing::Test {
 protected:
  // Each test starts from a fresh table holding the three RichFields records, with record 2
  // deleted.
  void SetUp() override { ASSERT_TRUE(LoadAndRefresh(t_, FullImage("t", 3, RichFields())).ok()); }

  // Updates carry the table's own descriptor of a field, so its type and widths match the column.
  FieldDescriptor D(const char* name) { return t_.FieldByName(name)->Descriptor(); }

  TGFBaseC t_{"t"};
};

TEST_F(RecordUpdates, ReplaceValuesOfOneRecord) {
  // Index 0 is the first stored record, and 3 is the record count after the update. That equals
  // the current count, so nothing is added.
  RecordUpdateImageWriter w("t", 0, 3);
  w.AddEntry(D("name"), TextValue("uno"));
  w.AddEntry(D("big"), IntValue(-99));
  FieldValue list;
  list.list = {"x"};
  w.AddEntry(D("list"), list);
  ASSERT_TRUE(t_.ApplyRecordImage(w.Take()).ok());
  // Refresh rebuilds the view before the checks read through it by position.
  t_.Refresh();
  EXPECT_EQ(t_.FieldByNameAt("name", 1)->AsString(), "uno");
  EXPECT_EQ(t_.FieldByNameAt("big", 1)->AsInt64(), -99);
  // The update wrote one slot of the two, so the second list slot reads empty.
  EXPECT_EQ(t_.FieldByNameAt("list", 1)->AsString(), "\"x\" \"\" ");
  // View position 2 is stored record 3, which the update did not touch.
  EXPECT_EQ(t_.FieldByNameAt("name", 2)->AsString(), "three");
}

TEST_F(RecordUpdates, AnIndexAtTheCountAppendsARecord) {
  // Index 3 equals the current count, so with a new count of 4 the update adds a fourth record.
  RecordUpdateImageWriter w("t", 3, 4);
  w.AddEntry(D("n_abs"), IntValue(14));
  ASSERT_TRUE(t_.ApplyRecordImage(w.Take()).ok());
  t_.Refresh();
  EXPECT_EQ(t_.PhysicalCount(), 4);
  EXPECT_EQ(t_.KeyColumnLength(), 4u);
  // Records 1, 3 and 4 are visible; record 2 keeps its deletion mark.
  EXPECT_EQ(t_.Count(), 3);
  EXPECT_EQ(t_.FieldAtRecord(1, 4)->AsInteger(), 14);
  // Every other field of the new record is 0 or empty.
  for (int n = 2; n <= t_.FieldCount(); ++n) {
    EXPECT_EQ(t_.FieldByNumber(n)->ColumnLength(), 4u) << n;
  }
  EXPECT_EQ(t_.FieldAtRecord(3, 4)->AsString(), "");
  // The blob of Size 2 reads as two zero bytes for the new record.
  EXPECT_EQ(t_.FieldAtRecord(7, 4)->AsBytes(), (Bytes{0, 0}));
  EXPECT_EQ(t_.FieldAtRecord(11, 4)->AsString(), "\"\" \"\" ");
  EXPECT_EQ(t_.FieldAtRecord(12, 4)->AsString(), "");
  // The new record's kind code 0 enters the histogram like any other code.
  EXPECT_EQ(t_.FieldAtRecord(9, 4)->HistogramCount(0), 1u);
}

TEST_F(RecordUpdates, AnIndexBeyondTheCountExtendsEveryColumn) {
  // Index 5 with count 6 leaves records 4 and 5 without an entry. Every column still grows to six
  // records, and those two stay zero.
  RecordUpdateImageWriter w("t", 5, 6);
  w.AddEntry(D("n_abs"), IntValue(16));
  ASSERT_TRUE(t_.ApplyRecordImage(w.Take()).ok());
  t_.Refresh();
  EXPECT_EQ(t_.PhysicalCount(), 6);
  // Six stored records minus deleted record 2.
  EXPECT_EQ(t_.Count(), 5);
  // Record 4 was only filled, not written, so its key is 0.
  EXPECT_EQ(t_.FieldAtRecord(1, 4)->AsInteger(), 0);
  EXPECT_EQ(t_.FieldAtRecord(1, 6)->AsInteger(), 16);
}

TEST_F(RecordUpdates, ADictionaryUpdateRenamesACodeForEveryRecord) {
  // Index 1 is stored record 2, whose kind was code 9 and whose mark was code 0.
  RecordUpdateImageWriter w("t", 1, 3);
  FieldValue v = TextValue("SEVEN");
  // A dictionary value carries both a code and its text. Code 7 already exists, so its text is
  // replaced for every record with that code.
  v.integer = 7;
  w.AddEntry(D("kind"), v);
  FieldValue zero = TextValue("nothing");
  zero.integer = 0;
  w.AddEntry(D("mark"), zero);
  ASSERT_TRUE(t_.ApplyRecordImage(w.Take()).ok());
  t_.Refresh();
  // Records 1 and 3 had code 7 before; record 2 now has it too.
  EXPECT_EQ(t_.FieldAtRecord(9, 1)->AsString(), "SEVEN");
  EXPECT_EQ(t_.FieldAtRecord(9, 2)->AsString(), "SEVEN");
  EXPECT_EQ(t_.FieldAtRecord(9, 3)->AsString(), "SEVEN");
  // Record 2 moved from code 9 to code 7, so code 7 goes from 2 to 3 and code 9 drops to 0.
  EXPECT_EQ(t_.FieldByName("kind")->HistogramCount(7), 3u);
  EXPECT_EQ(t_.FieldByName("kind")->HistogramCount(9), 0u);
  std::vector<std::pair<std::string, uint32_t>> dict;
  t_.DictionaryList("mark", &dict);
  // The mark dictionary keeps its two entries, codes 1 and 2; "nothing" under code 0 is not
  // stored.
  EXPECT_EQ(dict.size(), 2u);  // code 0 never enters the dictionary
}

TEST_F(RecordUpdates, ANewDictionaryCodeIsAppended) {
  // Index 0 gives record 1 code 11, which the kind dictionary does not yet hold.
  RecordUpdateImageWriter w("t", 0, 3);
  FieldValue v = TextValue("xi");
  v.integer = 11;
  w.AddEntry(D("kind"), v);
  ASSERT_TRUE(t_.ApplyRecordImage(w.Take()).ok());
  std::vector<std::pair<std::string, uint32_t>> dict;
  t_.DictionaryList("kind", &dict);
  ASSERT_EQ(dict.size(), 3u);
  // A new code goes after the existing entries, so it is the third of three.
  EXPECT_EQ(dict[2], (std::pair<std::string, uint32_t>("xi", 11)));
  EXPECT_EQ(t_.FieldAtRecord(9, 1)->AsString(), "xi");
}

TEST_F(RecordUpdates, AHeapTextIsWrittenIntoTheResizedHeap) {
  // The memo heap's size after the full load.
  const size_t old = t_.FieldByName("memo")->data().heap.size();
  RecordUpdateImageWriter w("t", 1, 3);
  FieldValue v = TextValue("beta");
  // The new text goes at the old end of the heap.
  v.heap_offset = static_cast<int32_t>(old);
  // heap_length is the heap's total size after the update, old plus 5: room for a length byte and
  // the four characters of "beta".
  v.heap_length = static_cast<int32_t>(old + 5);
  w.AddEntry(D("memo"), v);
  ASSERT_TRUE(t_.ApplyRecordImage(w.Take()).ok());
  // FieldAtRecord counts stored records, so this is record 2 (index 1), not a view position.
  EXPECT_EQ(t_.FieldAtRecord(12, 2)->AsString(), "beta");
  // Growing the heap must leave record 1's text where it was.
  EXPECT_EQ(t_.FieldAtRecord(12, 1)->AsString(), "alpha");
}

struct BrokenUpdate {
  const char* label;
  int32_t index;
  int32_t count;
  bool bad_heap;
  bool unknown_field;
};

TEST_F(RecordUpdates, BrokenUpdatesStopAndSaySo) {
  // Each case breaks at a different place: the first five in the update's index or count, the last
  // two in an entry after "name" and before "w".
  const std::vector<BrokenUpdate> cases = {
      {"negative index", -1, 3, false, false},
      {"index at the new count", 3, 3, false, false},
      {"lowest count", 0, std::numeric_limits<int32_t>::min(), false, false},
      {"absurd count", 0, std::numeric_limits<int32_t>::max(), false, false},
      {"absurd index", std::numeric_limits<int32_t>::max() - 1, std::numeric_limits<int32_t>::max(), false, false},
      {"heap offset outside the heap", 0, 3, true, false},
      {"unknown field", 0, 3, false, true},
  };
  for (const BrokenUpdate& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own table so one broken update cannot leak into the next.
    TGFBaseC t("t");
    ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 3, RichFields())).ok());
    RecordUpdateImageWriter w("t", c.index, c.count);
    // Always the first entry, so it shows whether the update was applied up to its break.
    w.AddEntry(t.FieldByName("name")->Descriptor(), TextValue("first"));
    // Offset 2 with a total heap length of 4 cannot hold "long text", so the update is refused at
    // this entry.
    if (c.bad_heap) {
      FieldValue v = TextValue("long text");
      v.heap_offset = 2;
      v.heap_length = 4;
      w.AddEntry(t.FieldByName("memo")->Descriptor(), v);
    }
    if (c.unknown_field) w.AddEntry(Desc("nosuch", ft::kInteger, 4), IntValue(1));
    // The last entry comes after any break, so it must never be applied.
    w.AddEntry(t.FieldByName("w")->Descriptor(), IntValue(77));
    const ImageStatus s = t.ApplyRecordImage(w.Take());
    EXPECT_FALSE(s.ok());
    // Absurd counts must be refused before any column grows to them.
    EXPECT_LT(t.MemoryBytes(), size_t{1} << 20);
    t.Refresh();
    // A bad index or count is refused before any entry is applied. A bad later entry leaves the
    // entries before it applied.
    const bool partly_applied = c.bad_heap || c.unknown_field;
    EXPECT_EQ(t.FieldAtRecord(3, 1)->AsString(), partly_applied ? "first" : "one");
    EXPECT_EQ(t.FieldAtRecord(4, 1)->AsInteger(), 1);  // after the broken place: not applied
    // No case added a record.
    EXPECT_EQ(t.PhysicalCount(), 3);
  }
}

TEST_F(RecordUpdates, AnUpdateCutAtAnyByteNeverReadsPastIt) {
  // Index 3 with count 4 appends a record, filled by the four entries below.
  RecordUpdateImageWriter w("t", 3, 4);
  w.AddEntry(D("n_abs"), IntValue(14));
  w.AddEntry(D("name"), TextValue("four"));
  FieldValue memo = TextValue("delta");
  memo.heap_offset = 0;
  memo.heap_length = 6;
  w.AddEntry(D("memo"), memo);
  FieldValue kind = TextValue("new");
  kind.integer = 12;
  w.AddEntry(D("kind"), kind);
  const Bytes image = w.Take();
  for (size_t cut = 0; cut < image.size(); ++cut) {
    TGFBaseC t("t");
    // Each cut starts from a freshly loaded table, since a partial apply may have changed the
    // previous one.
    ASSERT_TRUE(LoadFullTable(t, FullImage("t", 3, RichFields())).ok());
    // A span of only the first cut bytes, so nothing beyond them is readable.
    const ImageStatus s = t.ApplyRecordImage(ByteSpan(image.data(), cut));
    // A cut exactly between two entries is a complete, shorter image.
    const bool between = cut == 17 || cut == 17 + 20 || cut == 17 + 20 + 24 || cut == 17 + 20 + 24 + 30;
    EXPECT_EQ(s.ok(), between) << cut << " " << s.ToString();
    // Refresh must cope with whatever a partial update left behind.
    t.Refresh();
  }
}

TEST_F(RecordUpdates, AColumnThatAnImageCutShortGrowsWhenUpdated) {
  // Field "w" loaded with 1 of 3 records.
  ByteWriter img;
  // Three records and two fields: the key column is whole, then the second column stops after its
  // first value.
  PutShortStringSlot(img, "t", kTableNameSlot);
  img.PutI32LE(3);
  img.PutI32LE(2);
  PutFieldDescriptor(img, Fixed("n_abs", ft::kInteger));
  for (int k : {1, 2, 3}) img.PutI32LE(k);
  PutFieldDescriptor(img, Fixed("w", ft::kWord));
  // One 2-byte value of the three, then the image ends.
  img.PutU16LE(5);
  TGFBaseC t("t");
  // The load fails, but the key column and the short "w" column are kept.
  EXPECT_FALSE(LoadAndRefresh(t, img.bytes()).ok());
  EXPECT_EQ(t.FieldByName("w")->ColumnLength(), 1u);
  // Index 2 is record 3, two records past the one value "w" holds.
  RecordUpdateImageWriter w("t", 2, 3);
  w.AddEntry(Fixed("w", ft::kWord), IntValue(9));
  ASSERT_TRUE(t.ApplyRecordImage(w.Take()).ok());
  // The column grows to three records so record 3 can take the value.
  EXPECT_EQ(t.FieldAtRecord(2, 3)->AsInteger(), 9);
  // Record 2 was never loaded, so the growth fills it with 0.
  EXPECT_EQ(t.FieldAtRecord(2, 2)->AsInteger(), 0);
}

// --- Deletion marks -----------------------------------------------------------------

TEST(DeletionMarkTest, MarksTheFirstRecordOfTheKey) {
  // Key 6 appears in both records 2 and 3.
  std::vector<TestField> f = KeyAndFlags({5, 6, 6}, {0, 0, 0});
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 3, f)).ok());
  // Only record 2, the first with key 6, is marked.
  EXPECT_TRUE(t.MarkDeleted(6));
  EXPECT_EQ(t.Count(), 3);  // not rebuilt yet
  t.Refresh();
  EXPECT_EQ(t.Count(), 2);
  // The view lists stored record numbers, and record 2 is gone from it.
  EXPECT_EQ(t.View(), (std::vector<int32_t>{1, 3}));
  // The mark is a 1 in the flags column, field 2.
  EXPECT_EQ(t.FieldAtRecord(2, 2)->AsInteger(), 1);
  // A key no record has returns false and changes nothing.
  EXPECT_FALSE(t.MarkDeleted(7));
  EXPECT_EQ(t.Count(), 2);

  DeletionMark mark;
  // A mark written for table "t" and key 5 reads back as the same pair.
  ASSERT_TRUE(ReadDeletionMark(WriteDeletionMark("t", 5), &mark).ok());
  EXPECT_EQ(mark.table_name, "t");
  EXPECT_EQ(mark.key, 5);
  EXPECT_FALSE(ReadDeletionMark(Bytes(12, 0), &mark).ok());
}

// --- Change count --------------------------------------------------------------------

// Every change of the stored records or the view raises ChangeCount; reads
// leave it alone, so that a reader caching by it does not rebuild for nothing.
TEST(ChangeCountTest, RisesWithEveryChangeAndOnlyThen) {
  TGFBaseC t("t");
  const std::vector<TestField> f = KeyAndFlags({5, 6, 7}, {0, 0, 0});
  RecordUpdateImageWriter update("t", 1, 3);
  update.AddEntry(Fixed("n_abs", ft::kInteger), IntValue(60));
  const Bytes update_image = update.Take();
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The cases run in this order on one table, and each needs the state the one before left. The
  // update rewrites record 2's key to 60, the deletion mark hits key 7 in record 3, and clear ends
  // with no fields.
  const Case cases[] = {
      {"full load", [&] { ASSERT_TRUE(LoadFullTable(t, FullImage("t", 3, f)).ok()); }},
      {"view rebuild", [&] { t.Refresh(); }},
      {"record update", [&] { ASSERT_TRUE(t.ApplyRecordImage(update_image).ok()); }},
      {"deletion mark", [&] { ASSERT_TRUE(t.MarkDeleted(7)); }},
      {"full load again", [&] { ASSERT_TRUE(LoadFullTable(t, FullImage("t", 3, f)).ok()); }},
      {"clear", [&] { t.Clear(); }},
  };
  for (const Case& c : cases) {
    const uint64_t before = t.ChangeCount();
    c.change();
    EXPECT_GT(t.ChangeCount(), before) << c.what;
    // After clear there are no fields to read, so the read checks are skipped.
    if (t.FieldCount() > 0) {
      const uint64_t changed = t.ChangeCount();
      // These reads and the SetFlagRefresh(false) below are the calls that must not move the
      // count.
      t.FieldByNameAt("n_abs", 1)->AsString();
      t.FieldAtRecord(2, 2)->AsInteger();
      t.SetFlagRefresh(false);
      EXPECT_EQ(t.ChangeCount(), changed) << c.what;
    }
  }
  // A table made later never shows a value another table has shown.
  TGFBaseC later("t");
  EXPECT_GT(later.ChangeCount(), t.ChangeCount());
}

}  // namespace
}  // namespace gate

namespace gate {
namespace {

// An image of `fields` integer fields "f1", "f2", ... and `records` records
// whose values are the record number.
Bytes ManyFieldsImage(int fields, int records) {
  // The name slot has a fixed width, so the header is 17 bytes here as with "t". Each field then
  // takes a 33-byte descriptor plus 4 bytes per record.
  ByteWriter w;
  PutShortStringSlot(w, "wide", kTableNameSlot);
  w.PutI32LE(records);
  w.PutI32LE(fields);
  for (int f = 1; f <= fields; ++f) {
    PutFieldDescriptor(w, Fixed("f" + std::to_string(f), ft::kInteger));
    for (int r = 1; r <= records; ++r) w.PutI32LE(r);
  }
  return w.Take();
}

TEST(FullLoadBoundsTest, RecordsOfZeroWidthFieldsMustBeBackedByBytes) {
  // Millions of records of fields that take no bytes, the count "backed" by
  // a tail of zeros that no column reads (it compresses to almost nothing).
  constexpr int32_t kRecords = 4'000'000;
  const struct {
    const char* name;
    std::vector<FieldDescriptor> fields;
    size_t column_bytes;
    bool loads;
  } cases[] = {
      {"blob of Size 0", {Desc("b", ft::kBlob, 0)}, 0, false},
      {"list of Size 0", {Desc("l", ft::kTextList, 0, 0)}, 0, false},
      {"two zero-width fields", {Desc("b", ft::kBlob, 0), Desc("l", ft::kTextList, 0, 0)}, 0, false},
      {"a byte per record backs them", {Desc("b", ft::kBlob, 0), Fixed("p_d", ft::kByte)}, kRecords, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteWriter w;
    PutShortStringSlot(w, "t", kTableNameSlot);
    w.PutI32LE(kRecords);
    w.PutI32LE(static_cast<int32_t>(c.fields.size()));
    for (const FieldDescriptor& d : c.fields) {
      PutFieldDescriptor(w, d);
      // Only the byte field gets column bytes, one per record; the zero-width fields get none.
      if (d.type == ft::kByte) w.PutBytes(Bytes(kRecords, 0));
    }
    Bytes image = w.Take();
    // Pads so that exactly kRecords bytes always follow the descriptors, however many of them a
    // column reads.
    image.resize(image.size() + kRecords - c.column_bytes, 0);  // the tail no column reads
    TGFBaseC t("t");
    const ImageStatus s = LoadAndRefresh(t, image);
    EXPECT_EQ(s.ok(), c.loads) << s.ToString();
    if (c.loads) {
      // A one-byte field gives every record a byte, so all four million records load and are
      // visible.
      EXPECT_EQ(t.Count(), kRecords);
    } else {
      // The refusal names the records as not backed by bytes.
      EXPECT_NE(s.message().find("not backed"), std::string::npos) << s.ToString();
      // Unlike a cut column, this refusal leaves the table empty, with no fields and no records.
      EXPECT_EQ(t.PhysicalCount(), 0);
      EXPECT_EQ(t.FieldCount(), 0);
      EXPECT_LT(t.MemoryBytes(), 4096u);
    }
  }
}

// An image that arrives while it is loaded gives the table a load of the
// whole image gives, wherever it was split: the loader asks for every byte
// before it reads it (inside the headers, inside a field's descriptor, at a
// column block's edge, between a dictionary's or a heap's two parts).
TEST(ArrivingImageTest, LoadsAsTheWholeImageWhereverItIsSplit) {
  Bytes cut = FullImage("t", 3, RichFields());
  // Cuts the last five bytes, inside the heap, so every split of this case must fail the same way.
  cut.resize(cut.size() - 5);  // the heap's last bytes are missing
  struct Case {
    const char* name;
    Bytes image;
  };
  const Case cases[] = {
      {"rich fields", FullImage("t", 3, RichFields())},
      {"broken image", cut},
      {"no records", FullImage("t", 0, KeyAndFlags({}, {}))},
      {"header only", Bytes(FullImage("t", 0, {}))},
  };
  for (const Case& c : cases) {
    TGFBaseC whole("t");
    // Loading the whole image at once gives the status and table that every split load must match.
    const ImageStatus whole_status = LoadFullTable(whole, c.image);
    // Each window size runs against every split point from 0 to the image's full length.
    for (const size_t window : {size_t{0}, size_t{1}, size_t{7}}) {
      for (size_t first = 0; first <= c.image.size(); ++first) {
        ArrivingImage arriving(c.image, first, window);
        FullTableLimits limits;
        // The loader calls need before reading bytes, which is how it waits for more of the image
        // to arrive.
        limits.need = arriving.Need();
        TGFBaseC t("t");
        const ImageStatus s = LoadFullTable(t, arriving.span(), limits);
        const std::string where = std::string(c.name) + " first " + std::to_string(first) +
                                  " window " + std::to_string(window);
        // Even the broken image must fail with the same message and offset.
        ASSERT_EQ(s.ToString(), whole_status.ToString()) << where;
        ASSERT_EQ(t.PhysicalCount(), whole.PhysicalCount()) << where;
        ASSERT_EQ(Snapshot(t), Snapshot(whole)) << where;
      }
    }
  }
}

// An image whose rest never comes (the link dropped, timed out or is
// stopping) ends the load with the table cleared, wherever it stopped.
TEST(ArrivingImageTest, AnImageThatStopsArrivingLeavesTheTableEmpty) {
  const Bytes image = FullImage("t", 3, RichFields());
  for (size_t arrives = 0; arrives < image.size(); ++arrives) {
    // Only the first arrives bytes ever come, and arrives stops one short of the full image.
    ArrivingImage arriving(image, 0, 0, arrives);
    FullTableLimits limits;
    size_t consumed = 0;
    limits.need = arriving.Need();
    // Keeps the last offset the loader reports as passed.
    limits.consumed = [&](size_t offset) { consumed = offset; };
    TGFBaseC t("t");
    const ImageStatus s = LoadFullTable(t, arriving.span(), limits);
    ASSERT_FALSE(s.ok()) << arrives;
    EXPECT_NE(s.message().find("did not arrive"), std::string::npos) << s.ToString();
    // A load that waited in vain keeps nothing, unlike a load of a broken image.
    EXPECT_EQ(t.FieldCount(), 0) << arrives;
    EXPECT_EQ(t.PhysicalCount(), 0) << arrives;
    // Nothing was passed that had not arrived.
    EXPECT_LE(consumed, arrives);
  }
  // When every byte arrives, the same limits let the load succeed.
  ArrivingImage all(image, 0, 0, image.size());
  FullTableLimits limits;
  limits.need = all.Need();
  TGFBaseC t("t");
  EXPECT_TRUE(LoadFullTable(t, all.span(), limits).ok());
}

// A table loaded apart takes the place of a table's columns; the table
// keeps what readers and the registry know it by.
TEST(SwapColumnsTest, TheTableKeepsItsIdentityAndTakesTheLoadedColumns) {
  TGFBaseC table("object");
  int sent = 0;
  // Counts sends and reports success, so the end of the test can see which table's handler a post
  // reaches.
  table.OnNetDataSend = [&](TGFBaseC&, int32_t, ByteSpan) { return ++sent > 0; };
  table.SetReady(true);
  // Ready and sort are set before the swap so the test can see they stay with the table.
  table.SetSort("name");
  ASSERT_TRUE(LoadAndRefresh(table, FullImage("object", 3, RichFields())).ok());
  TGFBaseC loaded("object");
  std::vector<TestField> other = KeyAndFlags({5, 6}, {0, 0});
  other.push_back({Desc("name", ft::kText, 8), Texts({"new", "newer"})});
  // A table of 3 fields and 2 records to swap in.
  ASSERT_TRUE(LoadFullTable(loaded, FullImage("object", 2, other)).ok());
  const uint64_t table_changes = table.ChangeCount();
  const uint64_t loaded_changes = loaded.ChangeCount();

  table.SwapColumns(loaded);
  // Refresh rebuilds the view over the swapped-in columns.
  table.Refresh();
  EXPECT_EQ(table.NameTable(), "object");
  EXPECT_TRUE(table.Ready());
  EXPECT_EQ(table.Sort(), "name");
  // Both tables changed, so both counts rise.
  EXPECT_GT(table.ChangeCount(), table_changes);
  EXPECT_GT(loaded.ChangeCount(), loaded_changes);
  EXPECT_EQ(table.PhysicalCount(), 2);
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.FieldCount(), 3);
  EXPECT_EQ(table.FieldByNumberAt(3, 2)->AsString(), "newer");
  // Each column now points back at the table that holds it.
  for (int n = 1; n <= table.FieldCount(); ++n) EXPECT_EQ(table.FieldByNumber(n)->table(), &table);
  // The old columns went to the loaded table, to be freed with it.
  EXPECT_EQ(loaded.FieldCount(), 13);
  EXPECT_EQ(loaded.PhysicalCount(), 3);
  for (int n = 1; n <= loaded.FieldCount(); ++n) EXPECT_EQ(loaded.FieldByNumber(n)->table(), &loaded);
  // Changes still reach the table's own handler.
  table.SetRecordIndex(1);
  table.Edit();
  table.FieldByNumber(3)->SetString("x");
  EXPECT_TRUE(table.Post());
  // The post went through the table's own handler exactly once.
  EXPECT_EQ(sent, 1);
}

TEST(FullLoadBoundsTest, OneImageCreatesAtMostTheCappedFields) {
  TGFBaseC t("wide");
  FullTableLimits limits;
  // Caps the fields one image may create at 4 of the 10 it declares.
  limits.max_fields = 4;
  const ImageStatus s = LoadFullTable(t, ManyFieldsImage(10, 2), limits);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("more than 4 fields"), std::string::npos) << s.ToString();
  // The header, then four fields of a 33-byte descriptor and two 4-byte values each, so the status
  // points at the fifth descriptor.
  EXPECT_EQ(s.offset(), 17u + 4 * (33 + 8));
  // The four fields read before the cap are kept.
  EXPECT_EQ(t.FieldCount(), 4);
  // The default cap is the library constant.
  EXPECT_EQ(kMaxFieldsPerImage, FullTableLimits{}.max_fields);
}

TEST(FullLoadBoundsTest, NamesOfAHundredThousandFieldsAreFoundByName) {
  constexpr int kFields = 100'000;
  TGFBaseC t("wide");
  FullTableLimits limits;
  // Raises the cap so every field can load.
  limits.max_fields = kFields;
  ASSERT_TRUE(LoadFullTable(t, ManyFieldsImage(kFields, 1), limits).ok());
  t.Refresh();
  EXPECT_EQ(t.FieldCount(), kFields);
  // Checks the first, the last and some middle names against their field numbers.
  for (const int n : {1, 2, 5000, 99'999, 100'000}) {
    EXPECT_EQ(t.FieldNumber("f" + std::to_string(n)), n);
    EXPECT_EQ(t.FieldByNameAt("f" + std::to_string(n), 1)->name(), "f" + std::to_string(n));
  }
  // A name that was not loaded gives field number 0.
  EXPECT_EQ(t.FieldNumber("f100001"), 0);
  // Reading by an unknown name returns a field that reports IsNone.
  EXPECT_TRUE(t.FieldByNameAt("f0", 1)->IsNone());
  // A reload replaces the index with the new image's names.
  ASSERT_TRUE(LoadFullTable(t, ManyFieldsImage(3, 1)).ok());
  EXPECT_EQ(t.FieldNumber("f3"), 3);
  // "f4" from the earlier image is no longer found.
  EXPECT_EQ(t.FieldNumber("f4"), 0);
}

TEST(FullLoadBoundsTest, AStopRequestEndsALongLoadAtTheNextField) {
  constexpr int kFields = 300'000;
  // 300,000 fields of one record each, long enough to be stopped part way.
  const Bytes image = ManyFieldsImage(kFields, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::promise<void> started;
  FullTableLimits limits;
  limits.max_fields = kFields;
  // The loader calls stop while it loads, and the eleventh call signals that the load is under
  // way.
  limits.stop = [&] {
    // fetch_add returns 10 on only one call, so the promise is set once.
    if (asked.fetch_add(1) == 10) started.set_value();
    return stop.load();
  };
  TGFBaseC t("wide");
  ImageStatus s;
  std::thread loader([&] { s = LoadFullTable(t, image, limits); });
  // The main thread waits until the loader has asked eleven times, then requests the stop.
  started.get_future().wait();
  stop.store(true);
  loader.join();
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("stopping"), std::string::npos) << s.ToString();
  // The loader stopped well before it had asked once per field.
  EXPECT_LT(asked.load(), kFields);
  // A stopped load leaves the table with no fields.
  EXPECT_EQ(t.FieldCount(), 0);
}

}  // namespace
}  // namespace gate
