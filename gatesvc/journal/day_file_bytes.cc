#include "gatesvc/journal/day_file_bytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace gate {

namespace {

// From this size on a buffer is its own mapping: its pages cost memory only
// once written, and go back to the kernel whole when it is freed.
constexpr size_t kMapFrom = size_t{128} << 10;

// The size of the processor's large pages for ordinary memory.
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

// Asks for large pages over the whole large pages inside [bytes, bytes +
// length). Only advice: without them (switched off, none free) the small
// pages serve as before.
void AdviseLargePages(uint8_t* bytes, size_t length) {
  const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + length) & ~(kLargePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

DayBuffer::DayBuffer(size_t capacity, size_t filled) : capacity_(capacity) {
  if (capacity_ == 0) capacity_ = 1;
  if (capacity_ >= kMapFrom) {
    void* p = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t*>(p);
    mapped_ = true;
    AdviseLargePages(bytes_, std::min(filled, capacity_));
  } else {
    bytes_ = static_cast<uint8_t*>(std::malloc(capacity_));
    if (bytes_ == nullptr) throw std::bad_alloc();
  }
}

DayBuffer::~DayBuffer() {
  if (mapped_) {
    munmap(bytes_, capacity_);
  } else {
    std::free(bytes_);
  }
}

DayFileBytes::DayFileBytes(std::shared_ptr<const DayBuffer> buffer, size_t size)
    : buffer_(std::move(buffer)), size_(size) {
  assert(size_ == 0 || (buffer_ && size_ <= buffer_->capacity()));
}

DayFileBytes DayFileBytes::Copy(ByteSpan bytes, size_t room) {
  if (bytes.empty() && room == 0) return {};
  auto buffer = std::make_shared<DayBuffer>(bytes.size() + room, bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->mutable_data(), bytes.data(), bytes.size());
  return DayFileBytes(std::move(buffer), bytes.size());
}

const uint8_t* DayFileBytes::data() const {
  // Never null, so that a view of an empty file may be handed to memcpy.
  static const uint8_t kNothing = 0;
  return buffer_ ? buffer_->data() : &kNothing;
}

bool operator==(const DayFileBytes& a, ByteSpan b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace gate
