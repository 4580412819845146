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
// Threads: every member may be called from any thread. The destructor writes
// what is still queued (waiting for the file, not for a stalled pipe) and
// joins the writer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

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
};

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
  void Flush() EXCLUDES(mu_);

  const std::filesystem::path& file() const { return file_; }
  // Lines dropped because the queue was full, and file writes that failed.
  uint64_t dropped() const { return dropped_total_.load(std::memory_order_relaxed); }
  uint64_t write_failures() const { return write_failures_.load(std::memory_order_relaxed); }

  // Tests fix the time written before each line.
  void SetClockForTest(std::function<DateTime()> clock) EXCLUDES(mu_);

 private:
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

  // Writer thread only.
  int fd_ = -1;
  std::atomic<bool> reopen_{false};

  Mutex echo_mu_;
  std::condition_variable echo_cv_;
  std::deque<std::string> echo_queue_ GUARDED_BY(echo_mu_);
  std::atomic<bool> echo_stop_{false};

  std::atomic<uint64_t> dropped_total_{0};
  std::atomic<uint64_t> write_failures_{0};
  std::thread writer_;
  std::thread echo_writer_;
};

}  // namespace gate
