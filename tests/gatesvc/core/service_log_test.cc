#include "gatesvc/core/service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "tests/test_support/test_support.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

DateTime FixedTime() { return EncodeDateTime({2008, 3, 15, 10, 20, 30, 0}); }

std::string Line(const std::string& text) { return FormatDateTime(FixedTime()) + " - " + text + "\r\n"; }

// A pipe whose read end the test controls.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::string ReadAvailable() {
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(ServiceLogTest, LinesReachTheFileInOrderWithTheTimeAndCrLf) {
  TempFolder folder;
  ServiceLog log(folder.path() / kServiceLogFile, false);
  log.SetClockForTest(FixedTime);
  EXPECT_TRUE(log.Write("one"));
  EXPECT_TRUE(log.WriteUtf8("два"));
  log.Flush();
  EXPECT_EQ(folder.Read(kServiceLogFile), Line("one") + Line(Ansi("два")));
}

// The standard-error copy is UTF-8 whatever the locale; the file keeps the
// station's Windows-1251 bytes.
TEST(ServiceLogTest, StandardErrorGetsUtf8AndTheFileWindows1251) {
  TempFolder folder;
  Pipe pipe;
  std::string echoed;
  {
    ServiceLog log(folder.path() / kServiceLogFile,
                   ServiceLogOptions{.echo_to_stderr = true, .stderr_fd = pipe.fds[1]});
    log.SetClockForTest(FixedTime);
    log.Write(Ansi("Ошибка чтения 0"));
  }  // the destructor writes what is queued
  echoed = pipe.ReadAvailable();
  EXPECT_EQ(echoed, FormatDateTime(FixedTime()) + " - Ошибка чтения 0\n");
  EXPECT_EQ(folder.Read(kServiceLogFile), Line(Ansi("Ошибка чтения 0")));
}

// A reader who never reads standard error (a full pipe) must hold up neither
// the callers nor the file: the copies for the pipe are dropped, the file
// gets every line, and the log still ends.
TEST(ServiceLogTest, AStalledStandardErrorHoldsUpNeitherCallersNorTheFile) {
  TempFolder folder;
  Pipe pipe;
  ::fcntl(pipe.fds[1], F_SETPIPE_SZ, 4096);
  auto done = std::async(std::launch::async, [&] {
    ServiceLog log(folder.path() / kServiceLogFile,
                   ServiceLogOptions{.echo_to_stderr = true, .queue_limit = 100000,
                                     .stderr_fd = pipe.fds[1], .fold_after = 0});
    const std::string text(200, 'x');
    for (int i = 0; i < 5000; ++i) log.Write(text);
    log.Flush();
    const std::string written = folder.Read(kServiceLogFile);
    return std::count(written.begin(), written.end(), '\n');
  });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the log waited for the pipe";
  EXPECT_EQ(done.get(), 5000);
}

// A writer that cannot keep up (here: the file is a FIFO nobody has opened,
// so the writer waits in open) makes Write drop lines rather than wait; the
// count of dropped lines is written once the file can be written again.
TEST(ServiceLogTest, AFullQueueDropsLinesAndSaysHowMany) {
  TempFolder folder;
  const auto fifo = folder.path() / kServiceLogFile;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string contents;
  uint64_t dropped = 0;
  {
    ServiceLog log(fifo, ServiceLogOptions{.queue_limit = 2, .fold_after = 0});
    int refused = 0;
    for (int i = 0; i < 20; ++i) refused += log.Write("line " + std::to_string(i)) ? 0 : 1;
    EXPECT_GT(refused, 0);
    dropped = log.dropped();
    EXPECT_EQ(dropped, static_cast<uint64_t>(refused));
    // The reader comes: the writer gets its file and writes what it has.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    log.Flush();
    log.Write("after");
    log.Flush();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) contents.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  // The drops are told with the batches that follow them: together, all of
  // them.
  uint64_t told = 0;
  const std::string note = " log lines were dropped";
  for (size_t at = contents.find(note); at != std::string::npos; at = contents.find(note, at + 1)) {
    size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(contents[digits - 1]))) --digits;
    told += std::stoull(contents.substr(digits, at - digits));
  }
  EXPECT_EQ(told, dropped) << contents;
  EXPECT_NE(contents.find(" - after\r\n"), std::string::npos) << contents;
}

TEST(LogLineKindTest, RunsOfDigitsAreOne) {
  const struct {
    const char* text;
    const char* kind;
  } cases[] = {
      {"client 127.0.0.1:54321: connected", "client #.#.#.#:#: connected"},
      {"table object loaded: 12 records", "table object loaded: # records"},
      {"no digits", "no digits"},
      {"", ""},
      {"7", "#"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogLineKind(c.text), c.kind) << c.text;
}

// A connect/close storm: the first lines of its kind in full, the rest
// counted and told once the minute is over; other kinds are not held up.
TEST(ServiceLogTest, RepeatedLinesOfAKindAreFoldedPerMinute) {
  TempFolder folder;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  ServiceLog log(folder.path() / kServiceLogFile,
                 ServiceLogOptions{.fold_after = 2, .steady_clock = [&] { return now; }});
  log.SetClockForTest(FixedTime);
  for (int i = 0; i < 50; ++i) {
    log.Write("client 127.0.0.1:" + std::to_string(40000 + i) + ": connected");
    if (i == 10) log.Write("table object loaded: 12 records");
  }
  log.Flush();
  EXPECT_EQ(folder.Read(kServiceLogFile),
            Line("client 127.0.0.1:40000: connected") + Line("client 127.0.0.1:40001: connected") +
                Line("table object loaded: 12 records"));
  EXPECT_EQ(log.folded(), 48u);

  now += std::chrono::seconds(30);
  log.Flush();  // the minute is not over
  EXPECT_EQ(folder.Read(kServiceLogFile).find("repeated"), std::string::npos);
  now += std::chrono::seconds(30);
  log.Flush();
  const std::string summary =
      "client 127.0.0.1:40049: connected" + Utf8ToCp1251(" … repeated 48 times in the last minute");
  EXPECT_NE(folder.Read(kServiceLogFile).find(Line(summary)), std::string::npos);
  // A new minute writes the kind in full again.
  log.Write("client 127.0.0.1:50000: connected");
  log.Flush();
  EXPECT_NE(folder.Read(kServiceLogFile).find(Line("client 127.0.0.1:50000: connected")),
            std::string::npos);
}

TEST(ServiceLogTest, RepeatsUntoldWhenTheLogClosesAreTold) {
  TempFolder folder;
  {
    ServiceLog log(folder.path() / kServiceLogFile, ServiceLogOptions{.fold_after = 1});
    for (int i = 0; i < 5; ++i) log.Write("accept failed " + std::to_string(i));
  }
  EXPECT_NE(folder.Read(kServiceLogFile).find("accept failed 4" + Utf8ToCp1251(" … repeated 4 times")),
            std::string::npos);
}

// Log rotation: the file is moved away and the service told to reopen; the
// next lines go to a new file of the same name.
TEST(ServiceLogTest, ReopenStartsANewFileAfterRotation) {
  TempFolder folder;
  ServiceLog log(folder.path() / kServiceLogFile, false);
  log.SetClockForTest(FixedTime);
  log.Write("before");
  log.Flush();
  std::filesystem::rename(folder.path() / kServiceLogFile, folder.path() / "data.log.1");
  log.Reopen();
  log.Write("after");
  log.Flush();
  EXPECT_EQ(folder.Read("data.log.1"), Line("before"));
  EXPECT_EQ(folder.Read(kServiceLogFile), Line("after"));
}

}  // namespace
}  // namespace gate
