#pragma once

// `PeerLimit`: how many connections one peer address may hold open on one
// server. A server asks `TryOpen` before it takes a new connection and calls
// `Close` once for every connection that `TryOpen` let in.
//
// Peers are counted by `PeerGroupOf` their address: an IPv4 address as it
// is (an IPv4-mapped IPv6 address as its IPv4 form), an IPv6 address by its
// /64 prefix, since one host commonly holds a whole /64 and could otherwise
// open its connections from as many addresses as it likes.
//
// Threads: every member may be called from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"

namespace gate {

// The key under which connections of `address` (the text form of an IPv4 or
// IPv6 address) are counted; a text that is neither is its own key.
std::string PeerGroupOf(std::string_view address);

class PeerLimit {
 public:
  // 0 means no limit.
  explicit PeerLimit(size_t per_peer) : per_peer_(per_peer) {}
  PeerLimit(const PeerLimit&) = delete;
  PeerLimit& operator=(const PeerLimit&) = delete;

  // Counts one more connection of the peer's group; false, counting
  // nothing, when the group holds `per_peer` already.
  bool TryOpen(const std::string& group) EXCLUDES(mu_);
  void Close(const std::string& group) EXCLUDES(mu_);

  size_t per_peer() const { return per_peer_; }
  size_t OpenOf(const std::string& group) const EXCLUDES(mu_);
  // Groups holding at least one connection.
  size_t groups() const EXCLUDES(mu_);

 private:
  const size_t per_peer_;
  mutable Mutex mu_;
  std::unordered_map<std::string, size_t> open_ GUARDED_BY(mu_);
};

}  // namespace gate
