#pragma once

// The field layout of the nine databases of the station that the service
// reads: "object", "lkuser", "lkuo", "evclass", "obslrt", "zayavki", "zadach",
// "zadachpo", "zadachp". The service addresses fields by their position in
// the latest full image (and a few by name), so the descriptors below keep
// every read field at its number; the positions in between hold the
// station's other fields, which the service does not read. docs/
// station-fields.md describes every read field.
//
// Every table starts with the same six fields: 1 "n_abs" (record key, type 1),
// 2 "p_d" (flag byte, type 3, bit 0 = deleted), 3 "r_dt" (time of the last
// change, type 8, seconds since 1 January 2000), 4 "k_oper" (operator who
// made it), 5 "k_arm" (workstation), 6 "p_sinh" (replication flag).
//
// Pure data; callable from any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tables/station_fields.h"
#include "tools/station_data/station_table.h"

namespace gate {

// Names of the nine tables, in the order the demo station lists them.
const std::vector<std::string_view>& StationTableNames();

// Descriptors of one of the nine tables; empty for any other name.
std::vector<StationField> StationFieldsOf(std::string_view table);
// An empty table of that name with its descriptors.
StationTable MakeStationTable(std::string_view table);


}  // namespace gate
