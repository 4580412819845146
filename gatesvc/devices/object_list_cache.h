#pragma once

// The per-phone cache of the object-list answers (packet type 1): for each
// phone number, the last kind-1 frame built for it. A device that polls with
// the changes-only flag gets the short kind-5 frame (the count and the
// factory only) while its list stays the same; without the flag it always
// gets the whole frame.
//
// Only phones of known cabinet users reach the cache, so it holds at most one
// frame per account; it lives as long as the core's device step and is not
// pruned. Not thread-safe: the core thread alone uses it.

#include <cstdint>
#include <unordered_map>

#include "common/bytes.h"

namespace gate {

class ObjectListCache {
 public:
  // The frame to send for a freshly built kind-1 `frame`: the kind-5 frame
  // when the cache holds the same bytes for `phone` and `changes_only` is
  // set, else `frame` itself, which the cache then keeps.
  Bytes Answer(uint64_t phone, Bytes frame, bool changes_only);

  size_t size() const { return frames_.size(); }

 private:
  std::unordered_map<uint64_t, Bytes> frames_;
};

}  // namespace gate
