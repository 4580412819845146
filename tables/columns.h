#pragma once

// Compact column storage for the fields of a table.
//
// Fixed-width values live in plain vectors (`Column<T>`) whose growth does not
// zero memory that a load overwrites at once, so a full load of such a column
// is one copy. Texts live in one byte arena per column (`TextColumn`): each
// text is stored as a length byte and its characters, and the column keeps one
// 32-bit offset per entry; offset 0 is the shared empty text. Blobs of Size
// bytes are packed back to back (`BlobColumn`).
//
// Every column answers a read beyond its end with the value a new entry has
// (0, empty text, zero bytes), so a column that an image cut short reads like
// one filled with defaults. Not thread-safe; the owning table's user holds the
// table lock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"

namespace gate {

// An allocator whose resize() leaves new elements uninitialised; callers
// fill them (or use resize(n, value) when they want zeros).
template <class T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using Column = std::vector<T, DefaultInitAllocator<T>>;

template <class T>
T ValueAt(const Column<T>& c, size_t i) {
  return i < c.size() ? c[i] : T{};
}

// Extends a column to n entries with zeros (never shrinks).
template <class T>
void GrowTo(Column<T>& c, size_t n) {
  if (c.size() < n) c.resize(n, T{});
}

template <class T>
size_t MemoryOf(const Column<T>& c) {
  return c.capacity() * sizeof(T);
}

class TextColumn {
 public:
  TextColumn() { arena_.push_back(0); }

  size_t size() const { return offsets_.size(); }
  std::string_view Get(size_t i) const {
    if (i >= offsets_.size()) return {};
    const char* p = arena_.data() + offsets_[i];
    return {p + 1, static_cast<unsigned char>(*p)};
  }

  // Texts longer than 255 characters are cut (a short string holds no more).
  void Set(size_t i, std::string_view text);
  void Append(std::string_view text) {
    offsets_.push_back(0);
    Set(offsets_.size() - 1, text);
  }
  // Extends with empty texts or drops entries at the end.
  void Resize(size_t n);
  void Clear();

  // Replaces the contents with n text slots of `slot` bytes (slot >= 1)
  // starting at `src`, as a full table image carries them. A length byte
  // larger than the slot allows is cut to the slot.
  void AssignSlots(const uint8_t* src, size_t n, size_t slot);
  // Appends n slots (text lists load record by record into one column).
  void AppendSlots(const uint8_t* src, size_t n, size_t slot);

  // Bytes held, and bytes of the live texts (each counted at length + 1).
  size_t MemoryBytes() const { return arena_.capacity() + MemoryOf(offsets_); }

 private:
  uint32_t Store(std::string_view text);
  void CompactIfWasteful();

  Column<uint32_t> offsets_;
  Column<char> arena_;      // arena_[0] == 0: the empty text
  size_t dead_bytes_ = 0;   // bytes of texts that were replaced
};

// Blobs of exactly `width` bytes per entry, packed.
class BlobColumn {
 public:
  size_t width() const { return width_; }
  size_t size() const { return count_; }
  void Reset(size_t width) {
    width_ = width;
    count_ = 0;
    data_.clear();
  }
  // The entry's bytes, or an empty span beyond the end (read as zeros).
  ByteSpan Get(size_t i) const {
    if (i >= count_ || width_ == 0) return {};
    return ByteSpan(data_.data() + i * width_, width_);
  }
  // Copies min(bytes, width) bytes; the rest of the entry becomes zero.
  void Set(size_t i, ByteSpan bytes);
  void Resize(size_t n);
  // n packed entries from `src` (n * width bytes).
  void Assign(const uint8_t* src, size_t n);
  size_t MemoryBytes() const { return data_.capacity(); }

 private:
  size_t width_ = 0;
  size_t count_ = 0;
  Column<uint8_t> data_;
};

// How many records use each dictionary code. Kept as (code, count) pairs of
// the codes in use, so that a dictionary field costs memory in proportion to
// its records, not to its code space.
class CodeHistogram {
 public:
  uint32_t Count(uint32_t code) const;
  // Recounts from scratch.
  template <class Code>
  void Recount(const Column<Code>& codes);
  void Add(uint32_t code, int64_t delta);
  void Clear() { counts_.clear(); }
  size_t MemoryBytes() const { return counts_.capacity() * sizeof(counts_[0]); }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> counts_;  // sorted by code
};

template <class Code>
void CodeHistogram::Recount(const Column<Code>& codes) {
  static_assert(sizeof(Code) <= 2);
  counts_.clear();
  const size_t code_space = size_t{1} << (8 * sizeof(Code));
  if (codes.size() < code_space / 16) {
    // Few records: sort a copy rather than sweep the whole code space.
    std::vector<Code> sorted(codes.begin(), codes.end());
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < sorted.size();) {
      size_t end = k;
      while (end < sorted.size() && sorted[end] == sorted[k]) ++end;
      counts_.emplace_back(sorted[k], static_cast<uint32_t>(end - k));
      k = end;
    }
    return;
  }
  std::vector<uint32_t> dense(code_space, 0);
  for (Code c : codes) ++dense[c];
  for (size_t c = 0; c < dense.size(); ++c) {
    if (dense[c] != 0) counts_.emplace_back(static_cast<uint32_t>(c), dense[c]);
  }
}

}  // namespace gate
