/*
 * Tests AccountObjects, which reads the lkuo table for the object keys linked to an account and
 * the object table for the record holding a key. It keeps the maps it builds until a table
 * changes. The fixture fills StationTable images, and Load turns each into a refreshed TGFBaseC,
 * so the code under test sees loaded tables. Both a reload into the same table object and a new
 * table object count as a change, and builds_for_test counts each rebuild.
 */
#include "gatesvc/devices/account_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// Marks the test failed without stopping if the full-table image does not load, and calls Refresh
// before returning the table.
std::unique_ptr<TGFBaseC> Load(const StationTable& t) {
  auto table = std::make_unique<TGFBaseC>(t.name());
  EXPECT_TRUE(LoadFullTable(*table, FullTableImage(t)).ok());
  table->Refresh();
  return table;
}

class AccountObjectsTest : public ::testing::Test {
 protected:
  AccountObjectsTest() : lkuo_(MakeStationTable("lkuo")), objects_(MakeStationTable("object")) {
    // Account 1: objects 10, 30, 10 and 99 (no such object); account 2: 20.
    const std::pair<int32_t, int32_t> links[] = {{1, 10}, {2, 20}, {1, 30}, {1, 10}, {1, 99}};
    // Each link gets its own record, with key i + 1, the account in kUser and the object key in
    // kObject.
    for (const auto& [account, object] : links) {
      const int32_t i = lkuo_.AppendRecord();
      lkuo_.SetInteger(common_field::kKey, i, i + 1);
      lkuo_.SetInteger(lkuo_field::kUser, i, account);
      lkuo_.SetInteger(lkuo_field::kObject, i, object);
    }
    // Keys 10, 20, 30 and a second record with key 10, which is never found.
    for (const int32_t key : {10, 20, 30, 10}) {
      const int32_t i = objects_.AppendRecord();
      objects_.SetInteger(common_field::kKey, i, key);
    }
  }

  StationTable lkuo_;
  StationTable objects_;
  AccountObjects accounts_;
};

TEST_F(AccountObjectsTest, LinksInViewOrderResolvedToTheFirstRecord) {
  auto lkuo = Load(lkuo_);
  auto objects = Load(objects_);
  // Keys come back in record order, with duplicates and keys that have no object kept. An account
  // with no links gives an empty list.
  EXPECT_EQ(accounts_.LinkedObjectKeys(lkuo.get(), 1), (std::vector<int32_t>{10, 30, 10, 99}));
  EXPECT_EQ(accounts_.LinkedObjectKeys(lkuo.get(), 2), (std::vector<int32_t>{20}));
  EXPECT_TRUE(accounts_.LinkedObjectKeys(lkuo.get(), 3).empty());
  // Key 10 resolves to record 1, the first of its two records, and key 30 resolves to record 3.
  // Key 99 has no record.
  EXPECT_EQ(accounts_.ObjectRecord(objects.get(), 10), 1);
  EXPECT_EQ(accounts_.ObjectRecord(objects.get(), 30), 3);
  EXPECT_FALSE(accounts_.ObjectRecord(objects.get(), 99));
  // Tables that have not arrived read as empty.
  EXPECT_TRUE(accounts_.LinkedObjectKeys(nullptr, 1).empty());
  EXPECT_FALSE(accounts_.ObjectRecord(nullptr, 10));
}

TEST_F(AccountObjectsTest, MapsAreRebuiltOnlyWhenTheTableChanges) {
  auto lkuo = Load(lkuo_);
  auto objects = Load(objects_);
  for (int i = 0; i < 3; ++i) {
    accounts_.LinkedObjectKeys(lkuo.get(), 1);
    accounts_.ObjectRecord(objects.get(), 10);
  }
  // Three rounds of lookups build one map per table, two in all.
  EXPECT_EQ(accounts_.builds_for_test(), 2);

  // A new link arrives with a reload of "lkuo"; "object" stays.
  const int32_t i = lkuo_.AppendRecord();
  lkuo_.SetInteger(lkuo_field::kUser, i, 2);
  lkuo_.SetInteger(lkuo_field::kObject, i, 30);
  // Reloading into the same table object changes its content, so the next lookup rebuilds the lkuo
  // map while the object map stays, for three builds.
  ASSERT_TRUE(LoadFullTable(*lkuo, FullTableImage(lkuo_)).ok());
  lkuo->Refresh();
  EXPECT_EQ(accounts_.LinkedObjectKeys(lkuo.get(), 2), (std::vector<int32_t>{20, 30}));
  accounts_.ObjectRecord(objects.get(), 10);
  EXPECT_EQ(accounts_.builds_for_test(), 3);

  // A new table object at any address is a new table.
  objects = Load(objects_);
  EXPECT_EQ(accounts_.ObjectRecord(objects.get(), 20), 2);
  EXPECT_EQ(accounts_.builds_for_test(), 4);
}

}  // namespace
}  // namespace gate
