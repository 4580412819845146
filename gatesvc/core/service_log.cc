/*
 * Turns each Write into a stamped, possibly folded line held in a bounded queue under mu_. The
 * writer thread (Run) swaps the whole queue out, appends the lines to the file without holding the
 * lock, and counts them in written_, which Flush compares with queued_. Afterwards it passes UTF-8
 * copies to Echo, whose separate queue feeds RunEcho. RunEcho writes to standard error in polled
 * pieces, so a stalled reader delays only that thread. The destructor reports pending folds, stops
 * and joins the writer, closes the file, and then stops the echo thread.
 */
#include "gatesvc/core/service_log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/cp1251.h"

namespace gate {

namespace {

// Loops over partial writes and retries on EINTR. Any other error answers false, and empty input
// answers true at once.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Kinds tracked at most; lines of further kinds are written unfolded.
constexpr size_t kMaxFoldKinds = 4096;

}  // namespace

std::string LogLineKind(std::string_view text) {
  std::string kind;
  kind.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (!digit) {
      kind.push_back(text[i]);
    } else if (i == 0 || !(text[i - 1] >= '0' && text[i - 1] <= '9')) {
      kind.push_back('#');
    }
  }
  return kind;
}

ServiceLog::ServiceLog(std::filesystem::path file, bool echo_to_stderr)
    : ServiceLog(std::move(file), ServiceLogOptions{.echo_to_stderr = echo_to_stderr}) {}

// The threads start in the constructor body, after every member is initialised. The echo thread
// exists only with echo_to_stderr.
ServiceLog::ServiceLog(std::filesystem::path file, ServiceLogOptions options)
    : file_(std::move(file)), options_(options), clock_(&NowLocal) {
  writer_ = std::thread([this] { Run(); });
  if (options_.echo_to_stderr) echo_writer_ = std::thread([this] { RunEcho(); });
}

// Folded summaries are queued with all=true before stop_ is set, so the writer still writes them.
// fd_ is closed only after the writer has joined, because only the writer uses it. The echo thread
// is stopped last, so it receives the writer's final copies.
ServiceLog::~ServiceLog() {
  {
    MutexLock lock(&mu_);
    if (folds_pending_ > 0) TellFolded(SteadyNow(), /*all=*/true);
    stop_ = true;
  }
  cv_.notify_all();
  writer_.join();
  if (fd_ >= 0) ::close(fd_);
  if (echo_writer_.joinable()) {
    {
      MutexLock lock(&echo_mu_);
      echo_stop_.store(true, std::memory_order_release);
    }
    echo_cv_.notify_all();
    echo_writer_.join();
  }
}

ServiceLog::SteadyTime ServiceLog::SteadyNow() const {
  return options_.steady_clock ? options_.steady_clock() : std::chrono::steady_clock::now();
}

// A dropped line is counted both for the writer's note and in the total. queued_ counts only
// accepted lines, so Flush's target can be met by written_. The time is stamped here, at queueing,
// not when the line is written.
bool ServiceLog::QueueLine(std::string_view text) {
  if (queue_.size() >= options_.queue_limit) {
    ++dropped_since_note_;
    dropped_total_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::string line = FormatDateTime(clock_()) + " - ";
  line.append(text);
  queue_.push_back(std::move(line));
  ++queued_;
  return true;
}

// Every kind whose window is over is erased, whether or not it repeated, so its next line starts a
// new window with a fresh written count. Example: with fold_after 10, 25 lines of one kind in a
// minute write 10 lines and count 15; when the minute ends, "<last> … repeated 15 times in the
// last minute" is queued.
void ServiceLog::TellFolded(SteadyTime now, bool all) {
  for (auto it = folds_.begin(); it != folds_.end();) {
    Fold& fold = it->second;
    if (!all && now - fold.window_start < options_.fold_window) {
      ++it;
      continue;
    }
    if (fold.repeated > 0) {
      QueueLine(fold.last + Utf8ToCp1251(" … repeated " + std::to_string(fold.repeated) +
                                         " times in the last minute"));
      --folds_pending_;
    }
    it = folds_.erase(it);
  }
}

bool ServiceLog::Write(std::string_view cp1251_text) {
  bool queued = true;
  {
    MutexLock lock(&mu_);
    // With fold_after 0 the fold map is never touched.
    if (options_.fold_after == 0) {
      queued = QueueLine(cp1251_text);
    } else {
      const SteadyTime now = SteadyNow();
      if (folds_pending_ > 0) TellFolded(now);
      std::string kind = LogLineKind(cp1251_text);
      auto it = folds_.find(kind);
      // Once 4096 kinds are tracked, a line of a new kind is written in full and is not counted.
      if (it == folds_.end() && folds_.size() < kMaxFoldKinds) {
        it = folds_.emplace(std::move(kind), Fold{.window_start = now}).first;
      }
      if (it == folds_.end() || it->second.written < options_.fold_after) {
        if (it != folds_.end()) ++it->second.written;
        queued = QueueLine(cp1251_text);
      } else {
        Fold& fold = it->second;
        // folds_pending_ counts kinds, not lines: it rises only on a kind's first repeat in a
        // window.
        if (fold.repeated++ == 0) ++folds_pending_;
        fold.last.assign(cp1251_text);
        folded_total_.fetch_add(1, std::memory_order_relaxed);
        // A folded line queues nothing, so the writer is not woken.
        return true;
      }
    }
  }
  cv_.notify_one();
  return queued;
}

bool ServiceLog::WriteUtf8(std::string_view utf8_text) { return Write(Utf8ToCp1251(utf8_text)); }

std::function<void(std::string_view)> ServiceLog::Sink() {
  return [this](std::string_view text) { Write(text); };
}

// Reopen only raises the flag and wakes the writer. The writer closes the file, and WriteFile
// reopens it with O_CREAT at the next line.
void ServiceLog::Reopen() {
  reopen_.store(true, std::memory_order_release);
  cv_.notify_one();
}

void ServiceLog::Flush() {
  MutexLock lock(&mu_);
  if (folds_pending_ > 0) {
    TellFolded(SteadyNow());
    cv_.notify_one();
  }
  // The target is taken after any expired folds have been queued, so their summaries are waited
  // for too. When stop_ is set the wait ends even if the target is not reached.
  const uint64_t target = queued_;
  lock.Wait(flushed_cv_, [&]() REQUIRES(mu_) { return written_ >= target || stop_; });
}

void ServiceLog::SetClockForTest(std::function<DateTime()> clock) {
  MutexLock lock(&mu_);
  clock_ = std::move(clock);
}

void ServiceLog::Run() {
  std::deque<std::string> batch;
  for (;;) {
    uint64_t dropped = 0;
    DateTime now = 0;
    bool stopping = false;
    {
      MutexLock lock(&mu_);
      const auto ready = [&]() REQUIRES(mu_) {
        return !queue_.empty() || stop_ || reopen_.load(std::memory_order_acquire);
      };
      // While folded lines wait to be told, the writer looks once a second
      // whether their minute is over; otherwise it sleeps until woken.
      while (!ready()) {
        if (folds_pending_ == 0) {
          lock.Wait(cv_, ready);
        } else if (!lock.WaitFor(cv_, std::chrono::seconds(1), ready)) {
          TellFolded(SteadyNow());
        }
      }
      // Swapping leaves queue_ empty for callers and lets the file writes below run without mu_.
      batch.swap(queue_);
      dropped = dropped_since_note_;
      dropped_since_note_ = 0;
      // The dropped note is stamped with the clock read under the lock, taken at the moment the
      // count is collected.
      if (dropped > 0) now = clock_();
      stopping = stop_;
    }
    // The flag is checked after every wake-up, so a rotation takes effect before the next batch is
    // written.
    if (reopen_.exchange(false, std::memory_order_acq_rel) && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    // The file lines first, so that Flush returns once they are on disk; the
    // standard-error copies after, where a stalled reader may hold us.
    std::vector<std::string> echo;
    if (options_.echo_to_stderr) echo.reserve(batch.size() + 1);
    for (const std::string& line : batch) {
      WriteFile(line + "\r\n");
      if (options_.echo_to_stderr) echo.push_back(Cp1251ToUtf8(line) + "\n");
    }
    if (dropped > 0) {
      const std::string note = FormatDateTime(now) + " - " + std::to_string(dropped) +
                               " log lines were dropped: the log could not keep up";
      WriteFile(note + "\r\n");
      if (options_.echo_to_stderr) echo.push_back(note + "\n");
    }
    {
      MutexLock lock(&mu_);
      // Only batch lines count toward written_; the dropped note was never counted in queued_.
      written_ += batch.size();
    }
    flushed_cv_.notify_all();
    batch.clear();
    for (std::string& text : echo) Echo(std::move(text));
    // The writer stops only once a pass ends with nothing queued. Lines queued during the last
    // pass get another pass.
    if (stopping) {
      MutexLock lock(&mu_);
      if (queue_.empty()) return;
    }
  }
}

// The echo queue shares queue_limit, and copies beyond it are dropped without being counted.
void ServiceLog::Echo(std::string utf8) {
  {
    MutexLock lock(&echo_mu_);
    if (echo_queue_.size() >= options_.queue_limit) return;
    echo_queue_.push_back(std::move(utf8));
  }
  echo_cv_.notify_one();
}

void ServiceLog::RunEcho() {
  std::deque<std::string> batch;
  for (;;) {
    {
      MutexLock lock(&echo_mu_);
      lock.Wait(echo_cv_, [&]() REQUIRES(echo_mu_) {
        return !echo_queue_.empty() || echo_stop_.load(std::memory_order_acquire);
      });
      if (echo_queue_.empty()) return;
      batch.swap(echo_queue_);
    }
    for (const std::string& text : batch) {
      if (!WriteEcho(text)) return;
    }
    batch.clear();
  }
}

// Example: a 10000-byte text is written as 4096, 4096 and 1808 bytes. Answering false abandons the
// remaining echo queue. A poll error, POLLERR or POLLNVAL gives up only the current text.
bool ServiceLog::WriteEcho(std::string_view utf8) {
  // Pieces no larger than a pipe takes at once after it polls writable, so
  // that a write never blocks and a stop is seen within the poll's wait.
  constexpr size_t kPiece = 4096;
  while (!utf8.empty()) {
    pollfd p{options_.stderr_fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) return true;  // no standard error to write to
    if (ready <= 0) {
      if (echo_stop_.load(std::memory_order_acquire)) return false;
      continue;
    }
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) return true;
    const ssize_t n = ::write(options_.stderr_fd, utf8.data(), std::min(utf8.size(), kPiece));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    utf8.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file is opened lazily at the first line after a start, a failure or a Reopen. When the open
// fails, the line is lost and counted as a write failure.
void ServiceLog::WriteFile(const std::string& line) {
  if (fd_ < 0) {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      write_failures_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  if (!WriteAll(fd_, line)) {
    write_failures_.fetch_add(1, std::memory_order_relaxed);
    // A file that was removed or whose disk failed is opened anew next time.
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace gate
