#pragma once

// The values the metrics endpoint shows, copied out of the running service
// at scrape time: counters that the components keep as atomics on their own
// paths, states, and each table's record count (taken under the table lock,
// formatted afterwards). A plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/latency_histogram.h"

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
  // One histogram of handling times and its labels (names and values in
  // UTF-8; a value from a bounded set, never a peer's own text).
  struct Latency {
    std::vector<std::pair<std::string, std::string>> labels;
    LatencySnapshot times;
  };
  // The bytes of one day file in memory.
  struct DayFile {
    std::string file;  // "fm8", "fp8", "fz8"
    uint64_t bytes = 0;
  };

  // The message-server link.
  bool link_connected = false;
  bool link_logged_in = false;
  uint64_t link_connects = 0;
  uint64_t link_step_failures = 0;
  uint64_t link_queue_depth = 0;
  uint64_t link_queue_dropped = 0;
  // Frames each way (a reply carrying a batch counts once) and their bytes
  // on the wire.
  uint64_t link_messages_sent = 0;
  uint64_t link_bytes_sent = 0;
  uint64_t link_messages_received = 0;
  uint64_t link_bytes_received = 0;
  // Seconds since the station's last valid reply and since a table last
  // arrived or changed (the replication lag); none before the first.
  std::optional<double> seconds_since_station_reply;
  std::optional<double> seconds_since_table_change;
  std::vector<Table> tables;

  std::vector<Endpoint> endpoints;
  // Handling times: HTTP requests by endpoint and command, the command
  // server's requests by command, device packets by type. Empty while the
  // metrics port is closed (nothing is timed then).
  std::vector<Latency> request_latencies;
  std::vector<Latency> mailbox_latencies;
  std::vector<Latency> device_latencies;
  // The binary packet server and the JSON command server.
  uint64_t device_connections = 0;
  uint64_t device_packets_in = 0;
  uint64_t device_packets_out = 0;
  uint64_t device_packets_dropped = 0;
  uint64_t mailbox_requests = 0;
  // Requests in the mailbox (posted and not yet fetched or given up), and
  // requests whose answer wait expired.
  uint64_t mailbox_depth = 0;
  uint64_t mailbox_timeouts = 0;
  // The day journal: the files in memory and the index's entries.
  std::vector<DayFile> day_files;
  uint64_t journal_index_entries = 0;
  uint64_t command_frames_ignored = 0;
  // The core loop.
  uint64_t core_passes = 0;
  uint64_t core_failed_items = 0;
  // The service log.
  uint64_t log_lines_dropped = 0;
};

}  // namespace gate
