#pragma once

// The values the metrics endpoint shows, copied out of the running service
// at scrape time: counters that the components keep as atomics on their own
// paths, states, and each table's record count (taken under the table lock,
// formatted afterwards). A plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gate {

struct ServiceSample {
  struct Table {
    std::string name;  // Windows-1251 bytes as the station names it
    int64_t records = 0;
  };
  struct Endpoint {
    std::string name;  // "technician", "cabinet"
    uint64_t requests = 0;
  };

  // The message-server link.
  bool link_connected = false;
  bool link_logged_in = false;
  uint64_t link_connects = 0;
  uint64_t link_step_failures = 0;
  uint64_t link_queue_depth = 0;
  // Seconds since the station's last valid reply and since a table last
  // arrived or changed (the replication lag); none before the first.
  std::optional<double> seconds_since_station_reply;
  std::optional<double> seconds_since_table_change;
  std::vector<Table> tables;

  std::vector<Endpoint> endpoints;
  // The binary packet server and the JSON command server.
  uint64_t device_packets_in = 0;
  uint64_t device_packets_dropped = 0;
  uint64_t mailbox_requests = 0;
  uint64_t command_frames_ignored = 0;
  // The core loop.
  uint64_t core_passes = 0;
  uint64_t core_failed_items = 0;
  // The service log.
  uint64_t log_lines_dropped = 0;
};

}  // namespace gate
