// The annotated locks: compiled with clang's -Wthread-safety, these uses
// must pass the analysis; run, the table lock must be re-entrant and the
// queue lock must hand waiters over through its condition variable.
#include "common/mutex.h"

#include <condition_variable>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

class Counter {
 public:
  void Add() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    ++value_;
    cv_.notify_all();
  }
  void WaitFor(int target) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    lock.Wait(cv_, [&]() REQUIRES(mu_) { return value_ >= target; });
  }
  int value() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return value_;
  }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  int value_ GUARDED_BY(mu_) = 0;
};

TEST(MutexTest, WaitersSeeEveryUpdate) {
  Counter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < 1000; ++i) counter.Add();
    });
  }
  counter.WaitFor(4000);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter.value(), 4000);
}

class Tables {
 public:
  // Creating a table while already holding the lock takes it again.
  int CreateAndCount() EXCLUDES(lock_) {
    RecursiveMutexLock hold(&lock_);
    Create();
    return count_;
  }
  void Create() {
    RecursiveMutexLock hold(&lock_);
    ++count_;
  }

 private:
  RecursiveMutex lock_;
  int count_ GUARDED_BY(lock_) = 0;
};

TEST(MutexTest, TableLockIsReentrant) {
  Tables tables;
  EXPECT_EQ(tables.CreateAndCount(), 1);
  std::thread other([&tables] { tables.Create(); });
  other.join();
  EXPECT_EQ(tables.CreateAndCount(), 3);
}

TEST(MutexTest, WaitForTimesOut) {
  Mutex mu;
  std::condition_variable cv;
  MutexLock lock(&mu);
  EXPECT_FALSE(lock.WaitFor(cv, std::chrono::milliseconds(1), [] { return false; }));
}

}  // namespace
}  // namespace gate
