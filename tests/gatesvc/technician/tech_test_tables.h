#pragma once

// Small stations for the technician endpoint's tests: one technician
// account, and tables loaded into a registry as the link loads them.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "gatesvc/replica/table_registry.h"
#include "tables/station_fields.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {

// An "lkuser" table of one technician account (kind 1).
inline StationTable OneTechnicianAccount(std::string_view login, std::string_view password) {
  StationTable lkuser = MakeStationTable("lkuser");
  lkuser.AppendRecord();
  lkuser.SetText(lkuser_field::kLogin, 0, login);
  lkuser.SetText(lkuser_field::kPassword, 0, password);
  lkuser.SetInteger(lkuser_field::kKind, 0, 1);
  return lkuser;
}

// Loads each table's full image into the registry, under the table lock.
inline ::testing::AssertionResult LoadTables(TableRegistry& registry,
                                             std::initializer_list<const StationTable*> tables) {
  for (const StationTable* t : tables) {
    RecursiveMutexLock lock(registry.table_lock());
    const auto loaded = registry.LoadTableImage(t->name(), FullTableImage(*t));
    if (!loaded.status.ok()) return ::testing::AssertionFailure() << t->name() << ": " << loaded.status.ToString();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace gate
