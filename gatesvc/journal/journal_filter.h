#pragma once

// Which decoded journal records an answer keeps.
//
// `JournalFilter` applies, in this order: an object number above 999999 is
// dropped; another object than the wanted one is dropped; a record of a code
// above 255 that repeats, within 20 seconds, an entry of the duplicate ring
// (same object, source and user/zone number) is dropped, otherwise it is
// stored in the ring; a code outside the record table is dropped; the flags
// byte must satisfy the caller's rule. A record dropped by the last two steps
// has been stored in the ring and still suppresses its repeats.
//
// The ring belongs to its user and is not thread-safe: the device answers keep
// one on the core thread (entries cleared for each request, insert position
// carried over), each technician request builds its own.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gatesvc/journal/journal_record.h"

namespace gate {

enum class JournalFlagsRule {
  kTechnician,  // bit 0x20 set
  kDevice,      // bit 0x20 set and bit 0x04 clear
};

bool JournalFlagsPass(JournalFlagsRule rule, uint8_t flags);

// The last 15 records that passed the object test: (object, source, user or
// zone number, time of day). Times are seconds of the same day: every record
// of one request carries the date of that request.
class JournalDuplicateRing {
 public:
  static constexpr int kSize = 15;
  static constexpr int kWindowSeconds = 20;

  // Empties every entry; the insert position stays where it is.
  void ClearEntries();

  // True when an entry of the same object, source and number is less than
  // 20 seconds older than `seconds` (or later than it); otherwise stores the
  // record at the insert position, moves the position on and returns false.
  bool SeenOrStore(int32_t object, std::string_view source, int32_t user, int seconds);

  // 1 to 15, as the station counts.
  int insert_position() const { return next_ + 1; }

 private:
  // The entries lie in parallel arrays. A look-up first compares the user
  // or zone number and the time of all fifteen at once (four lanes to a
  // vector instruction, a sixteenth lane never used), then the object and
  // source of the few that pass: the ring sees every record of a request
  // that passed the object test. A source of up to 7 characters (the
  // station's have at most 4) is kept packed in a number with its length,
  // so it is compared and stored without a string; a longer one is kept as
  // it is as well.
  static constexpr int kLanes = 16;
  static constexpr size_t kPackedSource = 7;
  static constexpr uint64_t kLongSource = ~uint64_t{0};
  static uint64_t PackSource(std::string_view source);
  // Bit i: entry i holds a record of `user` whose time is later than
  // `oldest`.
  uint32_t SameUserInWindow(int32_t user, int64_t oldest) const;

  uint32_t used_ = 0;  // bit i: entry i holds a record
  alignas(16) std::array<int32_t, kLanes> users_{};
  alignas(16) std::array<int32_t, kLanes> seconds_{};
  std::array<int32_t, kSize> objects_{};
  std::array<uint64_t, kSize> sources_{};
  std::array<std::string, kSize> long_sources_;
  int next_ = 0;
};

// True when the record is kept. `seconds` is the record's time of day.
bool JournalFilter(int32_t wanted_object, JournalFlagsRule rule, uint16_t code, int seconds,
                   const JournalRecord& record, JournalDuplicateRing* ring);

}  // namespace gate
