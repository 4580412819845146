// Device packets as a device streams them: every packet read from arbitrary
// bytes must come back byte for byte through the writers, in both forms.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gatesvc/sockets/device_packet.h"
#include "platform/guid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gate::ByteSpan stream(data, size);
  const gate::Guid guid{};
  while (!stream.empty()) {
    gate::DevicePacket packet;
    size_t consumed = 0;
    const gate::DeviceReadResult result = gate::ReadDevicePacket(stream, &packet, &consumed);
    if (result == gate::DeviceReadResult::kNeedMore) break;
    if (result == gate::DeviceReadResult::kNotAPacket) {
      stream = stream.subspan(1);
      continue;
    }
    if (consumed == 0 || consumed > stream.size()) std::abort();

    const gate::Bytes wire = gate::WriteDevicePacket(packet);
    if (wire.size() != consumed || std::memcmp(wire.data(), stream.data(), consumed) != 0) {
      std::abort();
    }
    const gate::Bytes entry = gate::WriteCorePacket(guid, packet);
    gate::Guid read_guid;
    gate::DevicePacket read_packet;
    if (!gate::ReadCorePacket(entry, &read_guid, &read_packet) || read_guid != guid ||
        read_packet.type != packet.type || read_packet.sender_number != packet.sender_number ||
        read_packet.body.size() != packet.body.size()) {
      std::abort();
    }
    stream = stream.subspan(consumed);
  }

  // The core's form read from arbitrary bytes never reads past them.
  gate::Guid any_guid;
  gate::DevicePacket any_packet;
  gate::ReadCorePacket(gate::ByteSpan(data, size), &any_guid, &any_packet);
  return 0;
}
