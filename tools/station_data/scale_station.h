#pragma once

// Large generated stations for benchmarks: N objects of the same 160 fields
// as the demo, each with its maintenance card (on average seven rows),
// cabinet customers for about 70 % of them, M technicians with objects
// under maintenance and instruction, requests and assignments. Deterministic:
// the same options give the same station, byte for byte.
//
// Technicians are "tech0001" / "pass0001", "tech0002" / "pass0002", ... with
// phones 79160000001, 79160000002, ...
// Object numbers run 10001..11500, 20001..21500, ... (1500 per ten-thousand),
// so numbers stay below 1 000 000 up to 148 500 objects.
//
// With 50 000 objects the nine full-table images come to about 280 MB
// ("object" alone about 200 MB). Pure function; callable from any thread.

#include <cstdint>

#include "platform/date_time.h"
#include "tools/station_data/station_table.h"

namespace gate {

struct ScaleOptions {
  uint64_t seed = 1;
  int32_t object_count = 20000;
  int32_t technician_count = 50;
  // Objects each technician maintains and instructs.
  int32_t maintenance_per_technician = 8;
  int32_t instruction_per_technician = 2;
  // Requests and assignments per technician.
  int32_t requests_per_technician = 5;
  int32_t assignments_per_technician = 5;
  // The station's current time; 15.03.2026 12:00 unless given.
  DateTime now = 46096.5;
};

int32_t ScaleObjectNumber(int32_t key);
std::string ScaleTechnicianLogin(int32_t serial);

Station GenerateScaleStation(const ScaleOptions& options);

}  // namespace gate
