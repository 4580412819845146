// Request texts of the personal cabinet from the network: the HTTP intake of
// PortJ and the command server's "udu" texts, answered by the whole endpoint
// over the demo station's accounts, links and objects (so that texts that
// name a customer's phone or login are answered in full); and the
// CabinetPeers setting and peer addresses read from the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gatesvc/cabinet/cabinet_endpoint.h"
#include "gatesvc/cabinet/cabinet_request.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/http_server.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_table_images.h"

namespace {

struct Station {
  Station() {
    for (const gate::StationTable& t : gate::BuildDemoStation(gate::EncodeDateTime({2026, 3, 15, 12, 0, 0, 0})).tables) {
      if (t.name() != "object" && t.name() != "lkuser" && t.name() != "lkuo") continue;
      gate::RecursiveMutexLock lock(registry.table_lock());
      registry.LoadTableImage(t.name(), gate::FullTableImage(t));
    }
  }
  gate::TableRegistry registry;
  gate::CabinetEndpoint endpoint{&registry, {"F", "127.0.0.0/8, 10.1.2.3"}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Station* station = new Station;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  gate::ParseCabinetRequest(text);
  gate::ParseUduRequest(text);
  station->endpoint.Handle(text, {"127.0.0.1"});
  station->endpoint.AnswerQueueRequest(text);
  const gate::CabinetPeers peers(text);
  peers.Allows(text);
  peers.Allows("10.1.2.3");
  return 0;
}
