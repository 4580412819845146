#include "gatesvc/core/systemd_notify.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support/notify_socket.h"
#include "tests/test_support/test_support.h"

namespace gate {
namespace {

using namespace std::chrono_literals;

// Stands in for systemd: its socket in NOTIFY_SOCKET and a watchdog period
// of 90 ms in WATCHDOG_USEC while the test runs.
class SystemdNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(socket_.bound()) << socket_.path();
    setenv("NOTIFY_SOCKET", socket_.path().c_str(), 1);
    setenv("WATCHDOG_USEC", "90000", 1);
    unsetenv("WATCHDOG_PID");
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }

  // The check's answer, and a count of its calls that the test can wait on.
  std::string Check() {
    std::lock_guard<std::mutex> lock(mu_);
    ++checks_;
    cv_.notify_all();
    return reason_;
  }
  void SetReason(std::string reason) {
    std::lock_guard<std::mutex> lock(mu_);
    reason_ = std::move(reason);
  }
  // Waits for `n` more calls of the check.
  void WaitChecks(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    const int target = checks_ + n;
    ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return checks_ >= target; }));
  }
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(mu_);
    return logged_;
  }
  // Empties the socket of what has come so far.
  std::vector<std::string> Drain() {
    std::vector<std::string> messages;
    while (auto m = socket_.Receive(0ms)) messages.push_back(*m);
    return messages;
  }

  testing::TempFolder folder_;
  testing::NotifySocket socket_{folder_.path() / "notify"};
  std::mutex mu_;
  std::condition_variable cv_;
  int checks_ = 0;
  std::string reason_;
  std::vector<std::string> logged_;
};

TEST_F(SystemdNotifyTest, FeedsTheWatchdogOnlyWhileTheCheckPasses) {
  SystemdNotifier notifier([this](std::chrono::milliseconds limit) {
                             EXPECT_EQ(limit, 30ms);
                             return Check();
                           },
                           [this](std::string_view text) {
                             std::lock_guard<std::mutex> lock(mu_);
                             logged_.emplace_back(text);
                           });
  EXPECT_EQ(notifier.watchdog_period(), 90ms);
  notifier.Ready();
  EXPECT_EQ(socket_.Receive(5s), std::optional<std::string>("READY=1"));
  EXPECT_EQ(socket_.Receive(5s), std::optional<std::string>("WATCHDOG=1"));

  // A core that does not answer: no WATCHDOG=1 however often it is checked,
  // and one log line for the whole spell.
  SetReason("the table lock was not released within 30 ms");
  WaitChecks(1);  // the check that may have raced with SetReason
  Drain();
  WaitChecks(3);
  EXPECT_EQ(Drain(), std::vector<std::string>{});
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0], "watchdog: the table lock was not released within 30 ms");

  SetReason("");
  EXPECT_EQ(socket_.Receive(5s), std::optional<std::string>("WATCHDOG=1"));
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_EQ(logged()[1], "watchdog: the service core answers again");

  notifier.Stopping();
  const std::vector<std::string> last = Drain();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), "STOPPING=1");
}

TEST_F(SystemdNotifyTest, NoWatchdogThreadWithoutAPeriod) {
  unsetenv("WATCHDOG_USEC");
  std::atomic<int> checks{0};
  SystemdNotifier notifier([&](std::chrono::milliseconds) {
                             ++checks;
                             return std::string();
                           },
                           nullptr);
  EXPECT_EQ(notifier.watchdog_period(), 0us);
  notifier.Ready();
  EXPECT_EQ(socket_.Receive(5s), std::optional<std::string>("READY=1"));
  notifier.Stopping();
  EXPECT_EQ(checks.load(), 0);
}

}  // namespace
}  // namespace gate
