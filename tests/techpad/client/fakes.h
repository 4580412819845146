/*
 * Test doubles for the technician program's outside world, handed to the code under test in place
 * of the real password store, HTTP client and tick clock. FakeHttpClient can be driven by the
 * network thread while a test reads its records, so its records and responder sit behind one
 * mutex. FakeTickClock keeps its count in an atomic for the same reason: the test moves time and
 * the thread reads it.
 */
#pragma once

// Doubles of the technician program's outside world: the password store,
// the HTTP client (an endpoint in memory) and the tick clock.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "techpad/client/http_client.h"
#include "techpad/client/password_store.h"
#include "techpad/client/tick_clock.h"

namespace gate {

// Passwords live in the public map, so a test can seed or inspect them directly.
class FakePasswordStore : public PasswordStore {
 public:
  bool Read(const std::string& user, std::string* password) override {
    // Switching `available` off makes every read and write fail, as a store that cannot be opened
    // would.
    if (!available) return false;
    const auto it = passwords.find(user);
    if (it == passwords.end()) return false;
    *password = it->second;
    return true;
  }
  bool Write(const std::string& user, const std::string& password) override {
    if (!available) return false;
    passwords[user] = password;
    return true;
  }

  bool available = true;
  std::map<std::string, std::string> passwords;
};

// Answers each post through `respond` (the request body in, false for a
// failed exchange); records what was posted.
class FakeHttpClient : public HttpClient {
 public:
  using Responder = std::function<bool(const std::string& body, std::string* reply)>;

  bool Post(const std::string& address, const std::string& port, const std::string& body,
            std::string* reply) override {
    // The responder is copied under the lock and called outside it, so a responder may call
    // SetResponder, posts() or urls() without deadlocking on the non-recursive mutex.
    Responder respond;
    {
      std::lock_guard<std::mutex> lock(mu_);
      posts_.push_back(body);
      urls_.push_back("http://" + address + ":" + port);
      respond = respond_;
    }
    // The reply is cleared before and after a failed exchange, so a caller never sees leftovers; a
    // missing responder also counts as a failure.
    reply->clear();
    if (!respond || !respond(body, reply)) {
      reply->clear();
      return false;
    }
    return true;
  }
  void Shutdown() override {}

  void SetResponder(Responder r) {
    std::lock_guard<std::mutex> lock(mu_);
    respond_ = std::move(r);
  }
  std::vector<std::string> posts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return posts_;
  }
  std::vector<std::string> urls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return urls_;
  }

 private:
  mutable std::mutex mu_;
  Responder respond_;
  std::vector<std::string> posts_;
  std::vector<std::string> urls_;
};

class FakeTickClock : public TickClock {
 public:
  explicit FakeTickClock(uint32_t start) : now_(start) {}
  uint32_t TickCount() override { return now_.load(); }
  // The count is a uint32_t, so advancing past its maximum wraps modulo 2^32 as a real tick
  // counter would.
  void Advance(uint32_t ms) { now_.fetch_add(ms); }
  void Set(uint32_t ms) { now_.store(ms); }

 private:
  std::atomic<uint32_t> now_;
};

}  // namespace gate
