/*
 * Fixes the names of each handling-time set and copies the sets' snapshots into a ServiceSample as
 * labelled histograms.
 */
#include "gatesvc/metrics/service_latencies.h"

#include <string>

#include "common/flatjson.h"

namespace gate {

// The device names "1" to "4" match DeviceTypeIndex 0 to 3.
ServiceLatencies::ServiceLatencies()
    : technician({"GetObjectsObsl", "GetZayavki", "GetPoruch", "PZayavka", "RZayavka", "PPoruch",
                  "RPoruch", "EndObsl", "EndInstr", "GetC3KartObsl", "GetEventsObsl",
                  "GetEventsEObsl"}),
      cabinet({"LK_GetObjects"}),
      mailbox({"getobj"}),
      device({"1", "2", "3", "4"}) {}

// Only a "udu" request names a command; anything else gives empty.
std::string ServiceLatencies::MailboxCommandOf(std::string_view text) {
  if (JsonValue(text, "$c$") != "udu") return {};
  return JsonValue(text, "command");
}

namespace {

// One Latency per set entry: an endpoint label first when given, then the entry's name under
// `label`.
void Add(const CommandLatencies& set, std::string_view endpoint, const char* label,
         std::vector<ServiceSample::Latency>* out) {
  for (size_t i = 0; i < set.size(); ++i) {
    ServiceSample::Latency l;
    if (!endpoint.empty()) l.labels.emplace_back("endpoint", std::string(endpoint));
    l.labels.emplace_back(label, std::string(set.name(i)));
    l.times = set.Snapshot(i);
    out->push_back(std::move(l));
  }
}

}  // namespace

// The HTTP sets share request_latencies and differ by endpoint label; the mailbox and device sets
// have none, and the device set is labelled by type.
void ServiceLatencies::AddTo(ServiceSample* sample) const {
  Add(technician, "technician", "command", &sample->request_latencies);
  Add(cabinet, "cabinet", "command", &sample->request_latencies);
  Add(mailbox, {}, "command", &sample->mailbox_latencies);
  Add(device, {}, "type", &sample->device_latencies);
}

}  // namespace gate
