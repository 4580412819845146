#include "gatesvc/replica/table_stamp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tables/table.h"

namespace gate {
namespace {

TEST(TableStampTest, DescribesTheTableItWasTakenFrom) {
  TGFBaseC table("object");
  table.SetCount(3);
  const TableStamp stamp = TableStamp::Of(&table);
  EXPECT_TRUE(stamp.Describes(&table));
  EXPECT_EQ(stamp, TableStamp::Of(&table));
}

// Any part of the stamp that differs means the index no longer describes
// the table.
TEST(TableStampTest, AnyDifferenceMeansTheTableChanged) {
  TGFBaseC table("object");
  table.SetCount(3);
  TGFBaseC other("object");
  struct Case {
    std::string what;
    std::function<void(TableStamp&)> change;
  };
  const std::vector<Case> cases = {
      {"change count", [](TableStamp& s) { ++s.change_count; }},
      {"count", [](TableStamp& s) { --s.count; }},
      {"physical count", [](TableStamp& s) { ++s.physical_count; }},
      {"field count", [](TableStamp& s) { ++s.field_count; }},
      {"table object", [&other](TableStamp& s) { s.table = &other; }},
  };
  for (const Case& c : cases) {
    TableStamp stamp = TableStamp::Of(&table);
    c.change(stamp);
    EXPECT_FALSE(stamp.Describes(&table)) << c.what;
  }
}

// A reload with as many records as before leaves every count alone; the
// change count alone tells.
TEST(TableStampTest, AReloadOfTheSameSizeIsSeen) {
  TGFBaseC table("object");
  table.SetCount(3);
  const TableStamp stamp = TableStamp::Of(&table);
  table.SetCount(3);
  EXPECT_FALSE(stamp.Describes(&table));
}

// Pending values of an edit may apply to the reads: an editing table is
// never described, although nothing of the stamp differs.
TEST(TableStampTest, AnEditingTableIsNotDescribed) {
  TGFBaseC table("object");
  table.SetCount(3);
  const TableStamp stamp = TableStamp::Of(&table);
  table.Edit();
  EXPECT_EQ(stamp, TableStamp::Of(&table));
  EXPECT_FALSE(stamp.Describes(&table));
}

}  // namespace
}  // namespace gate
