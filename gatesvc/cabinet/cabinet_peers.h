#pragma once

// Who may ask the personal-cabinet HTTP port: the setting `CabinetPeers`
// under [main] of "gatesvc.ini", a comma-separated list of IPv4 addresses
// ("10.0.0.7") and CIDR ranges ("192.168.1.0/24"); spaces around an entry
// are allowed.
//
// The cabinet port hands any customer's objects and guard states to whoever
// names a telephone number, with no password, so the list is what keeps it
// private. A missing or empty setting leaves the port open to everyone, as
// installations without the setting have always run (the service warns about
// it at start). A setting with entries that cannot be read keeps the valid
// ones and ignores the others; a setting without one valid entry lets nobody
// in: a typing mistake never opens the port.
//
// A plain value, read-only after construction; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gate {

class CabinetPeers {
 public:
  // Open to everyone.
  CabinetPeers() = default;
  explicit CabinetPeers(std::string_view setting);

  // True when the setting is missing or empty.
  bool open() const { return open_; }
  // True when `address` (a peer's dotted IPv4 address) may ask. Anything
  // that is not an IPv4 address (an IPv6 peer, an empty text) may ask only
  // while the port is open.
  bool Allows(std::string_view address) const;

  // The addresses and ranges in force.
  size_t range_count() const { return ranges_.size(); }
  // The entries of the setting that were ignored, as written.
  const std::vector<std::string>& ignored() const { return ignored_; }

 private:
  struct Range {
    uint32_t network = 0;
    uint32_t mask = 0;
  };

  bool open_ = true;
  std::vector<Range> ranges_;
  std::vector<std::string> ignored_;
};

// A dotted IPv4 address: four decimal numbers 0..255 without signs or
// spaces. False for anything else.
bool ParseIpv4(std::string_view text, uint32_t* address);

}  // namespace gate
