/*
 * Counts failed logins per peer group and per group-and-user pair. Once a key's failures within a
 * window reach its limit, that key is refused for a time that doubles with each repeated throttle.
 * Allowed only reads the map, and the caller notes each login it let through. Note clears, counts
 * and prunes entries and builds the report under one mutex, then calls the report function after
 * releasing it. LoginPeerScope sets a per-thread current peer that Current answers, and restores
 * the previous peer when the scope ends.
 */
#include "common/login_throttle.h"

#include <algorithm>
#include <utility>

#include "common/peer_limit.h"

namespace gate {

namespace {

// Names longer than this are cut in the keys: they cost memory and name no
// account anyway.
constexpr size_t kKeyNameLimit = 64;

// Does not own its text: the view a LoginPeerScope was given must outlive that scope.
thread_local std::string_view current_peer;

// A NUL separates the group from the user name, and the name is cut to kKeyNameLimit, so even a
// very long name adds only bounded memory.
std::string PairKey(const std::string& peer_group, std::string_view user) {
  std::string key = peer_group;
  key.push_back('\0');
  key.append(user.substr(0, kKeyNameLimit));
  return key;
}

// Control characters and DEL become '?', so a name taken from a login cannot break the report
// line.
std::string Printable(std::string_view text) {
  std::string out(text.substr(0, kKeyNameLimit));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

LoginThrottle::LoginThrottle(LoginThrottleOptions options, ReportFunction report,
                             ClockFunction clock)
    : options_(options),
      report_(std::move(report)),
      clock_(clock ? std::move(clock) : ClockFunction([] { return Clock::now(); })) {}

// Refuses while either the group key or the pair key is still inside its throttle; an expired
// throttle does not refuse, and nothing is changed here.
bool LoginThrottle::Allowed(std::string_view peer, std::string_view user) {
  const Clock::time_point now = clock_();
  const std::string group = PeerGroupOf(peer);
  MutexLock lock(&mu_);
  for (const std::string& key : {group, PairKey(group, user)}) {
    const auto it = entries_.find(key);
    if (it != entries_.end() && now < it->second.blocked_until) return false;
  }
  return true;
}

void LoginThrottle::Note(std::string_view peer, std::string_view user, bool success) {
  const Clock::time_point now = clock_();
  const std::string group = PeerGroupOf(peer);
  const std::string pair = PairKey(group, user);
  std::string report;
  {
    MutexLock lock(&mu_);
    // A success clears only the pair; the group's count and any group throttle stay.
    if (success) {
      entries_.erase(pair);
      return;
    }
    // Up to two keys may be added below, hence the +2.
    if (entries_.size() + 2 > options_.max_tracked) Prune(now);
    // Both counters advance on every failure; when both throttles start at once, the group one is
    // reported.
    const std::chrono::seconds pair_block = Fail(At(pair, now), options_.user_failures, now);
    const std::chrono::seconds peer_block = Fail(At(group, now), options_.peer_failures, now);
    if (peer_block.count() > 0) {
      report = "logins from " + Printable(group) + " refused for " +
               std::to_string(peer_block.count()) + " s after " +
               std::to_string(options_.peer_failures) + " failed logins";
    } else if (pair_block.count() > 0) {
      report = "logins of \"" + Printable(user) + "\" from " + Printable(group) +
               " refused for " + std::to_string(pair_block.count()) + " s after " +
               std::to_string(options_.user_failures) + " failed logins";
    }
  }
  // Called after the lock is released, so the report function runs without holding mu_.
  if (!report.empty() && report_) report_(report);
}

// operator[] creates an empty entry for a new key. Past blocks are forgotten only after
// forget_after of quiet since the later of the last failure and the end of the last throttle.
LoginThrottle::Entry& LoginThrottle::At(const std::string& key, Clock::time_point now) {
  Entry& entry = entries_[key];
  // Quiet time counts from the end of the last throttle.
  const Clock::time_point since = std::max(entry.last_failure, entry.blocked_until);
  if (entry.blocks > 0 && now - since >= options_.forget_after) entry.blocks = 0;
  return entry;
}

// Example with a limit of 5: the fifth failure within one window returns a block and restarts the
// count. With a first_block of 60 s and two earlier blocks, that block is 240 s, and it is never
// above longest_block.
std::chrono::seconds LoginThrottle::Fail(Entry& entry, int limit, Clock::time_point now) {
  // Failures while throttled were not checked against a password: the
  // caller notes only logins it let through, so every failure here counts.
  if (entry.failures == 0 || now - entry.window_start >= options_.window) {
    entry.window_start = now;
    entry.failures = 0;
  }
  entry.last_failure = now;
  if (++entry.failures < limit) return std::chrono::seconds(0);
  entry.failures = 0;
  std::chrono::seconds block = options_.first_block;
  // Doubling stops once longest_block is reached, so the value stays bounded for an entry with
  // many past blocks.
  for (int k = 0; k < entry.blocks && block < options_.longest_block; ++k) block *= 2;
  block = std::min(block, options_.longest_block);
  ++entry.blocks;
  entry.blocked_until = now + block;
  ++throttles_started_;
  return block;
}

// Uses the same size()+2 test as Note, checked before each pass, so the second pass runs only when
// the first left no room for two new keys.
void LoginThrottle::Prune(Clock::time_point now) {
  // Keys whose window and throttle are over go first; if that is not
  // enough, every key that is not throttled right now.
  for (int pass = 0; pass < 2 && entries_.size() + 2 > options_.max_tracked; ++pass) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      const Entry& e = it->second;
      const bool blocked = now < e.blocked_until;
      const bool quiet = now - std::max(e.last_failure, e.blocked_until) >=
                         std::max(options_.window, options_.forget_after);
      // An entry still throttled is never removed, so a throttle in force is kept however full the
      // map is.
      if (!blocked && (pass == 1 || quiet)) {
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

uint64_t LoginThrottle::throttles_started() const {
  MutexLock lock(&mu_);
  return throttles_started_;
}

size_t LoginThrottle::tracked() const {
  MutexLock lock(&mu_);
  return entries_.size();
}

// Saves the thread's previous peer so that nested scopes restore it in reverse order.
LoginPeerScope::LoginPeerScope(std::string_view peer) : previous_(current_peer) {
  current_peer = peer;
}

LoginPeerScope::~LoginPeerScope() { current_peer = previous_; }

std::string_view LoginPeerScope::Current() { return current_peer; }

}  // namespace gate
