/*
 * Answers device commands relayed to the simulated station according to a mode that can change at
 * run time: a default acceptance text, a given number and text, or no answer. Attach installs
 * AnswerFor as the server's relay handler. The setters switch mode_ under mu_ from any thread, and
 * AnswerFor copies the mode's number and text under the same lock, then builds the answer outside
 * it.
 */
#include "tools/stationsim/device_relay.h"

#include <cstdio>

#include "common/byte_writer.h"
#include "common/short_string.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/link/device_answer.h"
#include "platform/cp1251.h"
#include "tools/stationsim/station_server.h"

namespace gate {

void DeviceRelayScript::Attach(StationServer* server) {
  server->SetDeviceRelayHandler([this](ByteSpan relay) { return AnswerFor(relay); });
}

std::optional<Bytes> DeviceRelayScript::AnswerFor(ByteSpan relay) {
  DeviceRequest request;
  // The relay is parsed before the lock; one that is not parsed whole is still counted as seen,
  // but gets no answer.
  const bool whole = ReadDeviceRelay(relay, &request);
  uint32_t number = 1;
  std::optional<std::string> text;
  {
    MutexLock lock(&mu_);
    ++relays_;
    if (!whole || mode_ == Mode::kSilent) return std::nullopt;
    if (mode_ == Mode::kGiven) {
      number = number_;
      text = text_;
    }
  }
  if (!text) {
    // Eight bytes hold six hexadecimal digits and the terminator.
    char command[8];
    std::snprintf(command, sizeof command, "%02X%02X%02X", request.command[0], request.command[1],
                  request.command[2]);
    // The default text is assembled in Windows-1251 through Ansi, with the command bytes and the
    // object number, and number stays 1.
    text = Ansi("Команда ") + command + Ansi(" принята, объект ") + std::to_string(request.object);
  }
  ByteWriter rest;
  PutVariableText(rest, *text);
  return DeviceAnswerBody(request.connection, number, rest.bytes());
}

void DeviceRelayScript::AnswerByDefault() {
  MutexLock lock(&mu_);
  mode_ = Mode::kDefault;
}

void DeviceRelayScript::AnswerWith(uint32_t number, std::string text_cp1251) {
  MutexLock lock(&mu_);
  mode_ = Mode::kGiven;
  number_ = number;
  text_ = std::move(text_cp1251);
}

void DeviceRelayScript::AnswerNothing() {
  MutexLock lock(&mu_);
  mode_ = Mode::kSilent;
}

uint64_t DeviceRelayScript::relays() const {
  MutexLock lock(&mu_);
  return relays_;
}

}  // namespace gate
