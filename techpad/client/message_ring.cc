/*
 * A fixed circular queue of strings under one mutex: take and put indices chase each other, and
 * full_ tells a full ring from an empty one, as both have equal indices. Put wakes TakeWait
 * through the condition variable, then calls the optional hook.
 */
#include "techpad/client/message_ring.h"

namespace gate {

bool MessageRing::Put(std::string message) {
  {
    MutexLock lock(&mu_);
    if (full_) return false;
    slots_[put_] = std::move(message);
    put_ = (put_ + 1) % kSlots;
    full_ = put_ == take_;
  }
  put_cv_.notify_all();
  if (on_put_) on_put_();
  return true;
}

bool MessageRing::TakeLocked(std::string* message) {
  if (take_ == put_ && !full_) return false;
  *message = std::move(slots_[take_]);
  slots_[take_].clear();
  // Releases the emptied slot's buffer, so a large message does not keep memory.
  slots_[take_].shrink_to_fit();
  take_ = (take_ + 1) % kSlots;
  full_ = false;
  return true;
}

bool MessageRing::Take(std::string* message) {
  MutexLock lock(&mu_);
  return TakeLocked(message);
}

bool MessageRing::TakeWait(std::string* message, std::chrono::milliseconds timeout) {
  MutexLock lock(&mu_);
  // On time-out with nothing put, TakeLocked answers false.
  lock.WaitFor(put_cv_, timeout, [this]() NO_THREAD_SAFETY_ANALYSIS { return full_ || take_ != put_; });
  return TakeLocked(message);
}

bool MessageRing::Empty() const {
  MutexLock lock(&mu_);
  return take_ == put_ && !full_;
}

size_t MessageRing::Count() const {
  MutexLock lock(&mu_);
  if (full_) return kSlots;
  return (put_ + kSlots - take_) % kSlots;
}

}  // namespace gate
