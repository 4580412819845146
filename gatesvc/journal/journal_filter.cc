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
  used_ = 0;
  for (std::string& source : long_sources_) source.clear();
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
  const uint64_t key = Key(object, user);
  const uint64_t packed = PackSource(source);
  // An entry repeats the record when it is less than the window older (or
  // later); in 64 bits, so that no time can overflow the sum.
  const int64_t oldest = int64_t{seconds} - kWindowSeconds;
  uint32_t hits = 0;
  for (int i = 0; i < kSize; ++i) {
    const bool hit = (keys_[i] == key) & (sources_[i] == packed) & (seconds_[i] > oldest);
    hits |= uint32_t{hit} << i;
  }
  hits &= used_;
  if (hits != 0) {
    if (packed != kLongSource) return true;
    for (int i = 0; i < kSize; ++i) {
      if ((hits >> i & 1) != 0 && long_sources_[i] == source) return true;
    }
  }
  used_ |= uint32_t{1} << next_;
  keys_[next_] = key;
  sources_[next_] = packed;
  seconds_[next_] = seconds;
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
