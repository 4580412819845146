#pragma once

// 16-byte GUIDs from the operating system's random source (version 4).
// Callable from any thread.

#include <array>
#include <cstdint>
#include <string>

namespace gate {

struct Guid {
  std::array<uint8_t, 16> bytes{};

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

Guid NewGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GuidToString(const Guid& guid);

struct GuidHash {
  size_t operator()(const Guid& g) const noexcept;
};

}  // namespace gate
