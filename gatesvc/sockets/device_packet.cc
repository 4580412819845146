/*
 * Converts device packets between the device's wire form (type, big-endian sender number,
 * fixed-length body) and the core ring's form (GUID, type, little-endian sender number, body).
 * DeviceBodyLength fixes every body length, and both readers check it before viewing the body.
 */
#include "gatesvc/sockets/device_packet.h"

#include <cassert>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace gate {

int DeviceBodyLength(uint8_t type) {
  switch (type) {
    case 1: return 1;
    case 2: return 7;
    case 3: return 0;
    case 4: return 11;
    default: return -1;
  }
}

DeviceReadResult ReadDevicePacket(ByteSpan stream, DevicePacket* packet, size_t* consumed) {
  if (stream.empty()) return DeviceReadResult::kNotAPacket;
  const int body_length = DeviceBodyLength(stream[0]);
  if (body_length < 0) return DeviceReadResult::kNotAPacket;
  // Type 4 needs 9 + 11 = 20 bytes; with 15 received, the answer is kNeedMore.
  const size_t length = kDevicePacketHeaderSize + static_cast<size_t>(body_length);
  if (stream.size() < length) return DeviceReadResult::kNeedMore;

  // Reading only the first length bytes keeps the body a view into stream and leaves later packets
  // untouched.
  ByteReader reader(stream.first(length));
  uint32_t high = 0;
  uint32_t low = 0;
  reader.ReadU8(&packet->type);
  reader.ReadU32BE(&high);
  reader.ReadU32BE(&low);
  reader.ReadSpan(static_cast<size_t>(body_length), &packet->body);
  assert(reader.ok() && reader.AtEnd());
  // A high word of 0x00000001 and a low word of 0x00000002 give sender 0x0000000100000002.
  packet->sender_number = (uint64_t{high} << 32) | low;
  *consumed = length;
  return DeviceReadResult::kPacket;
}

Bytes WriteDevicePacket(const DevicePacket& packet) {
  assert(DeviceBodyLength(packet.type) == static_cast<int>(packet.body.size()));
  ByteWriter writer(kDevicePacketHeaderSize + packet.body.size());
  writer.PutU8(packet.type);
  writer.PutU32BE(static_cast<uint32_t>(packet.sender_number >> 32));
  writer.PutU32BE(static_cast<uint32_t>(packet.sender_number));
  writer.PutBytes(packet.body);
  return writer.Take();
}

Bytes WriteCorePacket(const Guid& guid, const DevicePacket& packet) {
  ByteWriter writer(kCorePacketHeaderSize + packet.body.size());
  writer.PutBytes(ByteSpan(guid.bytes));
  writer.PutU8(packet.type);
  writer.PutU64LE(packet.sender_number);
  writer.PutBytes(packet.body);
  return writer.Take();
}

bool ReadCorePacket(ByteSpan entry, Guid* guid, DevicePacket* packet, std::string* error) {
  auto fail = [error](const char* what) {
    if (error != nullptr) *error = what;
    return false;
  };
  ByteReader reader(entry);
  if (!reader.ReadInto(guid->bytes.data(), guid->bytes.size())) return fail("connection GUID");
  if (!reader.ReadU8(&packet->type)) return fail("packet type");
  const int body_length = DeviceBodyLength(packet->type);
  // The type is checked before the sender number, so an unknown type reports "packet type"
  // whatever follows.
  if (body_length < 0) return fail("packet type");
  if (!reader.ReadU64LE(&packet->sender_number)) return fail("sender number");
  if (!reader.ReadSpan(static_cast<size_t>(body_length), &packet->body)) return fail("body");
  // A type 2 entry must be exactly 16 + 1 + 8 + 7 = 32 bytes; any extra byte fails here.
  if (!reader.AtEnd()) return fail("length");
  return true;
}

}  // namespace gate
