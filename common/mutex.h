#pragma once

// Annotated locks. `Mutex` guards the small queues and rings between threads;
// `RecursiveMutex` is the table lock: the link thread creates a table while it
// already holds it, so the thread that owns it may take it again.
// Both are held through the RAII guards below only.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.h"

namespace gate {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  // For condition variables: the guard below hands this out.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : lock_(mu->native()) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits on `cv`; the lock is released while waiting and held again after.
  template <class Predicate>
  void Wait(std::condition_variable& cv, Predicate done) {
    cv.wait(lock_, done);
  }
  template <class Duration, class Predicate>
  bool WaitFor(std::condition_variable& cv, Duration d, Predicate done) {
    return cv.wait_for(lock_, d, done);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  // For the service's watchdog, which must tell a lock that is never
  // released from one that is busy; true when taken (release with Unlock).
  bool TryLockFor(std::chrono::milliseconds limit) TRY_ACQUIRE(true) {
    return mu_.try_lock_for(limit);
  }
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_timed_mutex mu_;
};

class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~RecursiveMutexLock() RELEASE() { mu_->Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex* const mu_;
};

}  // namespace gate
