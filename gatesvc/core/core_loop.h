#pragma once

// The core thread of `datab`: it sleeps until a server that has queued work
// for the core wakes it, then serves every work source in turn (the JSON
// command server's mailbox, the packet server's device packets) until none
// has work left.
//
// Each source serves one item per call. An item whose serving throws (an
// allocation failure while an answer is built, a broken invariant) is logged,
// given the source's failure reply (so that its requester is not left waiting)
// and dropped; the loop goes on with the next item. No exception ends the
// core thread.
//
// The loop also records when it last went round, for a watchdog that must
// tell a live core from a stuck one (a table lock never released).
//
// Threads: AddSource before Start; Wake and the counters from any thread;
// Start and Stop from the owning thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace gate {

struct CoreWorkSource {
  // Named in the log lines of failed items.
  std::string name;
  // Takes one waiting item and serves it; false when nothing was waiting.
  std::function<bool()> serve_one;
  // Gives the failure reply for the item `serve_one` was serving when it
  // threw; may be empty. Must not throw.
  std::function<void()> fail_current;
};

class CoreLoop {
 public:
  using Log = std::function<void(std::string_view utf8_text)>;

  explicit CoreLoop(Log log);
  ~CoreLoop();
  CoreLoop(const CoreLoop&) = delete;
  CoreLoop& operator=(const CoreLoop&) = delete;

  void AddSource(CoreWorkSource source);

  void Start() EXCLUDES(mu_);
  // Ends the loop after the item being served; idempotent.
  void Stop() EXCLUDES(mu_);
  // Wakes the loop; servers call it after queueing work for the core.
  void Wake() EXCLUDES(mu_);

  uint64_t pass_count() const { return pass_count_.load(std::memory_order_acquire); }
  uint64_t failed_items() const { return failed_items_.load(std::memory_order_relaxed); }
  // Wakes the loop and waits until it has taken the wake-up: true when it
  // did within `limit` (false for a loop stuck in an item, or stopped).
  // For the watchdog; any thread but the loop's own.
  bool Ping(std::chrono::milliseconds limit) EXCLUDES(mu_);
  // Steady-clock time of the latest wake-up, for the watchdog (which wakes
  // an idle loop to see it answer).
  std::chrono::steady_clock::time_point last_alive() const;

 private:
  void Run() EXCLUDES(mu_);
  // Serves one item of `source`; false when it had none (or failed).
  bool ServeGuarded(CoreWorkSource& source);

  const Log log_;
  std::vector<CoreWorkSource> sources_;

  Mutex mu_;
  std::condition_variable cv_;
  bool wake_pending_ GUARDED_BY(mu_) = false;
  bool stop_requested_ GUARDED_BY(mu_) = false;
  // Wake-ups the loop has taken; `Ping` waits on `answered_cv_` for it.
  uint64_t wakes_taken_ GUARDED_BY(mu_) = 0;
  std::condition_variable answered_cv_;
  std::thread thread_;
  std::atomic<uint64_t> pass_count_{0};
  std::atomic<uint64_t> failed_items_{0};
  std::atomic<int64_t> last_alive_{0};
};

}  // namespace gate
