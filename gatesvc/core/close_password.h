#pragma once

// The main window's close password: the decimal text of 10000 plus a
// uniformly drawn integer in 0..89998, so always five digits from 10000 to
// 99998. Pure apart from the generator passed in.

#include <random>
#include <string>

namespace gate {

inline constexpr int kClosePasswordMin = 10000;
inline constexpr int kClosePasswordMax = 99998;

std::string MakeClosePassword(std::mt19937& random);

}  // namespace gate
