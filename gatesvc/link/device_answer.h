#pragma once

// `DeviceAnswer` (inside a batch reply): the station's answer to a cabinet
// command that a device sent through us (`DeviceRelay`). Its body, of length
// L: the 16-byte GUID of the device connection, a 32-bit number
// (little-endian) and L - 20 further bytes.
//
// The device gets it as an answer frame of answer kind 2, handed to the
// binary packet server's `SendPacket` after the connection GUID:
//
//    0  1  0xFF
//    1  4  number of bytes after offset 5, big-endian (L + 3)
//    5  1  0xFE
//    6  4  the number, big-endian
//   10  1  2 (answer kind)
//   11 18  length byte 17 and the sender text "ОА ООО Норик Плюс"
//   29  …  the further bytes
//
// The codec functions are pure; `DeviceAnswerHandler` keeps only counters and
// runs on the link thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "gatesvc/link/codec_status.h"
#include "platform/guid.h"

namespace gate {

inline constexpr size_t kDeviceAnswerHeadSize = 20;
inline constexpr uint8_t kDeviceAnswerKind = 2;
// The answer frame before the further bytes.
inline constexpr size_t kDeviceMessageHeadSize = 29;

struct DeviceAnswerView {
  Guid connection;
  uint32_t number = 0;
  ByteSpan rest;  // views into the body
};

// The body as the station sends it (the simulator and tests use it).
Bytes DeviceAnswerBody(const Guid& connection, uint32_t number, ByteSpan rest);
// False (status naming the field) when the body is shorter than 20 bytes.
CodecStatus DecodeDeviceAnswer(ByteSpan body, DeviceAnswerView* answer);

// The sender text of answer kind 2, Windows-1251 (17 characters).
const std::string& DeviceAnswerSender();

// The packet server's entry: connection GUID, then the answer frame.
Bytes DeviceMessageEntry(const DeviceAnswerView& answer);

class DeviceAnswerHandler {
 public:
  // Queues an entry (GUID and bytes) with the binary packet server; false
  // when the server dropped it.
  using SendPacketFunction = std::function<bool(ByteSpan entry)>;

  // Told of each answer the packet server could not take (Windows-1251).
  using Log = std::function<void(std::string_view text)>;

  explicit DeviceAnswerHandler(SendPacketFunction send_packet, Log log = {})
      : send_packet_(std::move(send_packet)), log_(std::move(log)) {}

  // The handler of `DeviceAnswer`; false when the body is malformed. A
  // well-formed answer that the packet server did not queue is counted as
  // dropped and logged, not as forwarded.
  bool OnDeviceAnswer(ByteSpan body);

  uint64_t forwarded() const { return forwarded_.load(); }
  uint64_t refused() const { return refused_.load(); }
  uint64_t dropped() const { return dropped_.load(); }

 private:
  const SendPacketFunction send_packet_;
  const Log log_;
  std::atomic<uint64_t> forwarded_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace gate
