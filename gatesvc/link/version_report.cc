#include "gatesvc/link/version_report.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "version.h"

namespace gate {

namespace {

// A part read as a 32-bit decimal number (0 when it is none, or anything
// else stands in it), sent in 16 bits.
uint16_t PartNumber(std::string_view part) {
  if (part.empty()) return 0;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace

VersionNumbers VersionFromText(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return {};
  std::array<std::string_view, 4> parts{};
  std::string_view rest = text;
  for (size_t k = 0; k < 3; ++k) {
    const size_t dot = rest.find('.');
    // Fewer than three dots: the missing ones give empty parts (0), and the
    // text after the last dot stays for the fourth part.
    if (dot == std::string_view::npos) continue;
    parts[k] = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
  }
  parts[3] = rest;
  return {PartNumber(parts[0]), PartNumber(parts[1]), PartNumber(parts[2]), PartNumber(parts[3])};
}

VersionNumbers ProgramVersion() { return VersionFromText(kVersionText); }

}  // namespace gate
