#pragma once

// The values of a request or assignment list, copied out of the tables while
// the table lock is held and turned into the reply's text after it is
// released. Every entry of a list holds the same number of values, in the
// order its reply writes them (tech_replies.h).
//
// A value is kept as the table engine would show it, in one of two forms: a
// text (copied into the list's one text store, so copying an entry allocates
// nothing once the store has grown) or a date-time kept as its number, whose
// text is written only when the reply is built. The text of a date-time is
// the table engine's: "dd.MM.yyyy", then a space and "H:mm:ss" unless the
// time of day is exactly midnight; empty for a value not after 30.12.1899 or
// beyond 31.12.9999.
//
// Not thread-safe; one request fills and reads its own list.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"

namespace gate {

// Appends the table engine's text of a date-time field's value to `out`.
void AppendDateTimeText(DateTime value, std::string* out);

// The most characters AppendDateTimeText writes ("dd.MM.yyyy H:mm:ss").
inline constexpr size_t kMaxDateTimeText = 19;

// The same text written to `buf` (room for kMaxDateTimeText characters);
// returns how many were written.
size_t WriteDateTimeText(DateTime value, char* buf);

class TechListValues {
 public:
  explicit TechListValues(size_t values_per_entry) : per_entry_(values_per_entry) {}

  // Room for `entries` entries with `text_bytes` bytes of text between them.
  void Reserve(size_t entries, size_t text_bytes);

  // The next value of the entry being copied.
  void AddText(std::string_view text);
  void AddInteger(int64_t value);  // as its decimal text
  void AddDateTime(DateTime value);

  size_t values_per_entry() const { return per_entry_; }
  // Whole entries copied so far.
  size_t entries() const { return per_entry_ == 0 ? 0 : slots_.size() / per_entry_; }
  // An upper bound of the text all the values make together.
  size_t TextBound() const { return texts_.size() + date_times_ * kMaxDateTimeText; }

  // Appends value k of entry e.
  void AppendValue(size_t e, size_t k, std::string* out) const;
  // Appends every entry as fragments[0], value 0, fragments[1], value 1, ...,
  // the last fragment: one fragment more than the values of an entry.
  void AppendEntries(std::span<const std::string_view> fragments, std::string* out) const;

 private:
  // A text in `texts_`, or a date-time.
  struct Slot {
    uint32_t offset = 0;
    uint32_t size = 0;
    DateTime date_time = 0;
    bool is_date_time = false;
  };

  const size_t per_entry_;
  std::string texts_;
  std::vector<Slot> slots_;
  size_t date_times_ = 0;
};

}  // namespace gate
