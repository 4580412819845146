#pragma once

// Device packets in their two forms.
//
// On the wire (client protocol mode 4) a device sends a packet type (1 to 4),
// its sender number (the user's telephone number, unsigned 64-bit, most
// significant byte first) and a body whose length is fixed by the type:
//   type 1: 1 byte, type 2: 7 bytes, type 3: none, type 4: 11 bytes.
// The packet server hands the core each packet as an entry of its incoming
// ring: the 16-byte connection GUID, the type, the sender number least
// significant byte first, and the body byte for byte.
//
// Each form has a writer and a reader. Readers view into the bytes they are
// given (the bytes must outlive the view) and check every length; they never
// trust the peer. Pure functions; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "platform/guid.h"

namespace gate {

// Type byte and sender number, in front of every body.
inline constexpr size_t kDevicePacketHeaderSize = 9;
// The longest packet: type 4 with its 11-byte body.
inline constexpr size_t kMaxDevicePacketSize = kDevicePacketHeaderSize + 11;
// GUID, type and sender number, in front of the body in the core's form.
inline constexpr size_t kCorePacketHeaderSize = 16 + kDevicePacketHeaderSize;

// Body length of a packet type, or -1 when the byte is none of 1 to 4.
int DeviceBodyLength(uint8_t type);

struct DevicePacket {
  uint8_t type = 0;
  uint64_t sender_number = 0;
  ByteSpan body;  // exactly DeviceBodyLength(type) bytes
};

enum class DeviceReadResult {
  kPacket,      // a whole packet starts the stream
  kNeedMore,    // a valid type byte, but the rest has not arrived yet
  kNotAPacket,  // the first byte is no packet type (or the stream is empty)
};

// Reads the packet at the start of `stream`, a run of bytes received from a
// device. On kPacket fills `*packet` (its body views into `stream`) and sets
// `*consumed` to the packet's length; bytes after it belong to later packets.
DeviceReadResult ReadDevicePacket(ByteSpan stream, DevicePacket* packet, size_t* consumed);

// The wire form of a packet, as a device sends it. `packet.body` must hold
// exactly the type's body length.
Bytes WriteDevicePacket(const DevicePacket& packet);

// The core's form: connection GUID, type, sender number little-endian, body.
Bytes WriteCorePacket(const Guid& guid, const DevicePacket& packet);

// Reads an entry of the incoming ring. False, with `*error` naming the field
// that broke, when the entry is too short, carries no packet type, or its
// length does not match the type.
bool ReadCorePacket(ByteSpan entry, Guid* guid, DevicePacket* packet, std::string* error = nullptr);

}  // namespace gate
