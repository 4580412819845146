/*
 * Implements the text, blob and code-count columns declared in the header. TextColumn appends each
 * stored text to its arena as a length byte plus characters and records the offset. Replaced or
 * dropped texts become dead bytes, and CompactIfWasteful copies the live texts into a fresh arena
 * once that waste grows large. BlobColumn keeps fixed-width entries in one byte vector indexed by
 * i * width. CodeHistogram keeps a vector of (code, count) pairs sorted by code and updates it by
 * binary search.
 */
#include "tables/columns.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "common/copy_bytes.h"

namespace gate {

namespace {
// The arena addresses texts with 32-bit offsets.
constexpr size_t kMaxArena = std::numeric_limits<uint32_t>::max();
}  // namespace

uint32_t TextColumn::Store(std::string_view text) {
  // Texts are cut to 255 characters because one length byte holds the length. Empty texts share
  // offset 0 and take no arena space.
  const size_t len = std::min<size_t>(text.size(), 255);
  if (len == 0) return 0;
  // A full arena first tries to reclaim dead bytes; only if it is still full is the text stored as
  // empty.
  if (arena_.size() + len + 1 > kMaxArena) CompactIfWasteful();
  if (arena_.size() + len + 1 > kMaxArena) return 0;  // cannot happen for images we accept
  const size_t at = arena_.size();
  arena_.resize(at + len + 1);
  // The length byte comes first, then the characters. A 3-character text stored at arena size 10
  // occupies bytes 10 to 13, and Store returns 10.
  arena_[at] = static_cast<char>(len);
  std::memcpy(arena_.data() + at + 1, text.data(), len);
  return static_cast<uint32_t>(at);
}

void TextColumn::Set(size_t i, std::string_view text) {
  assert(i < offsets_.size());
  const uint32_t old = offsets_[i];
  if (old != 0) {
    // Stored texts start at offset 1 or later, because arena_[0] is the shared empty text; a
    // nonzero offset therefore points at a real length byte.
    const size_t old_len = static_cast<unsigned char>(arena_[old]);
    // A text of the same length is overwritten where it stands.
    if (std::min<size_t>(text.size(), 255) == old_len) {
      std::memcpy(arena_.data() + old + 1, text.data(), old_len);
      return;
    }
    // The old text stays in the arena as waste until compaction; it is counted with its length
    // byte.
    dead_bytes_ += old_len + 1;
    offsets_[i] = 0;
  }
  offsets_[i] = Store(text);
  // Store may grow the arena and compaction moves texts, so views returned by Get before a Set may
  // no longer point into the arena afterwards.
  CompactIfWasteful();
}

void TextColumn::Resize(size_t n) {
  if (n < offsets_.size()) {
    for (size_t i = n; i < offsets_.size(); ++i) {
      // Dropped texts become waste, the same way replaced ones do.
      if (offsets_[i] != 0) dead_bytes_ += static_cast<unsigned char>(arena_[offsets_[i]]) + 1;
    }
    offsets_.resize(n);
    CompactIfWasteful();
  } else {
    // New entries get offset 0, the empty text.
    offsets_.resize(n, 0);
  }
}

void TextColumn::Clear() {
  offsets_ = {};
  arena_ = {};
  // Restores the shared empty text at offset 0, which Get relies on for every empty entry.
  arena_.push_back(0);
  dead_bytes_ = 0;
}

void TextColumn::AssignSlots(const uint8_t* src, size_t n, size_t slot) {
  Clear();
  AppendSlots(src, n, slot);
}

void TextColumn::AppendSlots(const uint8_t* src, size_t n, size_t slot) {
  assert(slot >= 1);
  // First pass: the exact arena size, so the arena is allocated once.
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    // The slot's first byte is the length, clamped to slot - 1. With slot 9, a length byte of 20
    // reads as 8.
    const size_t len = std::min<size_t>(src[i * slot], slot - 1);
    if (len != 0) bytes += len + 1;
  }
  // If these texts would overflow the 32-bit offsets, none of the n are stored and all of them
  // read empty.
  if (arena_.size() + bytes > kMaxArena) bytes = 0;  // see Store(); texts then read empty
  const size_t base = offsets_.size();
  offsets_.resize(base + n);
  size_t at = arena_.size();
  // The default-init allocator leaves the new bytes unset; the loop below writes exactly `bytes`
  // of them.
  arena_.resize(at + bytes);
  char* arena = arena_.data();
  uint32_t* offsets = offsets_.data() + base;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = src + i * slot;
    const size_t len = std::min<size_t>(s[0], slot - 1);
    if (len == 0 || bytes == 0) {
      offsets[i] = 0;
      continue;
    }
    offsets[i] = static_cast<uint32_t>(at);
    arena[at] = static_cast<char>(len);
    std::memcpy(arena + at + 1, s + 1, len);
    at += len + 1;
  }
}

void TextColumn::CompactIfWasteful() {
  // Compacts only when at least 4096 bytes are dead and they make up at least half the arena. With
  // 5000 dead in a 12000-byte arena it waits; with 6000 dead it compacts.
  if (dead_bytes_ < 4096 || dead_bytes_ * 2 < arena_.size()) return;
  Column<char> fresh;
  fresh.reserve(arena_.size() - dead_bytes_);
  fresh.push_back(0);
  for (uint32_t& off : offsets_) {
    if (off == 0) continue;
    const size_t len = static_cast<unsigned char>(arena_[off]);
    const size_t at = fresh.size();
    // Each live text is copied with its length byte, in offset order, and its offset is rewritten
    // in place.
    fresh.insert(fresh.end(), arena_.begin() + off, arena_.begin() + off + len + 1);
    off = static_cast<uint32_t>(at);
  }
  arena_ = std::move(fresh);
  dead_bytes_ = 0;
}

void BlobColumn::Set(size_t i, ByteSpan bytes) {
  assert(i < count_);
  // A zero-width column stores nothing, and Get returns an empty span for it.
  if (width_ == 0) return;
  uint8_t* dst = data_.data() + i * width_;
  const size_t n = std::min(bytes.size(), width_);
  if (n != 0) std::memcpy(dst, bytes.data(), n);
  // The tail past the given bytes is zeroed, so a shorter Set leaves none of the old bytes behind.
  std::memset(dst + n, 0, width_ - n);
}

void BlobColumn::Resize(size_t n) {
  // New entries are zero-filled through the explicit value, despite the default-init allocator.
  data_.resize(n * width_, 0);
  count_ = n;
}

void BlobColumn::Assign(const uint8_t* src, size_t n) {
  // resize without a value leaves the new bytes unset; the copy of n * width bytes then fills all
  // of them.
  data_.resize(n * width_);
  CopyBytes(data_.data(), src, n * width_);
  count_ = n;
}

uint32_t CodeHistogram::Count(uint32_t code) const {
  // Binary search relies on counts_ staying sorted by code. Add's insert position and Recount's
  // ascending output keep that order.
  auto it = std::lower_bound(counts_.begin(), counts_.end(), code,
                             [](const auto& e, uint32_t c) { return e.first < c; });
  return it != counts_.end() && it->first == code ? it->second : 0;
}

void CodeHistogram::Add(uint32_t code, int64_t delta) {
  auto it = std::lower_bound(counts_.begin(), counts_.end(), code,
                             [](const auto& e, uint32_t c) { return e.first < c; });
  if (it == counts_.end() || it->first != code) {
    // A non-positive delta for a code not yet counted is dropped, so no zero or negative count is
    // created.
    if (delta <= 0) return;
    counts_.insert(it, {code, static_cast<uint32_t>(delta)});
    return;
  }
  const int64_t n = static_cast<int64_t>(it->second) + delta;
  // A count that reaches zero or below removes its pair, so only codes in use are kept. A count of
  // 2 with delta -3 erases the entry.
  if (n <= 0) {
    counts_.erase(it);
  } else {
    it->second = static_cast<uint32_t>(n);
  }
}

}  // namespace gate
