#include "platform/http_deadlines.h"

#include <algorithm>
#include <cassert>

namespace gate {

HttpDeadlines::Entry::~Entry() {
  if (queue_ != nullptr) queue_->Disarm(this);
}

HttpDeadlines::~HttpDeadlines() {
  for (List& list : lists_) {
    while (list.head != nullptr) Unlink(list.head);
  }
}

void HttpDeadlines::Arm(Entry* entry, Clock::time_point now, Clock::duration timeout) {
  if (entry->queue_ != nullptr) entry->queue_->Disarm(entry);
  size_t index = 0;
  while (index < lists_.size() && lists_[index].timeout != timeout) ++index;
  if (index == lists_.size()) lists_.push_back(List{.timeout = timeout});
  List& list = lists_[index];
  const Clock::time_point deadline = now + timeout;
  // Appending keeps the list in deadline order because `now` only grows.
  assert(list.tail == nullptr || list.tail->deadline_ <= deadline);
  entry->queue_ = this;
  entry->list_ = index;
  entry->deadline_ = deadline;
  entry->prev_ = list.tail;
  entry->next_ = nullptr;
  if (list.tail != nullptr) {
    list.tail->next_ = entry;
  } else {
    list.head = entry;
  }
  list.tail = entry;
  ++armed_;
}

void HttpDeadlines::Disarm(Entry* entry) {
  if (entry->queue_ != this) return;
  Unlink(entry);
}

void HttpDeadlines::Unlink(Entry* entry) {
  List& list = lists_[entry->list_];
  if (entry->prev_ != nullptr) {
    entry->prev_->next_ = entry->next_;
  } else {
    list.head = entry->next_;
  }
  if (entry->next_ != nullptr) {
    entry->next_->prev_ = entry->prev_;
  } else {
    list.tail = entry->prev_;
  }
  entry->prev_ = entry->next_ = nullptr;
  entry->queue_ = nullptr;
  --armed_;
}

void HttpDeadlines::Expire(Clock::time_point now) {
  for (size_t i = 0; i < lists_.size(); ++i) {
    // The front is looked at afresh each time: `Expired` may change the list.
    while (lists_[i].head != nullptr && lists_[i].head->deadline_ <= now) {
      Entry* due = lists_[i].head;
      Unlink(due);
      due->Expired();
    }
  }
}

std::optional<HttpDeadlines::Clock::time_point> HttpDeadlines::NextWake(Clock::time_point now) const {
  if (armed_ == 0) return std::nullopt;
  // A deadline armed after the wake is set, under any time-out seen so far,
  // falls no earlier than the shortest of them after it.
  Clock::time_point wake = Clock::time_point::max();
  for (const List& list : lists_) {
    wake = std::min(wake, now + list.timeout);
    if (list.head != nullptr) wake = std::min(wake, list.head->deadline_);
  }
  return wake;
}

}  // namespace gate
