/*
 * Reads the CabinetPeers setting into network and mask pairs and tests peer addresses against
 * them. The constructor splits the setting on commas and trims each entry. It then parses an
 * address with an optional "/bits" suffix through ParseIpv4 and ParseSmall, and keeps the entries
 * it cannot read aside. Allows matches a dotted address against every stored range.
 */
#include "gatesvc/cabinet/cabinet_peers.h"

namespace gate {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal number of 1 to `max_digits` digits, at most `max`.
bool ParseSmall(std::string_view s, int max_digits, uint32_t max, uint32_t* out) {
  // The digit limit is checked first, so v cannot overflow: at most three digits for an octet and
  // two for a prefix length.
  if (s.empty() || s.size() > static_cast<size_t>(max_digits)) return false;
  uint32_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

}  // namespace

bool ParseIpv4(std::string_view text, uint32_t* address) {
  uint32_t a = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    const bool last = part == 3;
    // Only the last part may lack a dot: "1.2.3" fails at part 2 for want of a dot, and
    // "1.2.3.4.5" fails at part 3 because a dot remains.
    if (last != (dot == std::string_view::npos)) return false;
    uint32_t octet = 0;
    if (!ParseSmall(text.substr(0, dot), 3, 255, &octet)) return false;
    a = (a << 8) | octet;
    if (!last) text.remove_prefix(dot + 1);
  }
  *address = a;
  return true;
}

CabinetPeers::CabinetPeers(std::string_view setting) {
  std::string_view rest = setting;
  bool any_entry = false;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view entry = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // A blank entry, as in "a,,b" or after a trailing comma, is skipped and does not count as an
    // entry.
    if (!entry.empty()) {
      any_entry = true;
      const size_t slash = entry.find('/');
      uint32_t address = 0;
      uint32_t bits = 32;
      if (ParseIpv4(entry.substr(0, slash), &address) &&
          (slash == std::string_view::npos || ParseSmall(entry.substr(slash + 1), 2, 32, &bits))) {
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        ranges_.push_back({address & mask, mask});
      } else {
        ignored_.emplace_back(entry);
      }
    }
    if (comma == std::string_view::npos) break;
  }
  // The port is open only when no non-blank entry appeared; a list whose entries were all ignored
  // leaves ranges_ empty and so refuses every address.
  open_ = !any_entry;
}

bool CabinetPeers::Allows(std::string_view address) const {
  if (open_) return true;
  uint32_t a = 0;
  if (!ParseIpv4(address, &a)) return false;
  for (const Range& r : ranges_) {
    if ((a & r.mask) == r.network) return true;
  }
  return false;
}

}  // namespace gate
