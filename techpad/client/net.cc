/*
 * Runs the network thread. Execute repeats Pass and then WaitForWork until Terminate, and it
 * swallows any exception a pass throws. While enabled, each pass first takes at most one command
 * from the command ring (only when connected) and runs it through RunCommand. It then polls the
 * object list once 5 s have passed since the last poll began. Every exchange goes through
 * Exchange, which reads a copy of the settings and clears connected when a post fails; PollObjects
 * is the only place that sets connected again. wake_pending_ and the two condition variables are
 * shared with other threads, while last_poll_tick_ is touched by the thread alone.
 */
#include "techpad/client/net.h"

#include <chrono>
#include <utility>

#include "platform/date_time.h"
#include "platform/tech_xml_reply.h"
#include "techpad/client/messages.h"

namespace gate {
namespace {

constexpr uint32_t kListFollowUpMs = 2000;
constexpr uint32_t kObjectsFollowUpMs = 1000;

// The time text of an end of maintenance: the command's hour, minute and
// second in the long time format; the date does not show in it.
std::string InstrTimeText(const Command& c) {
  DateTimeParts parts;
  parts.hour = c.hour;
  parts.minute = c.minute;
  parts.second = c.second;
  return FormatLongTime(EncodeDateTime(parts));
}

}  // namespace

// own_clock_ is declared before clock_, so it is built first and clock_ can take its pointer when
// no clock is given; swapping the two declarations would leave clock_ null.
net::net(std::unique_ptr<HttpClient> http, MessageRing* results, TickClock* clock)
    : http_(std::move(http)),
      results_(results),
      own_clock_(clock == nullptr ? std::make_unique<SteadyTickClock>() : nullptr),
      clock_(clock == nullptr ? own_clock_.get() : clock) {
  // Every Put into the command ring wakes the thread, whether from the window or from RunCommand's
  // follow-up, so a queued command does not sit until the next poll.
  commands_.SetOnPut([this] { Wake(); });
}

net::~net() {
  // Terminate comes first so that a running exchange is aborted and the loop sees the flag; join
  // then waits for the pass in progress to return.
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void net::Start() {
  // Cleared before the thread runs, so that a switch made right after the
  // start is not lost.
  enabled_.store(false);
  connected_.store(false);
  thread_ = std::thread([this] { Execute(); });
}

void net::Terminate() {
  terminate_.store(true);
  // Aborts a post in progress so that the thread is not held in it until its reply comes.
  http_->Shutdown();
  Wake();
}

bool net::PutCommand(std::string message) { return commands_.Put(std::move(message)); }

void net::SetEnabled(bool on) {
  enabled_.store(on);
  Wake();
}

void net::SetSettings(const NetSettings& settings) {
  {
    MutexLock lock(&settings_mu_);
    settings_ = settings;
  }
  Wake();
}

NetSettings net::settings() const {
  MutexLock lock(&settings_mu_);
  return settings_;
}

TechLogin net::Login() const {
  MutexLock lock(&settings_mu_);
  return TechLogin{settings_.user, settings_.password};
}

void net::Wake() {
  {
    MutexLock lock(&wake_mu_);
    // The flag is set under the mutex, so a wake-up made while the thread is busy is kept: the
    // predicate in WaitForWork then sees it and returns at once instead of missing the notify.
    wake_pending_ = true;
  }
  wake_cv_.notify_all();
}

bool net::WaitForStateForTest(State state, int limit_ms) {
  MutexLock lock(&wake_mu_);
  return lock.WaitFor(state_cv_, std::chrono::milliseconds(limit_ms),
                      [&]() NO_THREAD_SAFETY_ANALYSIS { return state_ == state && !wake_pending_; });
}

void net::Execute() {
  while (!terminate_.load()) {
    try {
      Pass();
    } catch (...) {
      // A failure of one exchange must not end the thread; the next poll
      // shows the state.
    }
    WaitForWork();
  }
}

void net::Pass() {
  // While switched off, no command is taken and no poll runs; commands stay in the ring.
  if (!enabled_.load()) return;
  if (connected_.load()) {
    std::string message;
    Command command;
    // A message that does not read as a command is still taken, and it is dropped.
    if (commands_.Take(&message) && ReadCommand(message, &command)) RunCommand(command);
  }
  if (terminate_.load()) return;
  const uint32_t tick = clock_->TickCount();
  // Restarting from 0 after the 32-bit tick count wraps below the last poll keeps the subtraction
  // below meaningful.
  if (tick < last_poll_tick_) last_poll_tick_ = 0;  // the tick count wrapped
  // The test is strictly greater: with the last poll at 10000, tick 15000 gives 5000 and no poll,
  // while 15001 polls.
  if (tick - last_poll_tick_ > kPollIntervalSeconds * 1000) PollObjects();
}

uint32_t net::PollDueInMs() {
  const uint32_t tick = clock_->TickCount();
  // The clock has gone back past the last poll, so the poll is treated as due now.
  if (tick < last_poll_tick_) return 0;
  const uint32_t elapsed = tick - last_poll_tick_;
  constexpr uint32_t kInterval = kPollIntervalSeconds * 1000;
  // The +1 matches the strict test in Pass: elapsed 1200 gives 3801, and after that wait elapsed
  // is 5001 > 5000, so the following pass polls.
  return elapsed > kInterval ? 0 : kInterval - elapsed + 1;
}

void net::WaitForWork() {
  MutexLock lock(&wake_mu_);
  if (terminate_.load()) return;
  const bool on = enabled_.load();
  // One command per pass, the next pass at once.
  if (on && connected_.load() && !commands_.Empty()) return;
  // While switched off there is no poll to time, so the wait below has no limit.
  const uint32_t due = on ? PollDueInMs() : 0;
  if (on && due == 0) return;

  // State changes are announced on state_cv_ for WaitForStateForTest.
  state_ = State::kWaiting;
  state_cv_.notify_all();
  auto woken = [this]() NO_THREAD_SAFETY_ANALYSIS { return wake_pending_ || terminate_.load(); };
  if (on) {
    lock.WaitFor(wake_cv_, std::chrono::milliseconds(due), woken);
  } else {
    lock.Wait(wake_cv_, woken);
  }
  // The wake-up is consumed under the mutex, so one arriving after this point is kept for the next
  // wait.
  wake_pending_ = false;
  state_ = State::kRunning;
  state_cv_.notify_all();
}

void net::SleepMs(uint32_t ms) {
  // Time is measured by the injected clock, not by the wait's timeout: elapsed is recomputed after
  // every wake-up, so a test that advances its clock and calls Wake ends the sleep.
  const uint32_t start = clock_->TickCount();
  MutexLock lock(&wake_mu_);
  state_ = State::kSleeping;
  state_cv_.notify_all();
  while (!terminate_.load()) {
    const uint32_t elapsed = clock_->TickCount() - start;
    if (elapsed >= ms) break;
    lock.WaitFor(wake_cv_, std::chrono::milliseconds(ms - elapsed),
                 [this]() NO_THREAD_SAFETY_ANALYSIS { return wake_pending_ || terminate_.load(); });
    // Other wake-ups (a command, the switch) are seen by the next pass.
    wake_pending_ = false;
  }
  state_ = State::kRunning;
  state_cv_.notify_all();
}

std::string net::Exchange(const std::string& request) {
  // A copy of the settings is taken, so a SetSettings during the post does not change this
  // exchange.
  const NetSettings s = settings();
  if (s.address.empty() || s.port.empty()) {
    connected_.store(false);
    return {};
  }
  std::string reply;
  if (!http_->Post(s.address, s.port, request, &reply)) {
    connected_.store(false);
    return {};
  }
  return reply;
}

void net::PollObjects() {
  // The tick is stamped before the exchange, so the 5 s count from the poll's start: an 800 ms
  // poll at tick 10000 is next due after tick 15000, not after 15800.
  last_poll_tick_ = clock_->TickCount();
  const std::string reply = Exchange(GetObjectsObslRequest(Login()));
  // After Terminate nothing is posted, not even the poll result.
  if (terminate_.load()) return;
  if (!reply.empty()) {
    // Only here does a non-empty reply bring back connected; its list is posted before the poll
    // result, so result 1 precedes result 0.
    connected_.store(true);
    results_->Put(ObjectListResult(ReadObjectsObslReply(reply)));
  }
  results_->Put(PollResult(connected_.load()));
}

void net::RunCommand(const Command& c) {
  const TechLogin login = Login();
  switch (c.code) {
    case CommandCode::kGetC3KartObsl: {
      const std::string reply = Exchange(GetC3KartObslRequest(login, c.text));
      std::vector<TechCardRow> rows;
      // A reply that is empty or does not parse posts nothing for this request.
      if (!reply.empty() && ReadC3KartObslReply(reply, &rows) == TechXmlStatus::kOk && !terminate_.load()) {
        results_->Put(CardResult(c.text, rows));
      }
      break;
    }
    case CommandCode::kGetEventsEObsl: {
      const std::string reply = Exchange(GetEventsEObslRequest(login, c.text, c.value));
      TechEventsReply events;
      if (!reply.empty() && ReadEventsReply(reply, &events) == TechXmlStatus::kOk && !terminate_.load()) {
        results_->Put(EventsResult(c.text, events));
      }
      break;
    }
    case CommandCode::kGetZayavki: {
      const std::string reply = Exchange(GetZayavkiRequest(login));
      if (!reply.empty() && !terminate_.load()) results_->Put(RequestListResult(ReadZayavkiReply(reply)));
      break;
    }
    case CommandCode::kGetPoruch: {
      const std::string reply = Exchange(GetPoruchRequest(login));
      // Exchange clears connected on a failed post, so this posts the reply of any successful
      // post, an empty one included, as it stands.
      if (connected_.load() && !terminate_.load()) results_->Put(AssignmentListResult(reply));
      break;
    }
    case CommandCode::kPZayavka:
    case CommandCode::kRZayavka:
    case CommandCode::kPPoruch:
    case CommandCode::kRPoruch: {
      const bool request = c.code == CommandCode::kPZayavka || c.code == CommandCode::kRZayavka;
      std::string text;
      switch (c.code) {
        case CommandCode::kPZayavka: text = PZayavkaRequest(login, c.value); break;
        case CommandCode::kRZayavka: text = RZayavkaRequest(login, c.value, c.text); break;
        case CommandCode::kPPoruch: text = PPoruchRequest(login, c.value); break;
        default: text = RPoruchRequest(login, c.value, c.text); break;
      }
      // A failed confirmation asks for no follow-up; Exchange has already cleared connected.
      if (Exchange(text).empty()) break;
      // The 2-s wait holds up every other command and poll; only Terminate cuts it short.
      SleepMs(kListFollowUpMs);
      Command again;
      again.code = request ? CommandCode::kGetZayavki : CommandCode::kGetPoruch;
      // The follow-up is queued behind any waiting commands and taken by a later pass; when the
      // ring is full it is dropped.
      commands_.Put(WriteCommand(again));
      break;
    }
    case CommandCode::kEndObsl:
    case CommandCode::kEndInstr: {
      std::string text;
      if (c.code == CommandCode::kEndObsl) {
        // The command's value is the object number, and its hour, minute and second travel as a
        // time text.
        text = EndObslRequest(login, EndObslParams{c.value, c.remarks_flag, c.text, c.instr_flag, InstrTimeText(c)});
      } else {
        text = EndInstrRequest(login, c.value);
      }
      if (Exchange(text).empty()) break;
      SleepMs(kObjectsFollowUpMs);
      // Due at once: the window sees the new flags without waiting 5 s.
      last_poll_tick_ = clock_->TickCount() - 10000;
      break;
    }
  }
}

}  // namespace gate
