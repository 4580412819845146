#pragma once

// The time-outs of the connections of one HTTP I/O thread, without a timer
// per connection.
//
// A connection waits under one of a few fixed time-outs (waiting for a
// request, reading its head, its body, writing the reply). Deadlines of one
// time-out are armed in the order of their arming times, so each time-out
// keeps its connections in a first-in first-out list: arming, re-arming and
// disarming are constant time and make no system call, and the earliest
// deadline is at the front of one of the few lists.
//
// The owner keeps one timer that wakes it at `NextWake`: never later than the
// earliest deadline, and never later than the shortest time-out after the
// wake, so that no deadline armed meanwhile under a time-out seen before can
// fall before the wake and the timer need not be set again when a connection
// arms (while connections are armed, the thread wakes at least once per
// shortest time-out). Only a deadline under a time-out never seen before can
// be earlier than the wake: the owner compares. Each deadline fires when due,
// not rounded.
//
// An `Entry` belongs to its connection and is disarmed by its destructor; an
// entry that fires is disarmed before `Expired` runs.
//
// Threads: one queue and all of its entries belong to one thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace gate {

class HttpDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    bool armed() const { return queue_ != nullptr; }
    Clock::time_point deadline() const { return deadline_; }

   protected:
    ~Entry();
    // Called once when the deadline has passed, after the entry is disarmed.
    virtual void Expired() = 0;

   private:
    friend class HttpDeadlines;
    HttpDeadlines* queue_ = nullptr;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    size_t list_ = 0;
    Clock::time_point deadline_{};
  };

  HttpDeadlines() = default;
  HttpDeadlines(const HttpDeadlines&) = delete;
  HttpDeadlines& operator=(const HttpDeadlines&) = delete;
  // Entries still armed are left disarmed.
  ~HttpDeadlines();

  // Arms (or re-arms) `entry` to expire at `now` + `timeout`. `now` never
  // goes back between calls (the owner's steady clock).
  void Arm(Entry* entry, Clock::time_point now, Clock::duration timeout);
  void Disarm(Entry* entry);

  // Calls `Expired` of every entry whose deadline is at or before `now`,
  // earliest first within each time-out. An entry may arm or disarm itself
  // or any other entry from `Expired`.
  void Expire(Clock::time_point now);

  bool empty() const { return armed_ == 0; }
  size_t armed() const { return armed_; }
  // When the owner should call `Expire` next; nothing while none is armed.
  std::optional<Clock::time_point> NextWake(Clock::time_point now) const;

 private:
  struct List {
    Clock::duration timeout{};
    Entry* head = nullptr;
    Entry* tail = nullptr;
  };
  void Unlink(Entry* entry);

  std::vector<List> lists_;  // one per time-out, a handful at most
  size_t armed_ = 0;
};

}  // namespace gate
