#pragma once

// `LoginThrottle`: slows password guessing on every login path (the
// technician endpoint, the cabinet's login).
//
// Failed logins are counted per peer address (its `PeerGroupOf`) and per
// user name together with the peer address, each in a window. After
// `user_failures` failures of one name from one peer, or `peer_failures`
// failures of any names from one peer, within `window`, that pair (or that
// whole peer) is throttled: `Allowed` answers false, and the caller gives
// the same reply as for a wrong password without checking it, the right
// password included. A throttle lasts `first_block`, and twice as long each
// time it starts again for the same key (at most `longest_block`) until the
// key has been quiet (no failure, no throttle) for `forget_after`. Each start is reported once.
//
// Throttles are keyed by the peer, never by the name alone: a guesser at one
// address cannot lock a technician out at another, and a correct login from
// a peer that is not throttled is always let through at once. A correct
// login clears the failures of that name at that peer (not those of the
// peer, so that a guesser cannot reset his count with an account of his own).
//
// Memory stays bounded: at most `max_tracked` keys are kept; when more
// arrive, keys that are not throttled are forgotten first.
//
// Threads: every member may be called from any thread. The report function
// is called without the throttle's lock held.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"

namespace gate {

struct LoginThrottleOptions {
  int user_failures = 5;
  int peer_failures = 20;
  std::chrono::seconds window{60};
  std::chrono::seconds first_block{30};
  std::chrono::seconds longest_block{3600};
  std::chrono::seconds forget_after{3600};
  size_t max_tracked = 65536;
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockFunction = std::function<Clock::time_point()>;
  // A line for the service's log (Windows-1251; the user name as given,
  // control characters replaced).
  using ReportFunction = std::function<void(const std::string& text)>;

  explicit LoginThrottle(LoginThrottleOptions options = {}, ReportFunction report = {},
                         ClockFunction clock = {});
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // Whether a login of `user` from `peer` may be checked now.
  bool Allowed(std::string_view peer, std::string_view user) EXCLUDES(mu_);
  // The outcome of a login that was checked.
  void Note(std::string_view peer, std::string_view user, bool success) EXCLUDES(mu_);

  // Throttles started so far, and keys tracked now.
  uint64_t throttles_started() const EXCLUDES(mu_);
  size_t tracked() const EXCLUDES(mu_);

 private:
  struct Entry {
    Clock::time_point window_start{};
    Clock::time_point last_failure{};
    Clock::time_point blocked_until{};
    int failures = 0;
    int blocks = 0;  // throttles started since the key was last forgotten
  };

  // Counts a failure of the key; answers the length of the throttle it
  // starts, or zero.
  std::chrono::seconds Fail(Entry& entry, int limit, Clock::time_point now) REQUIRES(mu_);
  Entry& At(const std::string& key, Clock::time_point now) REQUIRES(mu_);
  void Prune(Clock::time_point now) REQUIRES(mu_);

  const LoginThrottleOptions options_;
  const ReportFunction report_;
  const ClockFunction clock_;

  mutable Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);
  uint64_t throttles_started_ GUARDED_BY(mu_) = 0;
};

// The peer address of the request that the calling thread serves, for the
// login checks deep inside a request handler: a server sets it around its
// call of the handler. Empty outside a scope.
class LoginPeerScope {
 public:
  explicit LoginPeerScope(std::string_view peer);
  ~LoginPeerScope();
  LoginPeerScope(const LoginPeerScope&) = delete;
  LoginPeerScope& operator=(const LoginPeerScope&) = delete;

  static std::string_view Current();

 private:
  std::string_view previous_;
};

}  // namespace gate
