#pragma once

// The registry of the client programs registered with the JSON command
// server ("reg" = "1"): 200 slots, numbered 1 to 200. A registration is kept
// alive by every request that carries its "tid" and forgotten by `Expire`
// when none came for its time-out (10 s), unless a file is being sent on it.
//
// Time comes from the caller (a steady clock), so expiry is tested without
// waiting. Thread-safe: one lock, taken by registration, tid look-up and
// expiry alike; nothing but the slot fields is touched under it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "platform/date_time.h"

namespace gate {

// One registration. Texts are Windows-1251 bytes cut to the sizes the
// station's programs use.
struct Stru_Clients9 {
  using Clock = std::chrono::steady_clock;

  bool in_use = false;
  int32_t peer_port = 0;
  std::string peer_address;  // up to 20 characters
  std::string id;            // up to 40
  std::string tid;           // up to 40; the registration's identifier
  std::string user;          // up to 20: "comport" when present, else "user"
  int16_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
  uint8_t cpa = 0, cpa2 = 0;
  std::string comport2;  // up to 6
  uint8_t firstnumber = 0;
  Clock::time_point last_seen{};
  bool transferring = false;
  DateTime registered_at = 0;
  int32_t sequence = 0;
  std::chrono::milliseconds timeout{10000};
};

// The registration a "reg" text asks for: its keys read as the table of the
// registry gives them (numbers default to 0), texts cut to their sizes. The
// tid, the peer and the times are the registry's to fill.
Stru_Clients9 RegistrationFromText(std::string_view text);

class ClientRegistry {
 public:
  using Clock = Stru_Clients9::Clock;

  explicit ClientRegistry(size_t capacity = 200) : slots_(capacity) {}
  ClientRegistry(const ClientRegistry&) = delete;
  ClientRegistry& operator=(const ClientRegistry&) = delete;

  // Puts `client` into the first free slot: in use, sequence one above the
  // highest of all slots, last seen `now`, registered now, not transferring.
  // False when every slot is in use (the registration is then unknown).
  bool Register(Stru_Clients9 client, Clock::time_point now) EXCLUDES(mu_);
  // A request with this tid: refreshes its last-seen time. False when no
  // registration in use has it (an empty tid never matches).
  bool Touch(std::string_view tid, Clock::time_point now) EXCLUDES(mu_);
  // Marks the registration as sending a file (never expired meanwhile) or
  // done; the last-seen time is refreshed either way.
  void SetTransferring(std::string_view tid, bool transferring, Clock::time_point now)
      EXCLUDES(mu_);
  // Forgets every registration in use, not transferring, whose last request
  // is more than its time-out before `now`. Returns how many went.
  size_t Expire(Clock::time_point now) EXCLUDES(mu_);

  size_t InUse() const EXCLUDES(mu_);
  std::optional<Stru_Clients9> FindForTest(std::string_view tid) const EXCLUDES(mu_);

 private:
  Stru_Clients9* Find(std::string_view tid) REQUIRES(mu_);

  mutable Mutex mu_;
  std::vector<Stru_Clients9> slots_ GUARDED_BY(mu_);
};

}  // namespace gate
