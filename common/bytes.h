#pragma once

// Byte images. Images of the message-server link, of table contents and of
// device packets are kept as `Bytes`; station texts are `std::string` holding
// Windows-1251 bytes.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gate {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

inline ByteSpan AsByteSpan(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsStringView(ByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace gate
