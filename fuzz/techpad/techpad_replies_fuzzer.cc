// The technician program's readers of outside input: the service's replies
// (flat JSON and XML) and the messages of its rings. The first byte picks
// the reader, the rest is the input. Besides memory errors, checks that a
// reply read and written again as a result message reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/tech_protocol.h"
#include "platform/tech_xml_reply.h"
#include "techpad/client/messages.h"

namespace {

using namespace gate;

void CheckEvents(std::string_view input) {
  TechEventsReply reply;
  if (ReadEventsReply(input, &reply) != TechXmlStatus::kOk) return;
  const std::string message = EventsResult("1", reply);
  std::string number;
  TechEventsReply back;
  if (!ReadEventsResult(message, &number, &back)) std::abort();
  if (EventsResult(number, back) != message) std::abort();
}

void CheckCard(std::string_view input) {
  std::vector<TechCardRow> rows;
  if (ReadC3KartObslReply(input, &rows) != TechXmlStatus::kOk) return;
  const std::string message = CardResult("1", rows);
  std::string number;
  std::vector<TechCardRow> back;
  if (!ReadCardResult(message, &number, &back) || back.size() != rows.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      const std::string message = ObjectListResult(ReadObjectsObslReply(input));
      std::vector<TechObject> back;
      if (!ReadObjectListResult(message, &back) || ObjectListResult(back) != message) std::abort();
      break;
    }
    case 1: {
      const std::string message = RequestListResult(ReadZayavkiReply(input));
      std::vector<TechZayavka> back;
      if (!ReadRequestListResult(message, &back) || RequestListResult(back) != message) std::abort();
      break;
    }
    case 2: CheckEvents(input); break;
    case 3: CheckCard(input); break;
    case 4: {
      Command c;
      if (ReadCommand(input, &c) && WriteCommand(c) != input) std::abort();
      break;
    }
    default: {
      std::string number;
      TechEventsReply events;
      std::vector<TechCardRow> rows;
      std::vector<TechObject> objects;
      std::vector<TechZayavka> requests;
      ReadEventsResult(input, &number, &events);
      ReadCardResult(input, &number, &rows);
      ReadObjectListResult(input, &objects);
      ReadRequestListResult(input, &requests);
      break;
    }
  }
  return 0;
}
