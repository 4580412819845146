#pragma once

// `net`: the technician program's network thread. It carries out every
// exchange with the service's technician endpoint, one at a time:
//  - while switched on (enabled), an objects poll every 5 s whether
//    connected or not; a non-empty reply makes the thread connected and
//    posts result 1, then result 0 (connected) or 255 (not) follows;
//  - while switched on and connected, one command from the command ring per
//    pass; commands wait in the ring (up to 1000) otherwise;
//  - after a confirmed request or assignment (commands 5, 6, 8, 9) the list
//    is asked again 2 s later; after an end of maintenance or instruction
//    (10, 11) the objects poll runs 1 s later;
//  - connected is cleared by a failed exchange or an empty address or port.
// Results go into the window's result ring. Instead of waking every
// millisecond the thread sleeps until a command arrives, the settings or the
// switch change, the next poll is due, or it is asked to end.
//
// Ownership: the object owns its HTTP client; the result ring and the clock
// (when given) must outlive it. The destructor ends the thread and joins it:
// a running exchange is aborted, so this takes at most about a second, and
// nothing is posted afterwards.
// Thread safety: every public member may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "common/tech_protocol.h"
#include "common/thread_annotations.h"
#include "techpad/client/http_client.h"
#include "techpad/client/message_ring.h"
#include "techpad/client/settings.h"
#include "techpad/client/tick_clock.h"

namespace gate {

struct Command;

class net {
 public:
  static constexpr uint32_t kPollIntervalSeconds = 5;

  // `clock` null: the monotonic clock.
  net(std::unique_ptr<HttpClient> http, MessageRing* results, TickClock* clock = nullptr);
  ~net();
  net(const net&) = delete;
  net& operator=(const net&) = delete;

  // Starts the thread; it clears the enabled flag as it starts, so nothing
  // is sent until the window switches the network on.
  void Start();
  // Asks the thread to end and aborts the exchange in progress; returns at
  // once. The destructor waits.
  void Terminate();

  // Into the command ring; false when it is full (the command is dropped).
  bool PutCommand(std::string message);

  void SetEnabled(bool on);
  bool enabled() const { return enabled_.load(); }
  bool connected() const { return connected_.load(); }

  // Read by the thread for every request; an exchange already running keeps
  // the values it has.
  void SetSettings(const NetSettings& settings) EXCLUDES(settings_mu_);
  NetSettings settings() const EXCLUDES(settings_mu_);

  // Makes the thread look at its clock and rings again (the tests' clock
  // moved).
  void Wake() EXCLUDES(wake_mu_);

  // Commands waiting in the command ring.
  size_t PendingCommandsForTest() const { return commands_.Count(); }
  // Takes the oldest waiting command (for tests of what the window sends
  // while the thread is switched off).
  bool TakeCommandForTest(std::string* message) { return commands_.Take(message); }

  // What the thread is doing, for tests that move the clock.
  enum class State { kRunning, kWaiting, kSleeping };
  // Waits (up to `limit_ms` of real time) until the thread is in `state`
  // with no wake-up pending; false on time-out.
  bool WaitForStateForTest(State state, int limit_ms = 10000) EXCLUDES(wake_mu_);

 private:
  void Execute();
  void Pass();
  void RunCommand(const Command& command);
  void PollObjects();
  // One exchange; the reply, empty when the post failed or was not made.
  std::string Exchange(const std::string& request);
  TechLogin Login() const EXCLUDES(settings_mu_);
  // Sleeps until the next poll is due or something changes.
  void WaitForWork() EXCLUDES(wake_mu_);
  // The follow-up delays: `ms` by the clock, cut short only by Terminate.
  void SleepMs(uint32_t ms) EXCLUDES(wake_mu_);
  // Milliseconds until the next objects poll is due (0: now).
  uint32_t PollDueInMs();

  std::unique_ptr<HttpClient> http_;
  MessageRing* const results_;
  std::unique_ptr<TickClock> own_clock_;
  TickClock* const clock_;
  MessageRing commands_;

  std::atomic<bool> enabled_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> terminate_{false};

  mutable Mutex settings_mu_;
  NetSettings settings_ GUARDED_BY(settings_mu_);

  Mutex wake_mu_;
  std::condition_variable wake_cv_;
  std::condition_variable state_cv_;
  bool wake_pending_ GUARDED_BY(wake_mu_) = false;
  State state_ GUARDED_BY(wake_mu_) = State::kRunning;

  // Thread only.
  uint32_t last_poll_tick_ = 0;

  std::thread thread_;
};

}  // namespace gate
