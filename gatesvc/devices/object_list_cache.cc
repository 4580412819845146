/*
 * Keeps the last object-list frame per phone, and answers the kind-5 frame when that frame recurs
 * with changes-only set.
 */
#include "gatesvc/devices/object_list_cache.h"

#include "gatesvc/devices/answer_frame.h"

namespace gate {

Bytes ObjectListCache::Answer(uint64_t phone, Bytes frame, bool changes_only) {
  const auto [it, added] = frames_.try_emplace(phone);
  if (!added && it->second == frame) {
    return changes_only ? UnchangedObjectListFrame(frame) : frame;
  }
  it->second = frame;
  return frame;
}

}  // namespace gate
