#pragma once

// Hands the memory of a large received reply back to the system while its
// handlers are still reading the rest of it. A table image of hundreds of
// megabytes is read front to back once, copied column by column into its
// table; without this, the reply and the loaded table would both be resident
// until the whole reply was handled.
//
// Whole pages before the point a reader has passed are dropped
// (MADV_DONTNEED): they read as zeros afterwards, and in sanitizer builds any
// read of them is reported. Only the owner's thread uses an object; the
// reply buffer must outlive `End`.

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace gate {

class ReplyPages {
 public:
  // A new reply; the previous one is forgotten (not released).
  void Begin(ByteSpan reply);
  // No reply: later releases are ignored.
  void End();
  // The reply's bytes before `upto` will not be read again. Anything
  // outside the reply, or before a point already passed, is ignored.
  void ReleaseBefore(const uint8_t* upto);
  // Bytes handed back since `Begin`, and since construction.
  size_t released_bytes() const { return released_bytes_; }
  uint64_t total_released_bytes() const { return total_released_bytes_; }

 private:
  const uint8_t* begin_ = nullptr;
  const uint8_t* end_ = nullptr;
  // Everything from the first whole page of the reply up to here is gone.
  const uint8_t* released_to_ = nullptr;
  size_t released_bytes_ = 0;
  uint64_t total_released_bytes_ = 0;
};

}  // namespace gate
