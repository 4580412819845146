#include "gatesvc/core/service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
                                     .stderr_fd = pipe.fds[1]});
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
    ServiceLog log(fifo, ServiceLogOptions{.queue_limit = 2});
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
  EXPECT_NE(contents.find(std::to_string(dropped) + " log lines were dropped"), std::string::npos)
      << contents;
  EXPECT_NE(contents.find(" - after\r\n"), std::string::npos) << contents;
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
