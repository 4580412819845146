#include "gatesvc/technician/tech_list_values.h"

#include <cassert>
#include <charconv>

namespace gate {
namespace {

// Date-times from this day on have no text (31.12.9999 is the last day the
// engine formats).
constexpr DateTime kLastFormattableDay = 2958466.0;

// Writes v (0 to 99) as two digits.
char* TwoDigits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

void AppendDateTimeText(DateTime value, std::string* out) {
  if (!(value > 0) || !(value < kLastFormattableDay)) return;
  const DateTimeParts p = DecodeDateTime(value);
  char buf[kMaxDateTimeText];
  char* w = TwoDigits(buf, p.day);
  *w++ = '.';
  w = TwoDigits(w, p.month);
  *w++ = '.';
  w = TwoDigits(w, p.year / 100);
  w = TwoDigits(w, p.year % 100);
  if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
    *w++ = ' ';
    if (p.hour >= 10) *w++ = static_cast<char>('0' + p.hour / 10);
    *w++ = static_cast<char>('0' + p.hour % 10);
    *w++ = ':';
    w = TwoDigits(w, p.minute);
    *w++ = ':';
    w = TwoDigits(w, p.second);
  }
  out->append(buf, static_cast<size_t>(w - buf));
}

void TechListValues::Reserve(size_t entries, size_t text_bytes) {
  slots_.reserve(entries * per_entry_);
  texts_.reserve(text_bytes);
}

void TechListValues::AddText(std::string_view text) {
  slots_.push_back({static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size()), 0, false});
  texts_.append(text);
}

void TechListValues::AddInteger(int64_t value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  AddText(std::string_view(buf, static_cast<size_t>(end - buf)));
}

void TechListValues::AddDateTime(DateTime value) {
  slots_.push_back({0, 0, value, true});
  ++date_times_;
}

void TechListValues::AppendEntries(std::span<const std::string_view> fragments, std::string* out) const {
  assert(fragments.size() == per_entry_ + 1);
  const Slot* slot = slots_.data();
  for (size_t e = 0, n = entries(); e < n; ++e) {
    out->append(fragments[0]);
    for (size_t k = 1; k <= per_entry_; ++k, ++slot) {
      if (slot->is_date_time) {
        AppendDateTimeText(slot->date_time, out);
      } else {
        out->append(texts_.data() + slot->offset, slot->size);
      }
      out->append(fragments[k]);
    }
  }
}

void TechListValues::AppendValue(size_t e, size_t k, std::string* out) const {
  assert(k < per_entry_ && e < entries());
  const Slot& s = slots_[e * per_entry_ + k];
  if (s.is_date_time) {
    AppendDateTimeText(s.date_time, out);
  } else {
    out->append(texts_, s.offset, s.size);
  }
}

}  // namespace gate
