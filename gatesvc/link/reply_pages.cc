#include "gatesvc/link/reply_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GATE_REPLY_PAGES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GATE_REPLY_PAGES_ASAN 1
#endif
#ifdef GATE_REPLY_PAGES_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace gate {

namespace {

uintptr_t PageSize() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

uintptr_t RoundUp(uintptr_t p) { return (p + PageSize() - 1) & ~(PageSize() - 1); }
uintptr_t RoundDown(uintptr_t p) { return p & ~(PageSize() - 1); }

}  // namespace

void ReplyPages::Begin(ByteSpan reply) {
  begin_ = reply.data();
  end_ = reply.data() + reply.size();
  // Only whole pages inside the reply are dropped: the buffer's first and
  // last partial pages may hold other data.
  released_to_ = reinterpret_cast<const uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(begin_)));
  released_bytes_ = 0;
}

void ReplyPages::End() {
#ifdef GATE_REPLY_PAGES_ASAN
  // The buffer is freed or reused after the reply; its dropped pages are
  // ordinary (zero) memory again.
  if (begin_ != nullptr && released_bytes_ != 0) {
    const uint8_t* first = reinterpret_cast<const uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(begin_)));
    ASAN_UNPOISON_MEMORY_REGION(first, released_bytes_);
  }
#endif
  begin_ = end_ = released_to_ = nullptr;
  released_bytes_ = 0;
}

void ReplyPages::ReleaseBefore(const uint8_t* upto) {
  if (begin_ == nullptr || upto < begin_ || upto > end_) return;
  // The last whole page of the reply before `upto`.
  const uintptr_t to = RoundDown(reinterpret_cast<uintptr_t>(upto));
  const uintptr_t from = reinterpret_cast<uintptr_t>(released_to_);
  if (to <= from) return;
  void* start = reinterpret_cast<void*>(from);
  const size_t length = to - from;
  if (::madvise(start, length, MADV_DONTNEED) != 0) return;  // kept: merely resident
#ifdef GATE_REPLY_PAGES_ASAN
  ASAN_POISON_MEMORY_REGION(start, length);
#endif
  released_to_ = reinterpret_cast<const uint8_t*>(to);
  released_bytes_ += length;
  total_released_bytes_ += length;
}

}  // namespace gate
