#include "gatesvc/core/service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/cp1251.h"

namespace gate {

namespace {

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

}  // namespace

ServiceLog::ServiceLog(std::filesystem::path file, bool echo_to_stderr)
    : file_(std::move(file)), echo_to_stderr_(echo_to_stderr), clock_(&NowLocal) {}

bool ServiceLog::Write(std::string_view cp1251_text) {
  MutexLock lock(&mu_);
  const DateTime now = clock_();
  std::string line = FormatDateTime(now) + " - ";
  line.append(cp1251_text);
  if (echo_to_stderr_) {
    const std::string utf8 = Cp1251ToUtf8(line) + "\n";
    WriteAll(STDERR_FILENO, utf8);
  }
  line += "\r\n";
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, line);
  ::close(fd);
  return ok;
}

bool ServiceLog::WriteUtf8(std::string_view utf8_text) { return Write(Utf8ToCp1251(utf8_text)); }

std::function<void(std::string_view)> ServiceLog::Sink() {
  return [this](std::string_view text) { Write(text); };
}

void ServiceLog::SetClockForTest(std::function<DateTime()> clock) {
  MutexLock lock(&mu_);
  clock_ = std::move(clock);
}

}  // namespace gate
