/*
 * Builds registrations from flat JSON texts and keeps them in a fixed vector of slots guarded by
 * one mutex. Register claims the first slot not in use. Touch and SetTransferring find a slot by
 * its tid through the private Find and refresh it. Expire frees slots whose last request is older
 * than their time-out. A freed slot keeps its old sequence, so the numbering Register takes from
 * all slots keeps rising.
 */
#include "gatesvc/commands/client_registry.h"

#include <algorithm>
#include <utility>

#include "common/flatjson.h"
#include "platform/int_text.h"

namespace gate {
namespace {

// Keeps at most `size` bytes: a 45-byte id becomes its first 40, and a shorter text is returned
// unchanged.
std::string Cut(std::string text, size_t size) {
  if (text.size() > size) text.resize(size);
  return text;
}

int32_t Number(std::string_view text, std::string_view key) {
  return Int32TextOr(JsonValue(text, key), 0);
}

}  // namespace

Stru_Clients9 RegistrationFromText(std::string_view text) {
  Stru_Clients9 c;
  c.id = Cut(JsonValue(text, "id"), 40);
  std::string user = JsonValue(text, "comport");
  // An absent or empty "comport" falls back to "user".
  if (user.empty()) user = JsonValue(text, "user");
  c.user = Cut(std::move(user), 20);
  // The station's programs keep these in 16-bit and 8-bit fields: larger
  // values wrap as they do there.
  c.v1 = static_cast<int16_t>(Number(text, "v1"));
  c.v2 = static_cast<int16_t>(Number(text, "v2"));
  c.v3 = static_cast<int16_t>(Number(text, "v3"));
  c.v4 = static_cast<int16_t>(Number(text, "v4"));
  // For example a cpa of 300 is stored as 44, and a v1 of 70000 as 4464.
  c.cpa = static_cast<uint8_t>(Number(text, "cpa"));
  c.cpa2 = static_cast<uint8_t>(Number(text, "cpa2"));
  c.comport2 = Cut(JsonValue(text, "comport2"), 6);
  c.firstnumber = static_cast<uint8_t>(Number(text, "firstnumber"));
  return c;
}

bool ClientRegistry::Register(Stru_Clients9 client, Clock::time_point now) {
  // The clock is read and the texts are cut before the lock, so only slot fields are touched under
  // it.
  const DateTime registered_at = NowLocal();
  client.peer_address = Cut(std::move(client.peer_address), 20);
  client.tid = Cut(std::move(client.tid), 40);
  MutexLock lock(&mu_);
  auto free = std::find_if(slots_.begin(), slots_.end(),
                           [](const Stru_Clients9& s) { return !s.in_use; });
  if (free == slots_.end()) return false;
  // The highest sequence of all slots, free ones included: with sequences 3 and 7 present, the new
  // one is 8.
  int32_t highest = 0;
  for (const Stru_Clients9& s : slots_) highest = std::max(highest, s.sequence);
  client.in_use = true;
  client.sequence = highest + 1;
  client.last_seen = now;
  client.registered_at = registered_at;
  client.transferring = false;
  client.timeout = std::chrono::milliseconds(10000);
  *free = std::move(client);
  return true;
}

// Runs only with mu_ held by the public methods; an empty tid returns null at once, so it never
// matches a slot.
Stru_Clients9* ClientRegistry::Find(std::string_view tid) {
  if (tid.empty()) return nullptr;
  for (Stru_Clients9& s : slots_) {
    if (s.in_use && s.tid == tid) return &s;
  }
  return nullptr;
}

bool ClientRegistry::Touch(std::string_view tid, Clock::time_point now) {
  MutexLock lock(&mu_);
  Stru_Clients9* s = Find(tid);
  if (s == nullptr) return false;
  s->last_seen = now;
  return true;
}

void ClientRegistry::SetTransferring(std::string_view tid, bool transferring,
                                     Clock::time_point now) {
  MutexLock lock(&mu_);
  Stru_Clients9* s = Find(tid);
  if (s == nullptr) return;
  s->transferring = transferring;
  s->last_seen = now;
}

size_t ClientRegistry::Expire(Clock::time_point now) {
  MutexLock lock(&mu_);
  size_t expired = 0;
  for (Stru_Clients9& s : slots_) {
    if (!s.in_use || s.transferring) continue;
    // The age must be strictly more than the time-out: with 10000 ms, a slot last seen exactly
    // 10000 ms ago stays and one seen 10001 ms ago goes.
    if (now - s.last_seen > s.timeout) {
      s.in_use = false;
      s.tid.clear();
      ++expired;
    }
  }
  return expired;
}

size_t ClientRegistry::InUse() const {
  MutexLock lock(&mu_);
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Stru_Clients9& s) { return s.in_use; }));
}

std::optional<Stru_Clients9> ClientRegistry::FindForTest(std::string_view tid) const {
  MutexLock lock(&mu_);
  for (const Stru_Clients9& s : slots_) {
    if (s.in_use && s.tid == tid) return s;
  }
  return std::nullopt;
}

}  // namespace gate
