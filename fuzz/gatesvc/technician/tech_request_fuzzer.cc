// Request texts of the technician endpoint from the network: the XML reader
// (with tight bounds, so the size and depth checks are reached) and the whole
// endpoint over the demo station, so that XML and JSON requests that pass the
// login are answered too: the lists, the edits (through the edit cycle to a
// link that refuses them) and the end of maintenance (up to a library that
// is not there).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gatesvc/technician/tech_endpoint.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/xml_request.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_table_images.h"

namespace {

struct Station {
  Station() {
    for (const gate::StationTable& t : gate::BuildDemoStation(gate::EncodeDateTime({2026, 3, 15, 12, 0, 0, 0})).tables) {
      gate::RecursiveMutexLock lock(registry.table_lock());
      registry.LoadTableImage(t.name(), gate::FullTableImage(t));
    }
    endpoint.SetStationAccess({.link_logged_in = [] { return true; },
                               .server_host = "127.0.0.1",
                               .remote_access_password = "pud",
                               .library_path = "/nonexistent/libmarvosdk.so"});
  }
  gate::TableRegistry registry;
  gate::DayFiles day_files{std::filesystem::path("/nonexistent-fuzz")};
  gate::TechEndpoint endpoint{&registry, &day_files, nullptr,
                              [] { return gate::EncodeDateTime({2026, 3, 15, 12, 30, 0, 0}); }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Station* station = new Station;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  gate::XmlRequest xml;
  gate::ParseXmlRequest(text, {.max_bytes = 4096, .max_depth = 8}, &xml);
  station->endpoint.Handle(text);
  return 0;
}
