#pragma once

// A link (`cl`) wired to an in-process station simulator, with waits short
// enough for tests; the defaults of the station's own waits are kept where a
// test depends on them.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "gatesvc/link/link_thread.h"
#include "tools/stationsim/station_server.h"

namespace gate {

using std::chrono::milliseconds;

inline LinkTimings FastTimings() {
  LinkTimings t;
  t.step = milliseconds(2);
  t.connect_timeout = milliseconds(500);
  t.attempt_spacing = milliseconds(30);
  t.login_wait = milliseconds(1000);
  t.poll_interval = milliseconds(40);
  t.receive_wait = milliseconds(1000);
  t.change_poll_delay = milliseconds(10);
  return t;
}

// A fresh folder under the system's temporary directory, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("gate_link_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline bool WaitFor(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// The link's side of a test: settings that point at the simulator, the
// indicator's redraws, and the day-file entry that the polls carry.
class LinkProbe {
 public:
  LinkSettings settings;
  std::optional<PollEntry> entry;

  LinkHooks Hooks() {
    LinkHooks h;
    h.read_settings = [this] {
      MutexLock lock(&mu_);
      ++settings_reads_;
      return settings;
    };
    h.reload_day_files = [this] {
      MutexLock lock(&mu_);
      ++reloads_;
      if (reload_failures > 0) {
        --reload_failures;
        throw std::bad_alloc();
      }
    };
    h.poll_entry = [this] {
      MutexLock lock(&mu_);
      if (poll_failures > 0) {
        --poll_failures;
        throw std::bad_alloc();
      }
      return entry;
    };
    h.redraw_indicator = [this](LinkIndicator i) {
      MutexLock lock(&mu_);
      redraws_.push_back(i);
    };
    return h;
  }
  // The next n reloads (or poll entries) fail as an allocation would.
  void FailReloads(int n) {
    MutexLock lock(&mu_);
    reload_failures = n;
  }
  void FailPolls(int n) {
    MutexLock lock(&mu_);
    poll_failures = n;
  }
  void SetEntry(std::optional<PollEntry> e) {
    MutexLock lock(&mu_);
    entry = std::move(e);
  }
  std::vector<LinkIndicator> redraws() {
    MutexLock lock(&mu_);
    return redraws_;
  }
  int reloads() {
    MutexLock lock(&mu_);
    return reloads_;
  }
  int settings_reads() {
    MutexLock lock(&mu_);
    return settings_reads_;
  }

 private:
  Mutex mu_;
  std::vector<LinkIndicator> redraws_;
  int reloads_ = 0;
  int reload_failures = 0;
  int poll_failures = 0;
  int settings_reads_ = 0;
};

}  // namespace gate
