#pragma once

// The process's file descriptors and the servers' connection caps.
//
// Every connection of every server costs a descriptor, and so do the day
// files, the log and the link. At start the service raises its soft limit to
// the hard limit, then fits the servers' caps below it with a reserve left
// over, so that a flood of connections on one port fills that port's cap and
// never takes the descriptors that the other ports, the day files and the
// link need. Pure functions apart from `RaiseDescriptorLimit`; any thread.

#include <cstdint>
#include <string>

namespace gate {

// Raises the soft RLIMIT_NOFILE to the hard limit (when it is lower) and
// answers the soft limit now in force.
uint64_t RaiseDescriptorLimit();

struct ConnectionCaps {
  uint64_t device = 0;
  uint64_t technician = 0;
  uint64_t cabinet = 0;
  uint64_t command = 0;

  uint64_t total() const { return device + technician + cabinet + command; }
  bool operator==(const ConnectionCaps&) const = default;
};

// The wanted caps when their sum and `reserve` fit within `limit`; otherwise
// each cap scaled down in proportion so that they do (each at least 1).
ConnectionCaps FitConnectionCaps(const ConnectionCaps& wanted, uint64_t limit, uint64_t reserve);

// "descriptor limit 20000: packet server 10000, technician HTTP 4096, ..."
std::string DescribeCaps(uint64_t limit, const ConnectionCaps& caps);

}  // namespace gate
