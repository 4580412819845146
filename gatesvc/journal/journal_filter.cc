/*
 * Decides which decoded journal records a query keeps: the object must match, the flags must pass
 * the rule, and repeats are suppressed by a fixed ring of recent entries. The ring stores user,
 * time, object and a packed source per slot. `SameUserInWindow` narrows the slots to a bitmask,
 * and `SeenOrStore` compares only those before overwriting the next slot in turn.
 */
#include "gatesvc/journal/journal_filter.h"

#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gate {
namespace {

constexpr int32_t kLargestObject = 999999;
constexpr uint16_t kLargestUncheckedCode = 255;

}  // namespace

bool JournalFlagsPass(JournalFlagsRule rule, uint8_t flags) {
  const bool alarm = (flags & 0x20) != 0;
  switch (rule) {
    // With flags 0x24, the technician rule passes and the device rule fails, because it also needs
    // bit 0x04 clear.
    case JournalFlagsRule::kTechnician: return alarm;
    case JournalFlagsRule::kDevice: return alarm && (flags & 0x04) == 0;
  }
  return false;
}

void JournalDuplicateRing::ClearEntries() {
  used_ = 0;
  for (std::string& source : long_sources_) source.clear();
}

uint64_t JournalDuplicateRing::PackSource(std::string_view source) {
  if (source.size() > kPackedSource) return kLongSource;
  // The length in the top byte tells sources apart that differ only in trailing zero bytes. A
  // longer source gets the `kLongSource` marker and is compared in full from `long_sources_`.
  uint64_t packed = uint64_t{source.size()} << 56;
  for (size_t i = 0; i < source.size(); ++i) {
    packed |= uint64_t{static_cast<uint8_t>(source[i])} << (8 * i);
  }
  return packed;
}

uint32_t JournalDuplicateRing::SameUserInWindow(int32_t user, int64_t oldest) const {
  // Times are compared in 32 bits; a window that reaches below the least
  // 32-bit time takes every entry's time.
  const bool any_time = oldest < std::numeric_limits<int32_t>::min();
  // Clamped to the least 32-bit time, so the narrowing cast cannot wrap.
  const int32_t after = any_time ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(oldest);
  uint32_t same_user = 0;
  uint32_t in_window = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(user);
  const __m128i later_than = _mm_set1_epi32(after);
  // Four 32-bit lanes per vector: movemask gives one bit per lane, shifted to that lane's slot
  // number.
  for (int v = 0; v < kLanes / 4; ++v) {
    const __m128i users = _mm_load_si128(reinterpret_cast<const __m128i*>(users_.data()) + v);
    const __m128i times = _mm_load_si128(reinterpret_cast<const __m128i*>(seconds_.data()) + v);
    same_user |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(users, wanted))))
                 << (4 * v);
    // A strict comparison: an entry exactly `kWindowSeconds` older than the new one is not a
    // repeat.
    in_window |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(times, later_than))))
                 << (4 * v);
  }
#else
  for (int i = 0; i < kLanes; ++i) {
    same_user |= uint32_t{users_[i] == user} << i;
    in_window |= uint32_t{seconds_[i] > after} << i;
  }
#endif
  if (any_time) in_window = ~uint32_t{0};
  // Slots never filled are masked out, whatever their zeroed user and time would match.
  return same_user & in_window & used_;
}

bool JournalDuplicateRing::SeenOrStore(int32_t object, std::string_view source, int32_t user,
                                       int seconds) {
  const uint64_t packed = PackSource(source);
  // An entry repeats the record when it is less than the window older (or
  // later); in 64 bits, so that no time can overflow the difference.
  const int64_t oldest = int64_t{seconds} - kWindowSeconds;
  // Each pass clears the lowest set bit, so every candidate slot is checked once.
  for (uint32_t candidates = SameUserInWindow(user, oldest); candidates != 0;
       candidates &= candidates - 1) {
    const int i = std::countr_zero(candidates);
    if (objects_[i] == object && sources_[i] == packed &&
        (packed != kLongSource || long_sources_[i] == source)) {
      return true;
    }
  }
  // A new entry always takes slot `next_`, overwriting the oldest once the ring is full.
  used_ |= uint32_t{1} << next_;
  users_[next_] = user;
  seconds_[next_] = seconds;
  objects_[next_] = object;
  sources_[next_] = packed;
  if (packed == kLongSource) {
    long_sources_[next_].assign(source);
  } else {
    long_sources_[next_].clear();
  }
  next_ = (next_ + 1) % kSize;
  return false;
}

bool JournalFilter(int32_t wanted_object, JournalFlagsRule rule, uint16_t code, int seconds,
                   const JournalRecord& record, JournalDuplicateRing* ring) {
  // Rejected before the ring, so such records never suppress others.
  if (record.object > kLargestObject) return false;
  if (record.object != wanted_object) return false;
  // Codes up to 255 bypass the ring. Above that, a record is stored even if the layout or flags
  // checks below drop it, and it still suppresses later repeats.
  if (code > kLargestUncheckedCode &&
      ring->SeenOrStore(record.object, record.source, record.user, seconds)) {
    return false;
  }
  if (FindJournalRecordLayout(code) == nullptr) return false;
  return JournalFlagsPass(rule, record.flags);
}

}  // namespace gate
