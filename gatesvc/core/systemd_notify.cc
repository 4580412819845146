/*
 * Tells systemd about the service's lifecycle and, when a watchdog period is set, runs a thread
 * that sends WATCHDOG=1 only while the check returns an empty reason. The constructor reads the
 * period. Ready sends READY=1 and starts the thread. Stopping, which the destructor also calls,
 * sends STOPPING=1, sets stop_ under mu_, wakes the thread and joins it.
 */
#include "gatesvc/core/systemd_notify.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include <systemd/sd-daemon.h>

namespace gate {

SystemdNotifier::SystemdNotifier(Check check, Log log)
    : check_(std::move(check)), log_(std::move(log)) {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(/*unset_environment=*/0, &usec) > 0 && usec > 0) {
    period_ = std::chrono::microseconds(usec);
  }
}

SystemdNotifier::~SystemdNotifier() { Stopping(); }

void SystemdNotifier::Ready() {
  ready_ = true;
  sd_notify(0, "READY=1");
  // With no period no thread starts, and a second Ready does not start a second thread.
  if (period_.count() == 0 || watchdog_.joinable()) return;
  {
    MutexLock lock(&mu_);
    // Stopping leaves stop_ true, so a Ready after Stopping must clear it or the new thread would
    // end after its first check.
    stop_ = false;
  }
  watchdog_ = std::thread([this] { RunWatchdog(); });
}

void SystemdNotifier::Stopping() {
  if (ready_) sd_notify(0, "STOPPING=1");
  ready_ = false;
  if (!watchdog_.joinable()) return;
  {
    MutexLock lock(&mu_);
    stop_ = true;
  }
  cv_.notify_all();
  watchdog_.join();
}

void SystemdNotifier::RunWatchdog() {
  pthread_setname_np(pthread_self(), "watchdog");
  // A 30 s period gives a 10000 ms limit and wait. The 1 ms floor keeps a period under 3 ms from
  // giving a zero wait.
  const auto third =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(period_ / 3),
               std::chrono::milliseconds(1));
  bool well = true;
  for (;;) {
    std::string reason;
    try {
      reason = check_ ? check_(third) : std::string();
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "the check failed";
    }
    if (reason.empty()) {
      if (!well && log_) log_("watchdog: the service core answers again");
      well = true;
      sd_notify(0, "WATCHDOG=1");
    } else if (well) {
      // No WATCHDOG=1 now: systemd restarts the service unless the core
      // answers again within the period.
      if (log_) log_("watchdog: " + reason);
      well = false;
    }
    MutexLock lock(&mu_);
    // Sleeps one third of the period, or less when Stopping sets stop_ and notifies; a true result
    // means stop was asked.
    if (lock.WaitFor(cv_, third, [this]() REQUIRES(mu_) { return stop_; })) return;
  }
}

}  // namespace gate
