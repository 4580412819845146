/*
 * Turns one uniform draw from the caller's generator into the password's decimal text.
 */
#include "gatesvc/core/close_password.h"

namespace gate {

std::string MakeClosePassword(std::mt19937& random) {
  std::uniform_int_distribution<int> draw(0, kClosePasswordMax - kClosePasswordMin);
  return std::to_string(kClosePasswordMin + draw(random));
}

}  // namespace gate
