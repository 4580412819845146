#pragma once

// A hash of a pair of texts, for the indexes that look an account up by its
// (login, password): the two texts' hashes combined so that swapping them
// changes the result.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace gate {

struct StringPairHash {
  size_t operator()(const std::pair<std::string, std::string>& p) const {
    const size_t a = std::hash<std::string>{}(p.first);
    const size_t b = std::hash<std::string>{}(p.second);
    return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
  }
};

}  // namespace gate
