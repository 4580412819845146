#pragma once

// What the service tells systemd when it runs as a `Type=notify` unit:
// READY=1 once every port listens, STOPPING=1 on the way out, and WATCHDOG=1
// from a thread of its own for as long as the core answers its check, so that
// a stuck core (or a table lock that is never released) gets the service
// restarted by `WatchdogSec=`.
//
// Started by anything else (NOTIFY_SOCKET unset) every call does nothing;
// without WATCHDOG_USEC no watchdog thread runs. The check runs every third
// of the watchdog period and may take up to a third of it.
//
// Threads: Ready and Stopping (also the destructor) from the owning thread;
// the check runs on the watchdog thread and must be safe there until Stopping
// returns.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common/mutex.h"

namespace gate {

class SystemdNotifier {
 public:
  // Empty when the service is well, else the reason (logged once per spell).
  using Check = std::function<std::string(std::chrono::milliseconds limit)>;
  using Log = std::function<void(std::string_view utf8_text)>;

  SystemdNotifier(Check check, Log log);
  ~SystemdNotifier();
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  // READY=1, and the watchdog thread when systemd asked for one.
  void Ready() EXCLUDES(mu_);
  // STOPPING=1; the watchdog thread ends before this returns.
  void Stopping() EXCLUDES(mu_);

  // The watchdog period systemd asked for, zero when none.
  std::chrono::microseconds watchdog_period() const { return period_; }

 private:
  void RunWatchdog() EXCLUDES(mu_);

  const Check check_;
  const Log log_;
  std::chrono::microseconds period_{0};
  bool ready_ = false;  // owning thread only

  Mutex mu_;
  std::condition_variable cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread watchdog_;
};

}  // namespace gate
