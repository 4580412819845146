#include "gatesvc/core/core_loop.h"

#include <pthread.h>

#include <exception>
#include <new>

namespace gate {

CoreLoop::CoreLoop(Log log) : log_(std::move(log)) {
  last_alive_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

CoreLoop::~CoreLoop() { Stop(); }

void CoreLoop::AddSource(CoreWorkSource source) { sources_.push_back(std::move(source)); }

void CoreLoop::Start() {
  {
    MutexLock lock(&mu_);
    stop_requested_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void CoreLoop::Stop() {
  if (!thread_.joinable()) return;
  {
    MutexLock lock(&mu_);
    stop_requested_ = true;
  }
  cv_.notify_all();
  answered_cv_.notify_all();
  thread_.join();
}

void CoreLoop::Wake() {
  {
    MutexLock lock(&mu_);
    wake_pending_ = true;
  }
  cv_.notify_one();
}

bool CoreLoop::Ping(std::chrono::milliseconds limit) {
  MutexLock lock(&mu_);
  if (stop_requested_) return false;
  const uint64_t target = wakes_taken_ + 1;
  wake_pending_ = true;
  cv_.notify_one();
  return lock.WaitFor(answered_cv_, limit,
                      [&]() REQUIRES(mu_) { return wakes_taken_ >= target || stop_requested_; }) &&
         !stop_requested_;
}

std::chrono::steady_clock::time_point CoreLoop::last_alive() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(last_alive_.load(std::memory_order_acquire)));
}

void CoreLoop::Run() {
  // Named as the system names it, so that its processor time can be told
  // apart from the servers' threads (top -H, /proc/PID/task/*/comm).
  pthread_setname_np(pthread_self(), "datab");
  for (;;) {
    {
      MutexLock lock(&mu_);
      lock.Wait(cv_, [this]() REQUIRES(mu_) { return wake_pending_ || stop_requested_; });
      if (stop_requested_) return;
      wake_pending_ = false;
      ++wakes_taken_;
    }
    answered_cv_.notify_all();
    last_alive_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                      std::memory_order_release);
    // Every source in turn, one item each, until none has work left, so that
    // a flood of device packets does not starve the mailbox.
    for (bool any = true; any;) {
      any = false;
      for (CoreWorkSource& source : sources_) any |= ServeGuarded(source);
      MutexLock lock(&mu_);
      if (stop_requested_) return;
    }
    pass_count_.fetch_add(1, std::memory_order_acq_rel);
  }
}

bool CoreLoop::ServeGuarded(CoreWorkSource& source) {
  std::string what;
  try {
    return source.serve_one();
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  failed_items_.fetch_add(1, std::memory_order_relaxed);
  if (source.fail_current) source.fail_current();
  if (log_) {
    try {
      log_(source.name + ": an item was dropped: " + what);
    } catch (...) {
      // Not even the log line could be made; the item is dropped all the same.
    }
  }
  // The item is gone; the source may have more.
  return true;
}

}  // namespace gate
