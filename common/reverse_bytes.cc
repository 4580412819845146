/*
 * `start` is checked first, so `bytes.size() - start` cannot wrap. `count` is then compared with
 * what is left.
 */
#include "common/reverse_bytes.h"

#include <algorithm>

namespace gate {

bool ReverseBytes(std::span<uint8_t> bytes, size_t start, size_t count) {
  if (start > bytes.size() || count > bytes.size() - start) return false;
  std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
  return true;
}

}  // namespace gate
