#pragma once

// A device's side of the binary packet protocol, for the command-line device
// client, the tests and the demo: one TCP connection to gatesvc's packet
// server, over which packets are sent one at a time and each answer frame is
// read whole (answer_frame.h). A packet that gets the empty answer shows as
// no frame within the wait.
//
// Blocking, on a private Boost.Asio context; one thread uses a client at a
// time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace gate {

class DeviceClient {
 public:
  enum class Result {
    kFrame,      // a whole answer frame arrived
    kNoAnswer,   // nothing arrived within the wait
    kClosed,     // the service closed the connection
    kBadFrame,   // the bytes are no answer frame
  };

  DeviceClient();
  ~DeviceClient();
  DeviceClient(const DeviceClient&) = delete;
  DeviceClient& operator=(const DeviceClient&) = delete;

  // False, with the reason, when no connection could be made within `wait`.
  bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait,
               std::string* error);

  // Sends one packet in its wire form (WriteDevicePacket) and waits up to
  // `wait` for the answer frame, which `*frame` receives.
  Result Exchange(ByteSpan packet, std::chrono::milliseconds wait, Bytes* frame);

  // Sends bytes without waiting for anything.
  bool SendRaw(ByteSpan bytes);
  // Waits up to `wait` for the next answer frame.
  Result ReadFrame(std::chrono::milliseconds wait, Bytes* frame);

 private:
  struct Io;
  std::unique_ptr<Io> io_;
  Bytes pending_;  // bytes received after the last frame
};

}  // namespace gate
