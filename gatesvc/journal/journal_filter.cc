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

bool JournalDuplicateRing::SeenOrStore(int32_t object, std::string_view source, int32_t user,
                                       int seconds) {
  for (const Entry& e : entries_) {
    if (e.used && e.object == object && e.user == user &&
        e.seconds + kWindowSeconds > seconds && e.source == source) {
      return true;
    }
  }
  Entry& slot = entries_[next_];
  slot.used = true;
  slot.object = object;
  slot.source.assign(source);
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
