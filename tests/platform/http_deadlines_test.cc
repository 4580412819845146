#include "platform/http_deadlines.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

using namespace std::chrono_literals;
using Clock = HttpDeadlines::Clock;

// A connection's entry that notes when it expired.
class Connection final : public HttpDeadlines::Entry {
 public:
  Connection(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  ~Connection() = default;

  std::function<void()> on_expired;

 private:
  void Expired() override {
    log_->push_back(name_);
    if (on_expired) on_expired();
  }
  std::string name_;
  std::vector<std::string>* log_;
};

const Clock::time_point kStart = Clock::time_point() + 1000s;

TEST(HttpDeadlinesTest, EachDeadlineFiresWhenDueAndNotBefore) {
  // (time-out, armed at) for a, b, c, d; the queue is expired at each step.
  struct Step {
    Clock::duration at;
    std::vector<std::string> expired;
  };
  std::vector<std::string> log;
  HttpDeadlines q;
  Connection a("a", &log), b("b", &log), c("c", &log), d("d", &log);
  q.Arm(&a, kStart, 30s);        // idle: 30 s
  q.Arm(&b, kStart + 1s, 5s);    // head: 6 s
  q.Arm(&c, kStart + 2s, 5s);    // head: 7 s
  q.Arm(&d, kStart + 3s, 30s);   // idle: 33 s
  const std::vector<Step> steps = {
      {5999ms, {}},
      {6s, {"b"}},
      {6500ms, {}},
      {8s, {"c"}},
      {29999ms, {}},
      {40s, {"a", "d"}},
  };
  for (const Step& step : steps) {
    log.clear();
    q.Expire(kStart + step.at);
    EXPECT_EQ(log, step.expired) << "at " << std::chrono::duration<double>(step.at).count() << " s";
  }
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(a.armed());
}

TEST(HttpDeadlinesTest, RearmingAndDisarmingMoveTheDeadline) {
  std::vector<std::string> log;
  HttpDeadlines q;
  Connection a("a", &log), b("b", &log);
  q.Arm(&a, kStart, 5s);
  q.Arm(&b, kStart, 5s);
  // a's request went on: its next step has a deadline of its own.
  q.Arm(&a, kStart + 4s, 30s);
  q.Disarm(&b);
  q.Disarm(&b);  // twice is harmless
  q.Expire(kStart + 10s);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(q.armed(), 1u);
  q.Expire(kStart + 34s);
  EXPECT_EQ(log, std::vector<std::string>{"a"});
}

TEST(HttpDeadlinesTest, AnEntryGoneBeforeItsDeadlineIsForgotten) {
  std::vector<std::string> log;
  HttpDeadlines q;
  {
    Connection gone("gone", &log);
    q.Arm(&gone, kStart, 1s);
  }
  EXPECT_TRUE(q.empty());
  q.Expire(kStart + 2s);
  EXPECT_TRUE(log.empty());
}

TEST(HttpDeadlinesTest, ExpiredMayDisarmAnotherDueEntry) {
  std::vector<std::string> log;
  HttpDeadlines q;
  Connection a("a", &log), b("b", &log);
  q.Arm(&a, kStart, 1s);
  q.Arm(&b, kStart, 1s);
  a.on_expired = [&] { q.Disarm(&b); };
  q.Expire(kStart + 1s);
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  EXPECT_TRUE(q.empty());
}

TEST(HttpDeadlinesTest, TheWakeIsNoLaterThanTheEarliestDeadlineNorTheShortestTimeOut) {
  std::vector<std::string> log;
  HttpDeadlines q;
  EXPECT_FALSE(q.NextWake(kStart).has_value());
  Connection a("a", &log), b("b", &log);
  q.Arm(&a, kStart, 30s);
  EXPECT_EQ(q.NextWake(kStart), kStart + 30s);
  q.Arm(&b, kStart + 1s, 5s);
  EXPECT_EQ(q.NextWake(kStart + 1s), kStart + 6s);
  // b done: a's deadline is far, but a head deadline armed after the wake
  // must not fall before it.
  q.Disarm(&b);
  EXPECT_EQ(q.NextWake(kStart + 2s), kStart + 7s);
  q.Disarm(&a);
  EXPECT_FALSE(q.NextWake(kStart + 2s).has_value());
}

}  // namespace
}  // namespace gate
