#include "gatesvc/journal/journal_filter.h"

namespace gate {
namespace {

constexpr int32_t kLargestObject = 999999;
constexpr uint16_t kLargestUncheckedCode = 255;

}  // namespace

bool JournalFlagsPass(JournalFlagsRule rule, uint8_t flags) {
  const bool alarm = (flags & 0x20) != 0;
  switch (rule) {
    case JournalFlagsRule::kTechnician: return alarm;
    case JournalFlagsRule::kDevice: return alarm && (flags & 0x04) == 0;
  }
  return false;
}

void JournalDuplicateRing::ClearEntries() {
  for (Entry& e : entries_) e = Entry();
}

uint64_t JournalDuplicateRing::PackSource(std::string_view source) {
  if (source.size() > kPackedSource) return kLongSource;
  uint64_t packed = uint64_t{source.size()} << 56;
  for (size_t i = 0; i < source.size(); ++i) {
    packed |= uint64_t{static_cast<uint8_t>(source[i])} << (8 * i);
  }
  return packed;
}

bool JournalDuplicateRing::SeenOrStore(int32_t object, std::string_view source, int32_t user,
                                       int seconds) {
  const uint64_t packed = PackSource(source);
  for (const Entry& e : entries_) {
    if (e.used && e.object == object && e.user == user && e.packed_source == packed &&
        e.seconds + kWindowSeconds > seconds &&
        (packed != kLongSource || e.long_source == source)) {
      return true;
    }
  }
  Entry& slot = entries_[next_];
  slot.used = true;
  slot.object = object;
  slot.packed_source = packed;
  if (packed == kLongSource) {
    slot.long_source.assign(source);
  } else {
    slot.long_source.clear();
  }
  slot.user = user;
  slot.seconds = seconds;
  next_ = (next_ + 1) % kSize;
  return false;
}

bool JournalFilter(int32_t wanted_object, JournalFlagsRule rule, uint16_t code, int seconds,
                   const JournalRecord& record, JournalDuplicateRing* ring) {
  if (record.object > kLargestObject) return false;
  if (record.object != wanted_object) return false;
  if (code > kLargestUncheckedCode &&
      ring->SeenOrStore(record.object, record.source, record.user, seconds)) {
    return false;
  }
  if (FindJournalRecordLayout(code) == nullptr) return false;
  return JournalFlagsPass(rule, record.flags);
}

}  // namespace gate
