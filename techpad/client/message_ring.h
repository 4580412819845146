#pragma once

// The message ring between the technician program's window and its network
// thread: 1000 slots, each holding one message (a byte string), a take
// index, a put index and a full flag. Two instances exist: the command ring
// (window to network thread) and the result ring (network thread to window).
//  - Put copies a message into the slot at the put index; when the ring is
//    full the message is dropped and Put answers false (callers ignore it).
//  - Take moves the message at the take index out; an empty ring gives
//    nothing.
// Each call holds the ring's lock only while one message is copied. An
// optional wake-up is called after each successful put, outside the lock,
// so that a consumer can sleep instead of polling. Thread-safe.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <string>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace gate {

class MessageRing {
 public:
  static constexpr size_t kSlots = 1000;

  MessageRing() = default;
  MessageRing(const MessageRing&) = delete;
  MessageRing& operator=(const MessageRing&) = delete;

  // Called after each successful put, on the putting thread. Set it before
  // the ring is shared.
  void SetOnPut(std::function<void()> on_put) { on_put_ = std::move(on_put); }

  bool Put(std::string message) EXCLUDES(mu_);
  bool Take(std::string* message) EXCLUDES(mu_);
  // Take, waiting up to `timeout` for a message (tests and tools).
  bool TakeWait(std::string* message, std::chrono::milliseconds timeout) EXCLUDES(mu_);

  bool Empty() const EXCLUDES(mu_);
  size_t Count() const EXCLUDES(mu_);

 private:
  bool TakeLocked(std::string* message) REQUIRES(mu_);

  mutable Mutex mu_;
  std::condition_variable put_cv_;
  std::array<std::string, kSlots> slots_ GUARDED_BY(mu_);
  size_t take_ GUARDED_BY(mu_) = 0;
  size_t put_ GUARDED_BY(mu_) = 0;
  bool full_ GUARDED_BY(mu_) = false;
  std::function<void()> on_put_;
};

}  // namespace gate
