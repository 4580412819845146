// The readers of what devices send and get: request bodies in the core's
// packet form, the station's relay, and answer frames. Whatever the bytes,
// no reader reads past them; what a reader accepts goes back through the
// writer to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "gatesvc/devices/answer_frame.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/sockets/device_packet.h"

namespace {

gate::Bytes BodyOf(const gate::DeviceRequest& r) {
  switch (r.type) {
    case 1: return gate::DeviceBodyObjects(r.changes_only);
    case 2: return gate::DeviceBodyCommand(r.command, r.object);
    case 4: return gate::DeviceBodyJournal(r.object, r.held);
    default: return {};
  }
}

// Writes the decoded answer again with the writer of its kind.
gate::Bytes Rewrite(const gate::DecodedAnswer& a, uint8_t type, const gate::Bytes& frame) {
  switch (a.kind) {
    case gate::kAnswerObjectList: return gate::ObjectListFrame(a.heading, a.count, a.objects);
    case gate::kAnswerTechnicianObjects:
    case gate::kAnswerJournal: {
      // The heading holds the login behind "Техник - ", when it does.
      const std::string prefix = gate::TechnicianHeading("");
      if (a.heading.compare(0, prefix.size(), prefix) != 0) return frame;
      const std::string login = a.heading.substr(prefix.size());
      if (a.kind == gate::kAnswerTechnicianObjects) return gate::TechnicianObjectsFrame(login, a.objects);
      return gate::JournalFrame(login, a.elapsed, a.zones, a.journal);
    }
    case gate::kAnswerUnchanged:
      if (type == 1) return gate::UnchangedObjectListFrame(gate::ObjectListFrame(a.heading, a.count, {}));
      return frame;
    default:
      return frame;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const gate::ByteSpan rest(data + 1, size - 1);

  // A packet in the core's form.
  gate::DeviceRequest request;
  if (gate::ReadDeviceRequest(rest, &request)) {
    gate::DevicePacket packet{request.type, request.phone, {}};
    const gate::Bytes body = BodyOf(request);
    packet.body = body;
    const gate::Bytes again = gate::WriteCorePacket(request.connection, packet);
    // The flag byte of type 1 and the head of type 4 are not kept: the
    // rewritten packet reads the same, not necessarily as the same bytes.
    gate::DeviceRequest reread;
    if (again.size() != rest.size() || !gate::ReadDeviceRequest(again, &reread) ||
        reread.connection != request.connection || reread.type != request.type ||
        reread.phone != request.phone || reread.changes_only != request.changes_only ||
        reread.command != request.command || reread.object != request.object || reread.held != request.held) {
      std::abort();
    }
    if (request.type == 2) {
      const gate::Bytes relay = gate::DeviceRelayMessage(rest);
      gate::DeviceRequest relayed;
      if (!gate::ReadDeviceRelay(relay, &relayed) || relayed.object != request.object) std::abort();
    }
  }
  gate::ReadDeviceRelay(rest, &request);

  // An answer frame, for the packet type the first byte names.
  const uint8_t type = static_cast<uint8_t>(selector % 5);
  size_t frame_size = 0;
  gate::AnswerFrameSize(rest, &frame_size);
  gate::DecodedAnswer answer;
  if (gate::ReadAnswerFrame(rest, type, &answer)) {
    if (frame_size != rest.size()) std::abort();
    const gate::Bytes frame(rest.begin(), rest.end());
    const gate::Bytes again = Rewrite(answer, type, frame);
    // Short strings cut to 255 bytes read back the same; the writers give
    // the frame it was.
    if (again != frame) std::abort();
  }
  return 0;
}
