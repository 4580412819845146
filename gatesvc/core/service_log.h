#pragma once

// The service's log: "data.log" in the working folder, one line per event,
// "<date-time> - <text>" with the date-time in the system's text form
// (FormatDateTime), lines ending in CR LF; the file is created when missing
// and only appended to. Texts are Windows-1251 bytes, as the link writes
// them. Without a window the same lines also go to standard error, always
// as UTF-8 whatever the locale, so that start-up failures of a headless
// service are seen where it was started (and reach the journal under
// systemd).
//
// Writing never blocks the caller on the disk or on a stalled standard-error
// pipe: `Write` stamps the time, puts the line in a bounded queue and
// returns; one writer thread appends queued lines to the file, which it keeps
// open. A full queue drops the line and counts it; the writer then notes how
// many were dropped once there is room again. The standard-error copies have
// a bounded queue and a thread of their own, so that a reader who stops
// reading holds up neither the callers nor the file. `Reopen` (on SIGHUP)
// closes the file and opens it anew at the next line, for log rotation.
//
// Repeated lines are folded so that a storm (a connect/close flood on the
// device port writes two lines per connection) cannot fill the disk: lines
// of one kind — the text with every run of digits taken as one (addresses,
// ports, counts) — are written in full up to `fold_after` a minute; further
// ones that minute are counted, and when the minute is over one line tells
// how many: "<the last of them> … repeated N times in the last minute".
//
// Threads: every member may be called from any thread. The destructor writes
// what is still queued (waiting for the file, not for a stalled pipe) and
// joins the writer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "common/mutex.h"
#include "platform/date_time.h"

namespace gate {

inline constexpr char kServiceLogFile[] = "data.log";

struct ServiceLogOptions {
  bool echo_to_stderr = false;
  // Lines waiting for the writer; more are dropped and counted.
  size_t queue_limit = 16384;
  // Where the standard-error copy goes (tests give a pipe they never read).
  int stderr_fd = 2;
  // Lines of one kind written in full per minute; 0: no folding.
  size_t fold_after = 10;
  std::chrono::milliseconds fold_window{std::chrono::minutes(1)};
  // Time of the folding windows (steady); the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> steady_clock{};
};

// The kind of a log line for folding: its text with each run of digits
// replaced by one '#'.
std::string LogLineKind(std::string_view text);

class ServiceLog {
 public:
  ServiceLog(std::filesystem::path file, bool echo_to_stderr);
  ServiceLog(std::filesystem::path file, ServiceLogOptions options);
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Queues "<now> - <text>". False when the queue was full and the line
  // was dropped.
  bool Write(std::string_view cp1251_text) EXCLUDES(mu_);
  // The same for a system text written in UTF-8 in our sources.
  bool WriteUtf8(std::string_view utf8_text);

  // A sink for components that log through the service (the link).
  std::function<void(std::string_view cp1251_text)> Sink();

  // The file is closed and opened anew before the next line (rotation).
  void Reopen();
  // Waits until every line queued before the call has been written to the
  // file (or failed to be); the standard-error copy may still be pending.
  // Folded lines whose minute is over are told first.
  void Flush() EXCLUDES(mu_);

  const std::filesystem::path& file() const { return file_; }
  // Lines dropped because the queue was full, and file writes that failed.
  uint64_t dropped() const { return dropped_total_.load(std::memory_order_relaxed); }
  uint64_t write_failures() const { return write_failures_.load(std::memory_order_relaxed); }
  // Lines folded (counted instead of written) so far.
  uint64_t folded() const { return folded_total_.load(std::memory_order_relaxed); }

  // Tests fix the time written before each line.
  void SetClockForTest(std::function<DateTime()> clock) EXCLUDES(mu_);

 private:
  struct Fold {
    std::chrono::steady_clock::time_point window_start{};
    size_t written = 0;
    uint64_t repeated = 0;
    std::string last{};  // the last folded text
  };
  using SteadyTime = std::chrono::steady_clock::time_point;

  SteadyTime SteadyNow() const;
  // Queues one stamped line; false when the queue is full.
  bool QueueLine(std::string_view text) REQUIRES(mu_);
  // Queues the summaries of kinds whose minute is over and forgets quiet
  // kinds.
  // With `all`, every kind's repeats are told (the log is closing).
  void TellFolded(SteadyTime now, bool all = false) REQUIRES(mu_);
  void Run() EXCLUDES(mu_);
  void WriteFile(const std::string& line);
  void Echo(std::string utf8) EXCLUDES(echo_mu_);
  void RunEcho() EXCLUDES(echo_mu_);
  // False when the reader has not taken the bytes and the log is stopping.
  bool WriteEcho(std::string_view utf8);

  const std::filesystem::path file_;
  const ServiceLogOptions options_;

  Mutex mu_;
  std::condition_variable cv_;
  std::condition_variable flushed_cv_;
  std::deque<std::string> queue_ GUARDED_BY(mu_);  // whole file lines
  uint64_t queued_ GUARDED_BY(mu_) = 0;            // lines ever queued
  uint64_t written_ GUARDED_BY(mu_) = 0;           // lines the writer has handled
  uint64_t dropped_since_note_ GUARDED_BY(mu_) = 0;
  bool stop_ GUARDED_BY(mu_) = false;
  std::function<DateTime()> clock_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Fold> folds_ GUARDED_BY(mu_);
  uint64_t folds_pending_ GUARDED_BY(mu_) = 0;  // kinds with repeats untold

  // Writer thread only.
  int fd_ = -1;
  std::atomic<bool> reopen_{false};

  Mutex echo_mu_;
  std::condition_variable echo_cv_;
  std::deque<std::string> echo_queue_ GUARDED_BY(echo_mu_);
  std::atomic<bool> echo_stop_{false};

  std::atomic<uint64_t> dropped_total_{0};
  std::atomic<uint64_t> write_failures_{0};
  std::atomic<uint64_t> folded_total_{0};
  std::thread writer_;
  std::thread echo_writer_;
};

}  // namespace gate
