/*
 * Maps each key to its first view record, held either in an array indexed by key minus the
 * smallest key or in a hash map; Find reads whichever one the constructor filled.
 */
#include "gatesvc/replica/key_map.h"

#include <algorithm>
#include <cassert>

namespace gate {

KeyMap::KeyMap(const std::vector<std::pair<int32_t, ViewRecord>>& in_view_order) {
  if (in_view_order.empty()) return;
  int64_t low = in_view_order.front().first, high = low;
  for (const auto& [key, record] : in_view_order) {
    low = std::min<int64_t>(low, key);
    high = std::max<int64_t>(high, key);
  }
  // Dense when the array is at most about twice as long as the records.
  const uint64_t span = static_cast<uint64_t>(high - low) + 1;
  // Keys 1 to 150 over 100 records give a span of 150, which is under 2*100+1024, so the array is
  // used.
  if (span <= 2 * in_view_order.size() + 1024) {
    low_ = low;
    dense_.resize(span);
    for (const auto& [key, record] : in_view_order) {
      assert(record.position >= 1);
      ViewRecord& slot = dense_[static_cast<size_t>(key - low)];
      // Position 0 marks an empty slot, so a later record with the same key leaves the first one
      // in place.
      if (slot.position == 0) slot = record;
    }
    return;
  }
  for (const auto& [key, record] : in_view_order) sparse_.try_emplace(key, record);
}

const ViewRecord* KeyMap::Find(int32_t key) const {
  if (!dense_.empty()) {
    // A key below low_ gives a negative difference that wraps to a huge index and fails the size
    // check.
    const uint64_t i = static_cast<uint64_t>(key - low_);
    if (i >= dense_.size() || dense_[i].position == 0) return nullptr;
    return &dense_[i];
  }
  const auto it = sparse_.find(key);
  return it == sparse_.end() ? nullptr : &it->second;
}

}  // namespace gate
