#pragma once

// A small station of the personal cabinet's three tables ("lkuser", "lkuo",
// "object"), built record by record with the station's field layout, and
// loaded into a table registry from full-table images as the link loads it.
// Used by the cabinet's tests and its fuzz target.

#include <cstdint>
#include <string>
#include <string_view>

#include "gatesvc/replica/table_registry.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table.h"
#include "tools/station_data/station_table_images.h"

namespace gate::testing {

// Loads `t` into the registry (a new table, or the one of that name again)
// and records its position; false when the image did not load whole.
inline bool PublishTable(TableRegistry& registry, const StationTable& t) {
  RecursiveMutexLock lock(registry.table_lock());
  return registry.LoadTableImage(t.name(), FullTableImage(t)).status.ok();
}

// Applies a record update of record `index` of `t` to the registry's table
// of that name and rebuilds its view, as the link does with the station's
// record updates.
inline bool UpdateRecord(TableRegistry& registry, const StationTable& t, int32_t index) {
  RecursiveMutexLock lock(registry.table_lock());
  TGFBaseC* table = registry.Find(t.name());
  if (table == nullptr || !table->ApplyRecordImage(RecordUpdateImage(t, index)).ok()) return false;
  table->Refresh();
  return true;
}

struct CabinetStation {
  StationTable lkuser = MakeStationTable("lkuser");
  StationTable lkuo = MakeStationTable("lkuo");
  StationTable objects = MakeStationTable("object");

  // Keys are 1, 2, 3 ... in the order records are added, unless given.
  int32_t AddAccount(std::string_view login, std::string_view password, int32_t kind, int64_t phone,
                     int32_t key = 0) {
    const int32_t i = lkuser.AppendRecord();
    if (key == 0) key = i + 1;
    lkuser.SetInteger(common_field::kKey, i, key);
    lkuser.SetText(lkuser_field::kLogin, i, login);
    lkuser.SetText(lkuser_field::kPassword, i, password);
    lkuser.SetInteger(lkuser_field::kKind, i, kind);
    lkuser.SetInteger(lkuser_field::kPhone, i, phone);
    return key;
  }
  int32_t AddObject(int32_t number, std::string_view name, std::string_view address, uint8_t state,
                    int32_t key = 0) {
    const int32_t i = objects.AppendRecord();
    if (key == 0) key = i + 1;
    objects.SetInteger(common_field::kKey, i, key);
    objects.SetInteger(object_field::kNumber, i, number);
    objects.SetText(object_field::kName, i, name);
    objects.SetText(object_field::kAddress, i, address);
    objects.SetInteger(object_field::kGuardState, i, state);
    return key;
  }
  void Link(int32_t account_key, int32_t object_key) {
    const int32_t i = lkuo.AppendRecord();
    lkuo.SetInteger(common_field::kKey, i, i + 1);
    lkuo.SetInteger(lkuo_field::kUser, i, account_key);
    lkuo.SetInteger(lkuo_field::kObject, i, object_key);
  }

  bool Publish(TableRegistry& registry) const {
    return PublishTable(registry, lkuser) && PublishTable(registry, lkuo) && PublishTable(registry, objects);
  }
};

}  // namespace gate::testing
