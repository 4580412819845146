#pragma once

// What a device asks for, read from a packet as the packet server hands it to
// the core (GUID, type, sender number little-endian, body; device_packet.h).
//
// Bodies, by packet type (integers big-endian, as devices send them):
//   1  1 byte:  changes-only flag; 1 asks for answer kind 5 when the answer
//               equals the last one sent to this phone number
//   2  7 bytes: 0-2 command data, relayed as they are; 3-6 object number
//   3  none
//   4  11 bytes: 0-2 not read; 3-6 object number; 7-10 number of journal
//               entries the device already holds
//
// `DeviceRelayMessage` is the `DeviceRelay` body the station gets for a
// type-2 packet: the whole packet with the object number turned
// little-endian in place (bytes 28 to 31 reversed).
//
// The writers (`DeviceBody*`) build the same bodies for the device client,
// the tests and the benchmark. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "platform/guid.h"

namespace gate {

struct DevicePacket;

struct DeviceRequest {
  Guid connection;
  uint8_t type = 0;
  uint64_t phone = 0;  // the sender number
  bool changes_only = false;           // type 1
  std::array<uint8_t, 3> command{};    // type 2
  int32_t object = 0;                  // types 2 and 4
  int32_t held = 0;                    // type 4
};

// Reads a packet taken with `GetPacket`. False, with `*error` naming the
// field that broke, when the entry is not a whole packet of types 1 to 4.
bool ReadDeviceRequest(ByteSpan entry, DeviceRequest* request, std::string* error = nullptr);

// The body readers on their own, for a packet already cut (type and body).
bool ReadDeviceBody(const DevicePacket& packet, DeviceRequest* request,
                    std::string* error = nullptr);

// The relay of a type-2 entry (`entry` as ReadDeviceRequest accepted it),
// and its reader on the station's side (the simulator): false, with the
// field, unless `relay` is a whole type-2 packet.
Bytes DeviceRelayMessage(ByteSpan entry);
bool ReadDeviceRelay(ByteSpan relay, DeviceRequest* request, std::string* error = nullptr);

// Bodies as a device sends them.
Bytes DeviceBodyObjects(bool changes_only);
Bytes DeviceBodyCommand(const std::array<uint8_t, 3>& command, int32_t object);
Bytes DeviceBodyJournal(int32_t object, int32_t held);

}  // namespace gate
