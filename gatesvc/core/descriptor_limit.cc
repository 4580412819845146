/*
 * Fits the servers' connection caps under the process's descriptor limit. RaiseDescriptorLimit
 * lifts the soft limit as far as the hard limit allows and answers the soft limit that results.
 * FitConnectionCaps scales the wanted caps down when they do not fit, and DescribeCaps puts the
 * outcome into one log line.
 */
#include "gatesvc/core/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace gate {

// When getrlimit fails, 1024 is answered. When setrlimit fails, the old soft limit stays and is
// answered. An unlimited soft limit is answered as 1 << 20.
uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? uint64_t{1} << 20 : static_cast<uint64_t>(limit.rlim_cur);
}

ConnectionCaps FitConnectionCaps(const ConnectionCaps& wanted, uint64_t limit, uint64_t reserve) {
  // Even a tiny limit keeps a reserve of its own: a quarter of it.
  const uint64_t kept = std::min(reserve, limit - limit / 4);
  const uint64_t room = limit > kept ? limit - kept : 0;
  const uint64_t total = wanted.total();
  if (total <= room) return wanted;
  // Example: room 3072 with wanted device 20000, technician 2000, cabinet 2000 and command 0
  // (total 24000) gives 2560, 256, 256 and 0.
  const auto scale = [&](uint64_t cap) {
    // room / total < 1; 128-bit arithmetic keeps cap * room exact.
    const uint64_t scaled =
        static_cast<uint64_t>(static_cast<unsigned __int128>(cap) * room / total);
    return cap == 0 ? 0 : std::max<uint64_t>(scaled, 1);
  };
  return {scale(wanted.device), scale(wanted.technician), scale(wanted.cabinet),
          scale(wanted.command)};
}

std::string DescribeCaps(uint64_t limit, const ConnectionCaps& caps) {
  return "descriptor limit " + std::to_string(limit) + ": connections at most " +
         std::to_string(caps.device) + " on the packet server, " +
         std::to_string(caps.technician) + " on the technician endpoint, " +
         std::to_string(caps.cabinet) + " on the cabinet endpoint, " +
         std::to_string(caps.command) + " on the command server";
}

}  // namespace gate
