#pragma once

// `server_ex`: the JSON command and file server (port 8300) for the station's
// programs and the personal-cabinet service.
//
// Every message travels in a scrambled frame (command_frame.h) whose text is
// a flat JSON text; its "$c$" names the command. The server stores uploaded
// files ("putfile") and serves downloads ("getfile") in its file folder,
// passes "udu" texts to the core through the mailbox `OchPutGet` and sends
// back the core's answer (`{"result":"error timeout"}` after 10 s without
// one, or at once when the mailbox is full), and keeps a registry of up to
// 200 registered client programs ("reg") that stay known as long as they
// send a request with their "tid" at least every 10 s.
//
// Threads: one or two I/O threads (Boost.Asio) own the connections, each
// connection one of them; registrations expire on a timer of the first.
// The core is woken once per batch of requests that an I/O thread has read
// in one go, and the core's answers go back to an I/O thread in batches too
// (`ServerExLane`), so that neither thread pays a wake-up per request.
// `Start` and `Stop` are called from the owner's thread, never from a
// callback. The core calls the mailbox (`mailbox()`) from its own thread; the
// mailbox lives as long as the server. The report callback may run on any
// I/O thread and on the thread calling Start or Stop; calls never overlap.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/mutex.h"
#include "gatesvc/commands/client_registry.h"
#include "gatesvc/commands/command_frame.h"
#include "gatesvc/commands/file_folder.h"
#include "gatesvc/commands/och_put_get.h"
#include "platform/date_time.h"

namespace gate {

class ServerExConnection;

// What one I/O thread shares with its connections and with the core.
struct ServerExLane {
  using Executor = boost::asio::io_context::executor_type;

  // Touched by the I/O thread only: a wake-up of the core is queued behind
  // the handlers that are ready now.
  bool core_wake_queued = false;

  Mutex mu;
  // Connections whose answer the core has stored, to be told on the I/O
  // thread; a drain is queued when the first one arrives.
  std::vector<std::weak_ptr<ServerExConnection>> answered GUARDED_BY(mu);
  // The I/O thread's executor while it runs; nothing is posted after Stop.
  std::optional<Executor> executor GUARDED_BY(mu);
};

struct ServerExOptions {
  uint16_t port = 8300;
  // Listen on a free port the system picks (tests, benchmarks); `port()`
  // tells which.
  bool any_free_port = false;
  // Files are stored and served here; empty means the current directory.
  std::filesystem::path file_folder;
  // Compared with the "pud" key of file commands.
  std::string file_password;
  size_t mailbox_capacity = 5000;
  size_t registry_capacity = 200;
  // How long a "udu" request waits for the core's answer.
  std::chrono::milliseconds answer_wait{10000};
  // How often registrations are checked for expiry.
  std::chrono::milliseconds expiry_period{1000};
  // A new connection over this number is closed at once.
  size_t max_connections = 1000;
  // A connection on which nothing moves for this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
  size_t max_text = kMaxFrameText;
  size_t max_chunk = kMaxFileChunk;
  int io_threads = 1;
  // The registry's time (a steady clock); tests move it by hand.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The date of the dated folders of uploads; the local date when not set.
  std::function<DateTime()> today;
};

class server_ex {
 public:
  // Diagnostic texts in Windows-1251 (file names as the clients sent them).
  using ReportFunction = std::function<void(const std::string& text)>;

  // `request_posted` runs after every request put into the mailbox (the
  // core's wake-up); it must be quick.
  explicit server_ex(ServerExOptions options, ReportFunction report = {},
                     std::function<void()> request_posted = {});
  ~server_ex();  // Stop()
  server_ex(const server_ex&) = delete;
  server_ex& operator=(const server_ex&) = delete;

  // Opens the listening socket (address reuse) and starts the I/O threads.
  // False, with the reason in `*error` (also reported), when the port cannot
  // be listened on. Call once.
  bool Start(std::string* error = nullptr);
  // Closes the listening socket and every connection (uploads in progress
  // are abandoned) and joins the threads. Idempotent.
  void Stop();

  uint16_t port() const { return bound_port_.load(); }
  OchPutGet* mailbox() { return &mailbox_; }
  const ClientRegistry& registry() const { return registry_; }

  // Headers ignored so far (wrong marker, flag or zero length).
  uint64_t ignored_frames() const { return ignored_frames_.load(); }
  // "udu" requests whose answer wait expired (answered with the time-out).
  uint64_t answer_timeouts() const { return answer_timeouts_.load(std::memory_order_relaxed); }
  size_t ConnectionCountForTest() const EXCLUDES(connections_mu_);
  static size_t LiveConnectionsForTest();

 private:
  friend class ServerExConnection;
  struct Io;

  std::chrono::steady_clock::time_point Now() const;
  DateTime Today() const;
  void ExpireRegistrations();
  // A connection has put a request into the mailbox (its I/O thread).
  void RequestPosted(ServerExLane* lane, const ServerExLane::Executor& executor);
  // The core has stored the answer of `connection`'s request (core thread).
  void Answered(ServerExLane* lane, std::weak_ptr<ServerExConnection> connection)
      EXCLUDES(lane->mu);
  void DrainAnswered(ServerExLane* lane) EXCLUDES(lane->mu);
  void Forget(ServerExConnection* connection) EXCLUDES(connections_mu_);
  void Report(const std::string& text) EXCLUDES(report_mu_);

  const ServerExOptions options_;
  const ReportFunction report_;
  const std::function<void()> request_posted_;
  const FileFolder file_folder_;
  // One per I/O thread (at most two); they outlive the threads, so that a
  // late answer of the core finds its lane closed rather than gone.
  ServerExLane lanes_[2];
  OchPutGet mailbox_;
  ClientRegistry registry_;
  std::atomic<uint64_t> ignored_frames_{0};
  std::atomic<uint64_t> answer_timeouts_{0};

  Mutex report_mu_;
  Mutex io_mu_;
  std::unique_ptr<Io> io_ GUARDED_BY(io_mu_);
  bool started_ GUARDED_BY(io_mu_) = false;
  std::atomic<uint16_t> bound_port_{0};

  mutable Mutex connections_mu_;
  std::unordered_map<ServerExConnection*, std::shared_ptr<ServerExConnection>> connections_
      GUARDED_BY(connections_mu_);
};

}  // namespace gate
