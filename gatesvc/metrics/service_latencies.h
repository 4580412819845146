#pragma once

// The handling-time histograms of the service, by what was asked: the
// technician endpoint's commands, the cabinet's LK_GetObjects, the command
// server's "udu" commands and the device packet types. Every set is fixed
// here, with "other" for the rest, so that no peer can add series.
//
// The core owns one for its whole life and hands the sets to the components
// that record into them (only while the metrics port is open); a scrape
// copies them into the sample.
//
// Threads: recording from any thread (common/latency_histogram.h); AddTo
// from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/latency_histogram.h"
#include "gatesvc/metrics/service_sample.h"

namespace gate {

struct ServiceLatencies {
  ServiceLatencies();

  // The set of a device packet's type byte (1 to 4, else "other").
  static size_t DeviceTypeIndex(uint8_t type) { return type >= 1 && type <= 4 ? type - 1u : 4u; }
  // The mailbox set's name for a request text: its "command" when "$c$" is
  // "udu", otherwise none (recorded as "other").
  static std::string MailboxCommandOf(std::string_view text);

  // Copies every histogram into the sample, with its labels.
  void AddTo(ServiceSample* sample) const;

  CommandLatencies technician;
  CommandLatencies cabinet;
  CommandLatencies mailbox;
  CommandLatencies device;
};

}  // namespace gate
