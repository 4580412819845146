#include "gatesvc/technician/tech_list_values.h"

#include <cassert>
#include <charconv>
#include <cstring>

namespace gate {
namespace {

// Date-times from this day on have no text (31.12.9999 is the last day the
// engine formats).
constexpr DateTime kLastFormattableDay = 2958466.0;
constexpr int64_t kMsPerDay = 86'400'000;
// Day number of the day after 31.12.9999.
constexpr int64_t kEndDay = 2'958'466;

// Writes v (0 to 99) as two digits.
char* TwoDigits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// The parts of a date-time after 30.12.1899, as DecodeDateTime gives them,
// without its checks for values the caller has already ruled out. A list
// formats a dozen date-times per entry, so this stays in registers: rounding
// to the millisecond half away from zero (what llround does for a positive
// value; the difference of a double and its whole part is exact), then the
// civil date by H. Hinnant's days-to-civil arithmetic on unsigned numbers,
// which needs no era correction for days after 01.03.0000.
DateTimeParts DecodePositive(DateTime value) {
  const double scaled = value * static_cast<double>(kMsPerDay);
  int64_t total = static_cast<int64_t>(scaled);
  if (scaled - static_cast<double>(total) >= 0.5) ++total;
  const int64_t day = total / kMsPerDay;
  // Rounded up to the day after 31.12.9999: outside the calendar, which
  // DecodeDateTime answers with its default.
  if (day >= kEndDay) return DecodeDateTime(value);
  const uint32_t ms = static_cast<uint32_t>(total % kMsPerDay);
  DateTimeParts p;
  // Days since 01.03.0000: 30.12.1899 is day 693 899.
  const uint32_t z = static_cast<uint32_t>(day) + 693'899;
  const uint32_t era = z / 146'097;
  const uint32_t doe = z - era * 146'097;
  const uint32_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  p.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  p.year = static_cast<int>(yoe + era * 400 + (p.month <= 2 ? 1 : 0));
  const uint32_t secs = ms / 1000;
  p.millisecond = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(secs % 60);
  p.minute = static_cast<int>(secs / 60 % 60);
  p.hour = static_cast<int>(secs / 3600);
  return p;
}

}  // namespace

void AppendDateTimeText(DateTime value, std::string* out) {
  char buf[kMaxDateTimeText];
  out->append(buf, WriteDateTimeText(value, buf));
}

size_t WriteDateTimeText(DateTime value, char* buf) {
  if (!(value > 0) || !(value < kLastFormattableDay)) return 0;
  const DateTimeParts p = DecodePositive(value);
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
  return static_cast<size_t>(w - buf);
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

namespace {

// Pieces of a reply are mostly shorter than this; such a piece is copied as
// one fixed-size block (a single vector move, no call), overrunning its end
// into room that the next piece or the final cut overwrites.
constexpr size_t kBlock = 32;

// A fragment with room to be read as whole blocks.
struct PaddedFragment {
  char bytes[kBlock] = {};
  size_t size = 0;
};

}  // namespace

void TechListValues::AppendEntries(std::span<const std::string_view> fragments, std::string* out) const {
  assert(fragments.size() == per_entry_ + 1);
  size_t fixed = 0;
  std::vector<PaddedFragment> padded(fragments.size());
  for (size_t k = 0; k < fragments.size(); ++k) {
    fixed += fragments[k].size();
    if (fragments[k].size() <= kBlock) {
      std::memcpy(padded[k].bytes, fragments[k].data(), fragments[k].size());
      padded[k].size = fragments[k].size();
    }
  }
  // Written through a pointer into room made for the most the entries can
  // take (and one block more), then cut to what was written: a reply is a
  // few thousand short pieces, and appending them one by one costs more than
  // copying them.
  const size_t start = out->size();
  out->resize(start + entries() * fixed + TextBound() + kBlock);
  char* const begin = out->data() + start;
  char* w = begin;
  // A piece at `from` of `size` bytes, where at least kBlock bytes can be
  // read from `from` when `whole_block` is set.
  auto put = [&w](const char* from, size_t size, bool whole_block) {
    if (whole_block && size <= kBlock) {
      std::memcpy(w, from, kBlock);
    } else {
      std::memcpy(w, from, size);
    }
    w += size;
  };
  auto put_fragment = [&](size_t k) {
    if (fragments[k].size() <= kBlock) {
      put(padded[k].bytes, padded[k].size, true);
    } else {
      put(fragments[k].data(), fragments[k].size(), false);
    }
  };
  const Slot* slot = slots_.data();
  const char* const texts = texts_.data();
  const size_t texts_size = texts_.size();
  for (size_t e = 0, n = entries(); e < n; ++e) {
    put_fragment(0);
    for (size_t k = 1; k <= per_entry_; ++k, ++slot) {
      if (slot->is_date_time) {
        w += WriteDateTimeText(slot->date_time, w);
      } else {
        put(texts + slot->offset, slot->size, slot->offset + kBlock <= texts_size);
      }
      put_fragment(k);
    }
  }
  out->resize(start + static_cast<size_t>(w - begin));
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
