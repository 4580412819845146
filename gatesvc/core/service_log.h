#pragma once

// The service's log: "data.log" in the working folder, one line per event,
// "<date-time> - <text>" with the date-time in the system's text form
// (FormatDateTime); the file is created when missing and only appended to.
// Texts are Windows-1251 bytes, as the link writes them. Without a window
// the same lines also go to standard error (as UTF-8), so that start-up
// failures of a headless service are seen where it was started.
// Thread-safe: each line goes out in one append, so lines of several
// threads (and of another writer of the same file) do not interleave.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "platform/date_time.h"

namespace gate {

inline constexpr char kServiceLogFile[] = "data.log";

class ServiceLog {
 public:
  ServiceLog(std::filesystem::path file, bool echo_to_stderr);
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Appends "<now> - <text>". False when the file cannot be written (the
  // standard-error copy still goes out).
  bool Write(std::string_view cp1251_text) EXCLUDES(mu_);
  // The same for a system text written in UTF-8 in our sources.
  bool WriteUtf8(std::string_view utf8_text);

  // A sink for components that log through the service (the link).
  std::function<void(std::string_view cp1251_text)> Sink();

  const std::filesystem::path& file() const { return file_; }

  // Tests fix the time written before each line.
  void SetClockForTest(std::function<DateTime()> clock) EXCLUDES(mu_);

 private:
  const std::filesystem::path file_;
  const bool echo_to_stderr_;
  Mutex mu_;
  std::function<DateTime()> clock_ GUARDED_BY(mu_);
};

}  // namespace gate
