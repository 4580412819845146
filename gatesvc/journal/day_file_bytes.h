#pragma once

// The bytes of one day file as readers share them: one copy of the day in
// memory, however many requests, snapshots and the journal index look at it.
//
// A `DayBuffer` is a block of fixed capacity that is never moved or resized.
// Its single writer (the day files) only ever appends to it: bytes below any
// length handed out are never written again, so a reader holding a
// `DayFileBytes` (the buffer and a length) sees only bytes that were complete
// when it got them, while chunks land after them in place. A rewrite of bytes
// already handed out, or growth past the capacity, goes to a new buffer; the
// old one lives until its last reader lets go.
//
// Large buffers are mapped from the kernel untouched: capacity not yet
// written costs address space, not memory. Bytes that a buffer is made to
// take at once (a file read whole, an older buffer's bytes) lie in large
// pages where they fill whole ones: a query reads an object's entries
// scattered over the day, and with small pages most of its reads would
// first miss the address cache. The room after them keeps small pages, so
// that a page is never taken before bytes arrive for it.
//
// Thread safety: a `DayFileBytes` is immutable and may be read from any
// thread; `DayBuffer::mutable_data` is for the one writer, and only past
// every length handed out.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytes.h"

namespace gate {

class DayBuffer {
 public:
  // `filled`: bytes from the start that the writer fills right away.
  // Throws std::bad_alloc when the memory cannot be had.
  explicit DayBuffer(size_t capacity, size_t filled = 0);
  ~DayBuffer();
  DayBuffer(const DayBuffer&) = delete;
  DayBuffer& operator=(const DayBuffer&) = delete;

  size_t capacity() const { return capacity_; }
  const uint8_t* data() const { return bytes_; }
  uint8_t* mutable_data() { return bytes_; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

class DayFileBytes {
 public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = const_iterator;

  // An empty file.
  DayFileBytes() = default;
  // The first `size` bytes of `buffer` (size <= capacity).
  DayFileBytes(std::shared_ptr<const DayBuffer> buffer, size_t size);

  // A new buffer holding `bytes`, with room for `room` more to be appended.
  static DayFileBytes Copy(ByteSpan bytes, size_t room = 0);

  const uint8_t* data() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }

  ByteSpan span() const { return ByteSpan(data(), size_); }
  operator ByteSpan() const { return span(); }  // NOLINT: a view of the same bytes

  // The buffer the bytes lie in; null for an empty file.
  const DayBuffer* buffer() const { return buffer_.get(); }

  friend bool operator==(const DayFileBytes& a, ByteSpan b);
  friend bool operator==(const DayFileBytes& a, const DayFileBytes& b) { return a == b.span(); }
  friend bool operator==(const DayFileBytes& a, const Bytes& b) { return a == ByteSpan(b); }

 private:
  std::shared_ptr<const DayBuffer> buffer_;
  size_t size_ = 0;
};

}  // namespace gate
