// The view rebuild, the cursor and the edit cycle.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/byte_writer.h"
#include "common/short_string.h"
#include "platform/cp1251.h"
#include "tables/change_images.h"
#include "tests/tables/table_fixture.h"

namespace gate {
namespace {

using namespace gate::testing;
namespace ft = field_type;

// Keys of the view, in display order.
std::vector<int32_t> ViewKeys(TGFBaseC& t) {
  // Walks view positions 1 through Count(), which are 1-based, and reads the key at each, so the
  // result shows both which records the last rebuild kept and their order.
  std::vector<int32_t> keys;
  for (int32_t p = 1; p <= t.Count(); ++p) keys.push_back(t.FieldByNameAt("n_abs", p)->AsInteger());
  return keys;
}

TEST(TableTest, FieldsAndLookups) {
  TGFBaseC t("t");
  // An empty table reports -1, one less than its field count; after thirty AddField calls it
  // reports 29.
  EXPECT_EQ(t.MaxNumberFileds(), -1);
  // AddField returns the 0-based slot of the new field, so the k-th call returns k.
  for (int k = 0; k < 30; ++k) EXPECT_EQ(t.AddField(Fixed("f" + std::to_string(k), ft::kInteger)), k);
  EXPECT_EQ(t.MaxNumberFileds(), 29);
  // A duplicate name returns the slot of the field already there and keeps its type and size, as
  // the next lines check: still an integer of width 4.
  EXPECT_EQ(t.AddField(Desc("f3", ft::kText, 9)), 3);  // present: nothing changes
  EXPECT_EQ(t.FieldType("f3"), ft::kInteger);
  EXPECT_EQ(t.FieldSize("f3"), 4);
  // FieldNumber is 1-based, so slot 3 is number 4, and 0 means no such field; the type and subsize
  // lookups also give 0 for an unknown name.
  EXPECT_EQ(t.FieldNumber("f3"), 4);
  EXPECT_EQ(t.FieldNumber("F3"), 0);  // names compare exactly
  EXPECT_EQ(t.FieldNumber("nosuch"), 0);
  EXPECT_EQ(t.FieldType("nosuch"), 0);
  EXPECT_EQ(t.FieldSubSize("nosuch"), 0);
  EXPECT_TRUE(t.HasField("f29"));
  // Numbers outside 1..30 give a none field instead of failing, and number 30 is the last field
  // added.
  EXPECT_TRUE(t.FieldByNumber(0)->IsNone());
  EXPECT_TRUE(t.FieldByNumber(31)->IsNone());
  EXPECT_EQ(t.FieldByNumber(30)->name(), "f29");
  t.Clear();
  EXPECT_EQ(t.MaxNumberFileds(), -1);
  EXPECT_EQ(t.Count(), 0);
}

TEST(TableTest, CountWriteSetsBothCountsAndLeavesTheColumns) {
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 2, KeyAndFlags({1, 2}, {0, 0}))).ok());
  // SetCount changes the record counts only; the key column still holds its two loaded values.
  t.SetCount(5);
  EXPECT_EQ(t.Count(), 5);
  EXPECT_EQ(t.PhysicalCount(), 5);
  EXPECT_EQ(t.FieldByNumber(1)->ColumnLength(), 2u);
  // Positions the stale view does not cover leave the access record alone.
  t.FieldByNumberAt(1, 1);
  // Position 1 has just set the access record to 1, so the check below can tell whether position
  // 4, outside the two-position view, moved it.
  t.FieldByNumberAt(1, 4);
  EXPECT_EQ(t.AccessRecord(), 1);
  t.Refresh();
  EXPECT_EQ(t.Count(), 5);  // records 3..5 read as zeros and are not deleted
}

TEST(TableTest, DictionaryList) {
  std::vector<TestField> f = KeyAndFlags({1}, {0});
  f.push_back({Desc("k", ft::kDictWord, 2, 8), Dict({0}, {{5, "five"}, {2, "two"}})});
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 1, f)).ok());
  // Starts with a stale entry to show that DictionaryList replaces the list instead of appending
  // to it.
  std::vector<std::pair<std::string, uint32_t>> list = {{"old", 1}};
  t.DictionaryList("k", &list);
  // Each pair comes back text first and code second, the reverse of how the dictionary was built.
  EXPECT_EQ(list, (std::vector<std::pair<std::string, uint32_t>>{{"five", 5}, {"two", 2}}));
  // A field without a dictionary empties the list.
  t.DictionaryList("n_abs", &list);
  EXPECT_TRUE(list.empty());
}

TEST(ViewTest, DeletedRecordsAreLeftOutButStayReadable) {
  TGFBaseC t("t");
  // Flags 0, 1, 3, 2: records flagged 1 and 3 are hidden, those flagged 0 and 2 stay in view, so
  // keys 1 and 4 remain.
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 4, KeyAndFlags({1, 2, 3, 4}, {0, 1, 3, 2}))).ok());
  EXPECT_EQ(ViewKeys(t), (std::vector<int32_t>{1, 4}));
  // FieldAtRecord addresses physical records by number, so hidden records 2 and 3 can still be
  // read; AsString gives the integer as decimal text.
  EXPECT_EQ(t.FieldAtRecord(1, 2)->AsInteger(), 2);
  EXPECT_EQ(t.FieldAtRecord(1, 3)->AsString(), "3");
}

TEST(ViewTest, AFieldTwoWithoutBytesShowsEveryRecord) {
  // Here p_d is an integer field instead of a byte field, and its flags of 1, which hide a record
  // when p_d is a byte, hide nothing.
  std::vector<TestField> f = {{Fixed("n_abs", ft::kInteger), Ints({1, 2})},
                              {Fixed("p_d", ft::kInteger), Ints({1, 1})}};
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 2, f)).ok());
  EXPECT_EQ(t.Count(), 2);
}

TEST(ViewTest, ARebuildThatHidesEverythingLeavesNoAccessRecord) {
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 2, KeyAndFlags({1, 2}, {0, 0}))).ok());
  // First puts the cursor on key 1 so the test can show that the cursor is dropped once that
  // record leaves the view.
  t.First();
  EXPECT_EQ(t.FieldByName("n_abs")->AsInteger(), 1);
  t.MarkDeleted(1);
  t.MarkDeleted(2);
  t.Refresh();
  EXPECT_EQ(t.Count(), 0);
  // With nothing in view the access record is -1, named reads give the not-found text instead of a
  // value, and positional reads return 0.
  EXPECT_EQ(t.AccessRecord(), -1);
  EXPECT_EQ(t.FieldByName("n_abs")->AsString(), Ansi("Запись не найдена"));
  EXPECT_EQ(t.FieldByNumberAt(1, 1)->AsInteger(), 0);
}

TEST(ViewTest, RecordIndexAndFirst) {
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 4, KeyAndFlags({10, 20, 30, 40}, {0, 1, 0, 0}))).ok());
  // Before any positioning RecordIndex already reports 1 while Cursor reports 0, so the two are
  // kept apart.
  EXPECT_EQ(t.RecordIndex(), 1);  // before any positioning
  EXPECT_EQ(t.Cursor(), 0);
  // Record 2 is hidden by its flag, so view position 2 is the third record, key 30.
  t.SetRecordIndex(2);
  EXPECT_EQ(t.RecordIndex(), 2);
  EXPECT_EQ(t.FieldByName("n_abs")->AsInteger(), 30);
  // Zero and negative indexes clamp to 1, the first view record, key 10.
  t.SetRecordIndex(0);
  EXPECT_EQ(t.RecordIndex(), 1);
  EXPECT_EQ(t.FieldByName("n_abs")->AsInteger(), 10);
  t.SetRecordIndex(-4);
  EXPECT_EQ(t.RecordIndex(), 1);
  t.SetRecordIndex(3);
  t.SetRecordIndex(9);  // beyond Count: the position moves, the cursor stays
  EXPECT_EQ(t.RecordIndex(), 9);
  // Count is 3 here, so index 9 is kept as asked while the fields still read key 40 from position
  // 3.
  EXPECT_EQ(t.FieldByName("n_abs")->AsInteger(), 40);
  t.Edit();
  t.SetRecordIndex(1);  // ignored while editing
  EXPECT_EQ(t.RecordIndex(), 9);
  t.Cancel();
  t.FieldAtRecord(1, 2);
  // First puts both the index and the access record back to 1, after the cancelled edit and the
  // FieldAtRecord call on record 2.
  t.First();
  EXPECT_EQ(t.RecordIndex(), 1);
  EXPECT_EQ(t.AccessRecord(), 1);
}

// --- Filters ---------------------------------------------------------------------------

struct FilterCase {
  // Becomes the test name through the generator below, so each label must be unique and a valid
  // test name.
  const char* label;
  const char* field;   // "i" (type 1), "b" (type 3) or "s" (type 2)
  uint8_t oper;
  uint8_t match;
  // Copied into both the integer and the byte filter value; for the byte filter it is cast to
  // uint8_t.
  int32_t value;       // filter integer / byte
  const char* text;    // filter text
  // Keys expected in view; all four records are flagged 0, so only the filter hides anything.
  std::vector<int32_t> visible;
};

class FilterFixture : public ::testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    std::vector<TestField> f = KeyAndFlags({1, 2, 3, 4}, {0, 0, 0, 0});
    // The value 7 appears twice and -5 and 0 sit on either side of zero, giving each comparison a
    // boundary to cross.
    f.push_back({Fixed("i", ft::kInteger), Ints({-5, 0, 7, 7})});
    // The values 200 and 255 are negative as signed bytes; byte_gt keeps them above 7, so the byte
    // comparisons are unsigned.
    f.push_back({Fixed("b", ft::kByte), Ints({0, 200, 7, 255})});
    f.push_back({Desc("s", ft::kText, 12),
                 Texts({"Moscow", "Tver", Ansi("Москва"), "MOSCOW region"})});
    ASSERT_TRUE(LoadAndRefresh(t_, FullImage("t", 4, f)).ok());
  }
  TGFBaseC t_{"t"};
};

TEST_P(FilterFixture, HidesRecordsThatFail) {
  const FilterCase& c = GetParam();
  FieldGFB* f = t_.FieldByName(c.field);
  // The text is set before active is turned on: an empty text switches the filter off, which would
  // undo active for the numeric cases whose text is "".
  f->SetFilterText(c.text);
  f->filter().active = true;
  f->filter().oper = c.oper;
  f->filter().match = c.match;
  f->filter().integer = c.value;
  f->filter().byte = static_cast<uint8_t>(c.value);
  // Turning filtering on rebuilds the view; turning it off at the end rebuilds it again with all
  // four records.
  t_.SetFiltered(true);
  EXPECT_EQ(ViewKeys(t_), c.visible);
  t_.SetFiltered(false);
  EXPECT_EQ(t_.Count(), 4);
}

using F = FilterCondition;
// Worked cases: int_lt 0 keeps only -5 (key 1); byte_gt 7 keeps 200 and 255 (keys 2, 4) but not 7
// itself; text_contains "osc" matches "Moscow" and "MOSCOW region" whatever the case of the
// filter; text_less "n" keeps the two texts that begin with m or M; operator 9 is unknown and
// hides nothing.
INSTANTIATE_TEST_SUITE_P(
    EveryOperator, FilterFixture,
    ::testing::Values(
        FilterCase{"int_eq", "i", F::kEqual, 0, 7, "", {3, 4}},
        FilterCase{"int_ne", "i", F::kNotEqual, 0, 7, "", {1, 2}},
        FilterCase{"int_lt", "i", F::kLess, 0, 0, "", {1}},
        FilterCase{"int_gt", "i", F::kGreater, 0, 0, "", {3, 4}},
        FilterCase{"int_le", "i", F::kLessEqual, 0, 0, "", {1, 2}},
        FilterCase{"int_ge", "i", F::kGreaterEqual, 0, -5, "", {1, 2, 3, 4}},
        FilterCase{"int_unknown_operator", "i", 9, 0, 0, "", {1, 2, 3, 4}},
        FilterCase{"byte_gt", "b", F::kGreater, 0, 7, "", {2, 4}},
        FilterCase{"byte_eq", "b", F::kEqual, 0, 255, "", {4}},
        FilterCase{"text_contains", "s", F::kEqual, F::kContains, 0, "osc", {1, 4}},
        FilterCase{"text_contains_upper_filter", "s", F::kEqual, F::kContains, 0, "OSC", {1, 4}},
        FilterCase{"text_ends_with", "s", F::kEqual, F::kEndsWith, 0, "moscow", {1}},
        FilterCase{"text_begins_with", "s", F::kEqual, F::kBeginsWith, 0, "moscow", {1, 4}},
        FilterCase{"text_equals", "s", F::kEqual, F::kEquals, 0, "tver", {2}},
        FilterCase{"text_cyrillic_lower_case", "s", F::kEqual, F::kEquals, 0, "\xEC\xEE\xF1\xEA\xE2\xE0", {3}},
        FilterCase{"text_not_contains", "s", F::kNotEqual, F::kContains, 0, "osc", {2, 3}},
        FilterCase{"text_less", "s", F::kLess, 0, 0, "n", {1, 4}},
        FilterCase{"text_greater_equal", "s", F::kGreaterEqual, 0, 0, "tver", {2, 3}}),
    [](const ::testing::TestParamInfo<FilterCase>& p) { return std::string(p.param.label); });

TEST_F(FilterFixture, FilterOperCombinesConditions) {
  FieldGFB* i = t_.FieldByName("i");
  // The aggregate fills active, oper, match, text, integer and byte in order: i must equal 7 (keys
  // 3 and 4), and b's byte must equal 200 (key 2).
  i->filter() = {true, F::kEqual, 0, "", 7, 0};
  FieldGFB* b = t_.FieldByName("b");
  b->filter() = {true, F::kEqual, 0, "", 0, 200};
  // Operator 0 needs every active condition to hold, and no record meets both, so the view is
  // empty.
  t_.SetFilterOper(0);
  t_.SetFiltered(true);
  EXPECT_EQ(ViewKeys(t_), (std::vector<int32_t>{}));  // every condition
  // Operator 1 needs only one of them, which gives keys 2, 3 and 4.
  t_.SetFilterOper(1);
  t_.Refresh();
  EXPECT_EQ(ViewKeys(t_), (std::vector<int32_t>{2, 3, 4}));  // at least one
  t_.SetFilterOper(2);
  t_.Refresh();
  EXPECT_EQ(t_.Count(), 4);  // other values hide nothing
  // Conditions on other types are ignored; an empty filter text switches off.
  t_.SetFilterOper(0);
  i->filter().active = false;
  b->SetFilterText("");
  EXPECT_FALSE(b->filter().active);
  t_.Refresh();
  EXPECT_EQ(t_.Count(), 4);
}

// --- Master and detail ------------------------------------------------------------------

TEST(ViewTest, MasterLinkShowsTheRecordsOfTheMasterCursor) {
  TGFBaseC master("m");
  ASSERT_TRUE(LoadAndRefresh(master, FullImage("m", 2, KeyAndFlags({100, 200}, {0, 0}))).ok());
  TGFBaseC detail("d");
  std::vector<TestField> f = KeyAndFlags({1, 2, 3}, {0, 0, 0});
  f.push_back({Fixed("owner", ft::kInteger), Ints({200, 100, 200})});
  ASSERT_TRUE(LoadAndRefresh(detail, FullImage("d", 3, f)).ok());

  // Master position 2 is key 200, which owns detail keys 1 and 3.
  master.SetRecordIndex(2);
  // A master table and master field alone filter nothing; the slave field is needed as well.
  detail.SetMasterTable(&master);
  detail.SetMasterField("n_abs");
  EXPECT_EQ(detail.Count(), 3);  // no slave field yet
  detail.SetSlaveField("owner");
  EXPECT_EQ(ViewKeys(detail), (std::vector<int32_t>{1, 3}));
  // Moving the master's index rebuilds the detail without a Refresh on the detail: key 100 owns
  // only record 2.
  master.SetRecordIndex(1);  // the detail follows
  EXPECT_EQ(ViewKeys(detail), (std::vector<int32_t>{2}));
  master.FieldByName("n_abs");
  master.EndEdit();  // rebuilds the detail views as well
  EXPECT_EQ(ViewKeys(detail), (std::vector<int32_t>{2}));

  // Post of the detail writes the master's key into the slave field.
  std::vector<Bytes> sent;
  // The hook keeps a copy of every image the detail sends and returns true, so the link counts as
  // having taken it.
  detail.OnNetDataSend = [&](TGFBaseC&, int32_t, ByteSpan data) {
    sent.emplace_back(data.begin(), data.end());
    return true;
  };
  // Append and Post with no field set: the only entry in the image is owner, filled with key 100
  // from the master's current record.
  detail.Append();
  detail.Post();
  ASSERT_EQ(sent.size(), 1u);
  const FieldDescriptor owner = Fixed("owner", ft::kInteger);
  ChangeImage image;
  // The lookup returns the owner descriptor for any name, so the single-entry check below is what
  // shows nothing else was written.
  ASSERT_TRUE(ReadChangeImage(sent[0], false, [&](std::string_view) { return &owner; }, &image).ok());
  ASSERT_EQ(image.entries.size(), 1u);
  EXPECT_EQ(image.entries[0].first, "owner");
  EXPECT_EQ(image.entries[0].second.integer, 100);
}

TEST(ViewTest, DestroyingAMasterUnlinksItsDetails) {
  TGFBaseC detail("d");
  ASSERT_TRUE(LoadAndRefresh(detail, FullImage("d", 1, KeyAndFlags({1}, {0}))).ok());
  {
    TGFBaseC master("m");
    // The master lives only in this block; its destructor clears the detail's pointer, and the
    // detail then rebuilds unfiltered with its one record.
    detail.SetMasterTable(&master);
  }
  EXPECT_EQ(detail.MasterTable(), nullptr);
  detail.Refresh();
  EXPECT_EQ(detail.Count(), 1);
}

// --- Sorting ---------------------------------------------------------------------------

TEST(ViewTest, IntegerKeysArePaddedToACommonWidth) {
  std::vector<TestField> f = KeyAndFlags({1, 2, 3, 4}, {0, 0, 0, 0});
  // As text "1000" would sort before "120"; padded keys give the numeric order 5, 40, 120, 1000,
  // which is keys 2, 3, 1, 4.
  f.push_back({Fixed("v", ft::kInteger), Ints({120, 5, 40, 1000})});
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 4, f)).ok());
  t.SetSort("v");
  t.SetSorted(true);
  EXPECT_EQ(ViewKeys(t), (std::vector<int32_t>{2, 3, 1, 4}));
  // An unknown sort field turns sorting off at the rebuild, and the view falls back to record
  // order.
  t.SetSort("nosuch");
  t.Refresh();
  EXPECT_FALSE(t.Sorted());
  EXPECT_EQ(ViewKeys(t), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(ViewTest, OtherKeysAreTheirTextsPaddedToEightAndCompareIgnoringCase) {
  std::vector<TestField> f = KeyAndFlags({1, 2, 3, 4}, {0, 0, 0, 0});
  // 100000 does not fit a 16-bit word, so the stored value is the remainder 34464.
  f.push_back({Fixed("w", ft::kWord), Ints({10, 9, 100000 % 65536, 7})});
  f.push_back({Desc("s", ft::kText, 8), Texts({"b", "B", "a", "C"})});
  TGFBaseC t("t");
  ASSERT_TRUE(LoadAndRefresh(t, FullImage("t", 4, f)).ok());
  t.SetSort("w");  // "00000010", "00000009", "00034464", "00000007"
  t.SetSorted(true);
  // The padded texts sort as 7, 9, 10, 34464, which is keys 4, 2, 1, 3.
  EXPECT_EQ(ViewKeys(t), (std::vector<int32_t>{4, 2, 1, 3}));
  t.SetSort("s");  // texts are not padded
  t.Refresh();
  const std::vector<int32_t> keys = ViewKeys(t);
  // Ignoring case, "a" comes first and "C" last; the order between "b" and "B" is not checked.
  EXPECT_EQ(keys.front(), 3);
  EXPECT_EQ(keys.back(), 4);
}

// --- Editing ---------------------------------------------------------------------------

class EditFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two records with keys 7 and 8, a 16-byte text field and a one-byte dictionary field whose
    // dictionary holds code 4.
    std::vector<TestField> f = KeyAndFlags({7, 8}, {0, 0});
    f.push_back({Desc("name", ft::kText, 16), Texts({"seven", "eight"})});
    f.push_back({Desc("k", ft::kDictByte, 1, 8), Dict({0, 0}, {{4, "four"}})});
    ASSERT_TRUE(LoadAndRefresh(t_, FullImage("zayavki", 2, f)).ok());
    // The hook checks the sender, stores each command with a copy of its bytes, and returns
    // link_takes_ so a test can make the link refuse an image.
    t_.OnNetDataSend = [this](TGFBaseC& sender, int32_t command, ByteSpan data) {
      EXPECT_EQ(&sender, &t_);
      sent_.emplace_back(command, Bytes(data.begin(), data.end()));
      return link_takes_;
    };
  }
  TGFBaseC t_{"zayavki"};
  bool link_takes_ = true;
  std::vector<std::pair<int32_t, Bytes>> sent_;
};

TEST_F(EditFixture, PostOfAnEditSendsTheKeyAndTheChangedFields) {
  // Index 2 is key 8, which Edit takes as the edited key.
  t_.SetRecordIndex(2);
  t_.Edit();
  EXPECT_TRUE(t_.Editing());
  EXPECT_EQ(t_.EditedKey(), 8);
  t_.FieldByNumber(3)->SetString("EIGHT");
  t_.Post();
  EXPECT_FALSE(t_.Editing());
  EXPECT_TRUE(t_.RefreshEnabled());
  ASSERT_EQ(sent_.size(), 1u);
  // An edit of an existing record goes out as command 0x02200008; the tests below pin the commands
  // for an appended record and a delete.
  EXPECT_EQ(sent_[0].first, 0x02200008);
  ByteWriter expected;
  // Expected layout: a 9-byte table-name slot, the key as four little-endian bytes, 16-byte slots
  // for the field name, its new text and the user name, SYSUSER when none was set, then one
  // closing zero byte.
  PutShortStringSlot(expected, "zayavki", 9);
  expected.PutI32LE(8);
  PutShortStringSlot(expected, "name", 16);
  PutShortStringSlot(expected, "EIGHT", 16);
  PutShortStringSlot(expected, "SYSUSER", 16);
  expected.PutU8(0);
  EXPECT_EQ(sent_[0].second, expected.bytes());
  // The table itself is unchanged until the record update comes back.
  EXPECT_EQ(t_.FieldByNameAt("name", 2)->AsString(), "eight");
}

// Post tells its caller whether the change is on its way: a link that did not
// queue the image (not logged in, queue full) makes it false, and so does a
// Post without an edit, which sends nothing.
TEST_F(EditFixture, PostSaysWhetherTheLinkTookTheImage) {
  struct Case {
    bool edit;
    bool link_takes;
    bool posted;
  } const cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    link_takes_ = c.link_takes;
    t_.SetRecordIndex(1);
    if (c.edit) t_.Edit();
    EXPECT_EQ(t_.Post(), c.posted) << c.edit << c.link_takes;
    EXPECT_FALSE(t_.Editing());
  }
}

TEST_F(EditFixture, PostWithoutWritesSendsOnlyTheKeyAndTheEndEntry) {
  t_.SetRecordIndex(1);
  t_.Edit();
  t_.Post();
  ASSERT_EQ(sent_.size(), 1u);
  // With no field written the image holds only the table-name slot, the key, the 16-byte user slot
  // and the closing byte: 9 + 4 + 16 + 1 = 30.
  EXPECT_EQ(sent_[0].second.size(), 9u + 4 + 16 + 1);
}

TEST_F(EditFixture, ANewRecordHasNoKey) {
  // The user name set here replaces the SYSUSER default and ends the image as a length byte 4
  // followed by "tech".
  t_.SetUserName("tech");
  t_.Append();
  EXPECT_FALSE(t_.EditingExisting());
  t_.FieldByName("n_abs")->SetInteger(99);
  t_.Post();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, 0x02200007);
  const Bytes& image = sent_[0].second;
  // The first entry starts right after the table name.
  EXPECT_EQ(image[9], 5);
  EXPECT_EQ(std::string(image.begin() + 10, image.begin() + 15), "n_abs");
  EXPECT_EQ(std::string(image.end() - 5, image.end()), std::string("\x04tech"));
}

TEST_F(EditFixture, CancelAndPostOutsideEditingSendNothing) {
  t_.Edit();
  t_.FieldByName("name")->SetString("x");
  t_.Cancel();
  // Cancel clears the changed mark, so the Post that follows has nothing to send.
  EXPECT_FALSE(t_.FieldByName("name")->changed());
  t_.Post();
  EXPECT_TRUE(sent_.empty());
  t_.FieldByName("name")->SetString("y");  // not editing
  // A write outside editing does not set the changed mark.
  EXPECT_FALSE(t_.FieldByName("name")->changed());
}

TEST_F(EditFixture, EditingHoldsBackRebuildsAndRefreshFlags) {
  int refreshes = 0;
  t_.OnRefresh = [&](TGFBaseC&) { ++refreshes; };
  // Outside editing, Refresh fires OnRefresh.
  t_.Refresh();
  EXPECT_EQ(refreshes, 1);
  t_.SetFlagRefresh(false);
  t_.SetRecordIndex(1);
  t_.Edit();
  // MarkDeleted takes a key: key 8 is record 2, and Count drops to 1 only at the Refresh after
  // Post.
  t_.MarkDeleted(8);
  // While editing, Refresh neither rebuilds the view nor fires OnRefresh.
  t_.Refresh();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(t_.Count(), 2);
  // SetFlagRefresh(true) does not take effect during an edit; after Post it does.
  t_.SetFlagRefresh(true);
  EXPECT_FALSE(t_.FlagRefresh());
  t_.Post();
  t_.Refresh();
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(t_.Count(), 1);
  t_.SetFlagRefresh(true);
  EXPECT_TRUE(t_.FlagRefresh());
}

TEST_F(EditFixture, DeleteAndDictionaryImages) {
  t_.SetRecordIndex(2);
  // The delete takes the key under the current index, 8; the user name in the image is empty
  // because none was set, unlike the SYSUSER default in an edit's image.
  t_.SendDelete();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, 0x02200009);
  DeleteImage del;
  ASSERT_TRUE(ReadDeleteImage(sent_[0].second, &del).ok());
  EXPECT_EQ(del.table_name, "zayavki");
  EXPECT_EQ(del.key, 8);
  EXPECT_EQ(del.user_name, "");

  t_.SendDictionaryValue("k", 4);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].first, 0x02200049);
  const Bytes& image = sent_[1].second;
  // The dictionary-value image is 30 bytes, and bytes 25 and 26 carry the field's type and its
  // subsize 8 from SetUp.
  ASSERT_EQ(image.size(), 30u);
  EXPECT_EQ(image[25], ft::kDictByte);
  EXPECT_EQ(image[26], 8);
  EXPECT_EQ(image[27], 3);
  EXPECT_EQ(image[28], 4);
  EXPECT_EQ(image[29], 0);
  DictionaryValueImage dict;
  ASSERT_TRUE(ReadDictionaryValueImage(image, &dict).ok());
  EXPECT_EQ(dict.field_name, "k");
  EXPECT_EQ(dict.code, 4u);
}

TEST(ChangeImageTest, FieldNamesOfFifteenCharactersFillTheirSlot) {
  // A sixteen-character name: only its first fifteen characters fit the 16-byte slot after the
  // length byte, and the length is stored as 15.
  ChangeImageWriter w("t", std::nullopt);
  w.AddEntry(Fixed("abcdefghijklmnop", ft::kByte), IntValue(1));
  const Bytes image = w.Finish("");
  EXPECT_EQ(image[9], 15);
  EXPECT_EQ(std::string(image.begin() + 10, image.begin() + 25), "abcdefghijklmno");
  EXPECT_EQ(image[25], 1);  // the value follows the 16-byte slot directly
}

}  // namespace
}  // namespace gate
