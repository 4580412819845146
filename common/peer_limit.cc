/*
 * Counts the open connections of each peer group under one lock, and builds those group keys from
 * address text. A group's map entry stays only while it holds at least one connection, so
 * `groups()` equals the map's size.
 */
#include "common/peer_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace gate {

std::string PeerGroupOf(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  std::array<uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return text;
  // An IPv4-mapped address has ten zero bytes followed by FF FF; its last four bytes are then
  // printed as dotted IPv4, so it shares a key with the plain IPv4 form.
  const bool mapped = std::all_of(v6.begin(), v6.begin() + 10, [](uint8_t b) { return b == 0; }) &&
                      v6[10] == 0xFF && v6[11] == 0xFF;
  char out[64];
  if (mapped) {
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", v6[12], v6[13], v6[14], v6[15]);
    return out;
  }
  // Only the first eight bytes are printed, each pair as four hex digits with leading zeros, so
  // every address in one /64 yields the same key. This text is not the compressed IPv6 notation.
  std::snprintf(out, sizeof out, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", v6[0], v6[1], v6[2],
                v6[3], v6[4], v6[5], v6[6], v6[7]);
  return out;
}

bool PeerLimit::TryOpen(const std::string& group) {
  MutexLock lock(&mu_);
  // `operator[]` inserts a zero count for a group not seen before.
  size_t& open = open_[group];
  if (per_peer_ != 0 && open >= per_peer_) {
    if (open == 0) open_.erase(group);
    return false;
  }
  ++open;
  return true;
}

void PeerLimit::Close(const std::string& group) {
  MutexLock lock(&mu_);
  const auto it = open_.find(group);
  if (it == open_.end()) return;
  // Closing a group with no count is ignored. Erasing at zero keeps no empty entries behind.
  if (--it->second == 0) open_.erase(it);
}

size_t PeerLimit::OpenOf(const std::string& group) const {
  MutexLock lock(&mu_);
  const auto it = open_.find(group);
  return it == open_.end() ? 0 : it->second;
}

size_t PeerLimit::groups() const {
  MutexLock lock(&mu_);
  return open_.size();
}

}  // namespace gate
