/*
 * Reads and writes the bodies of device packets of types 1 to 4, and builds the type-2 relay.
 * ReadDeviceRequest cuts the core's packet with ReadCorePacket and passes it to ReadDeviceBody,
 * which fills the request according to its type. DeviceRelayMessage reverses the four
 * object-number bytes of a type-2 entry, and ReadDeviceRelay reverses them back and rereads the
 * result as a packet. The DeviceBody writers produce the bodies the readers accept.
 */
#include "gatesvc/devices/device_request.h"

#include <algorithm>
#include <cassert>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "gatesvc/sockets/device_packet.h"

namespace gate {
namespace {

// Where the object number of a type-2 packet lies in the core's form.
constexpr size_t kRelayObjectAt = kCorePacketHeaderSize + 3;

}  // namespace

bool ReadDeviceBody(const DevicePacket& packet, DeviceRequest* request, std::string* error) {
  // Lets each failed read name its field and return false in one statement; a null `error` only
  // drops the name.
  auto fail = [error](const char* what) {
    if (error != nullptr) *error = what;
    return false;
  };
  // The type and phone are set before the body is checked, so they stay in `request` even when the
  // read fails.
  request->type = packet.type;
  request->phone = packet.sender_number;
  ByteReader in(packet.body);
  switch (packet.type) {
    case 1: {
      uint8_t flag = 0;
      if (!in.ReadU8(&flag)) return fail("changes-only flag");
      // Any flag value other than 1, for example 2, reads as false rather than failing.
      request->changes_only = flag == 1;
      break;
    }
    case 2:
      if (!in.ReadInto(request->command.data(), request->command.size())) return fail("command data");
      if (!in.ReadI32BE(&request->object)) return fail("object number");
      break;
    case 3:
      break;
    case 4:
      if (!in.Skip(3)) return fail("journal request head");
      if (!in.ReadI32BE(&request->object)) return fail("object number");
      if (!in.ReadI32BE(&request->held)) return fail("entries held");
      break;
    default:
      return fail("packet type");
  }
  // A body longer than its type's fixed size fails here, for example a type-3 packet with any body
  // or a two-byte type-1 body.
  if (!in.AtEnd()) return fail("body length");
  return true;
}

bool ReadDeviceRequest(ByteSpan entry, DeviceRequest* request, std::string* error) {
  DevicePacket packet;
  if (!ReadCorePacket(entry, &request->connection, &packet, error)) return false;
  return ReadDeviceBody(packet, request, error);
}

Bytes DeviceRelayMessage(ByteSpan entry) {
  assert(entry.size() == kRelayObjectAt + 4);
  Bytes relay(entry.begin(), entry.end());
  // Reversing turns the big-endian number little-endian, so 00 00 01 02 becomes 02 01 00 00; doing
  // it twice restores the entry, which ReadDeviceRelay relies on.
  std::reverse(relay.begin() + kRelayObjectAt, relay.begin() + kRelayObjectAt + 4);
  return relay;
}

bool ReadDeviceRelay(ByteSpan relay, DeviceRequest* request, std::string* error) {
  // Checked first so that the assert in DeviceRelayMessage cannot fire on a relay of the wrong
  // length.
  if (relay.size() != kRelayObjectAt + 4) {
    if (error != nullptr) *error = "relay length";
    return false;
  }
  // Turned back, the relay is the packet as the core took it.
  const Bytes entry = DeviceRelayMessage(relay);
  if (!ReadDeviceRequest(entry, request, error)) return false;
  if (request->type != 2) {
    if (error != nullptr) *error = "packet type";
    return false;
  }
  return true;
}

Bytes DeviceBodyObjects(bool changes_only) { return {static_cast<uint8_t>(changes_only ? 1 : 0)}; }

Bytes DeviceBodyCommand(const std::array<uint8_t, 3>& command, int32_t object) {
  ByteWriter w(7);
  w.PutBytes(ByteSpan(command));
  w.PutI32BE(object);
  return w.Take();
}

Bytes DeviceBodyJournal(int32_t object, int32_t held) {
  // Three zero bytes fill the head that the reader skips, followed by the two big-endian integers.
  ByteWriter w(11);
  w.PutZeros(3);
  w.PutI32BE(object);
  w.PutI32BE(held);
  return w.Take();
}

}  // namespace gate
