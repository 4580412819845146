#pragma once

// The main window's day-change check: once a second it compares the date of
// now with the date of the day mark; when they differ the mark moves to now
// and the day files of the new date are loaded. A plain value owned by the
// window thread.

#include "platform/date_time.h"

namespace gate {

class DayChangeWatch {
 public:
  explicit DayChangeWatch(DateTime start) : mark_(start) {}

  // True (and the mark moves to `now`) when the date of `now` differs from
  // the date of the mark.
  bool Check(DateTime now) {
    if (DateOf(now) == DateOf(mark_)) return false;
    mark_ = now;
    return true;
  }

  DateTime mark() const { return mark_; }

 private:
  DateTime mark_;
};

}  // namespace gate
