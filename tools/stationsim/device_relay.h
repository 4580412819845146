#pragma once

// How the simulated station answers the cabinet commands that the service
// relays from devices (`DeviceRelay`): with a `DeviceAnswer` for the same
// connection, so that the device gets answer kind 2.
//
// By default every command is accepted: number 1, and the further bytes are
// a short string (Windows-1251) "Команда XXXXXX принята, объект N", with the
// three command bytes in hexadecimal and the object number. A script may
// make the station answer with a given number and text, or not at all (the
// device then waits for the service's answer time-out). A relay that is not
// a whole type-2 packet gets no answer.
//
// Thread-safe: the server thread answers while the program's input changes
// the script.

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/mutex.h"

namespace gate {

class StationServer;

class DeviceRelayScript {
 public:
  // Makes the server answer relays by this script; the script outlives it.
  void Attach(StationServer* server);

  // The `DeviceAnswer` body for a relay, or nullopt for no answer.
  std::optional<Bytes> AnswerFor(ByteSpan relay) EXCLUDES(mu_);

  void AnswerByDefault() EXCLUDES(mu_);
  void AnswerWith(uint32_t number, std::string text_cp1251) EXCLUDES(mu_);
  void AnswerNothing() EXCLUDES(mu_);

  // Relays seen so far.
  uint64_t relays() const EXCLUDES(mu_);

 private:
  enum class Mode { kDefault, kGiven, kSilent };

  mutable Mutex mu_;
  Mode mode_ GUARDED_BY(mu_) = Mode::kDefault;
  uint32_t number_ GUARDED_BY(mu_) = 0;
  std::string text_ GUARDED_BY(mu_);
  uint64_t relays_ GUARDED_BY(mu_) = 0;
};

}  // namespace gate
