/*
 * Runs the command server's network side: one or two `io_context` threads, a listener that hands
 * new sockets to them in turn, and a timer that expires registrations. `Start` builds the `Io`
 * state, opens the listener and gives each lane its executor. It then starts the threads and posts
 * the first accept and the first expiry onto context 0. Each accepted socket becomes a
 * `ServerExConnection` kept in `connections_` until `Forget` or `Stop` removes it. The core's
 * answers come back through each lane's `answered` list, drained in batches on that lane's thread.
 * `Stop` takes `Io`, closes the lanes, joins the threads, then closes the listener and the
 * connections from the calling thread.
 */
#include "gatesvc/commands/server_ex.h"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gatesvc/commands/server_ex_connection.h"

namespace gate {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Pause before accepting again when the process is out of descriptors or
// memory, so the failure is not retried in a busy loop.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// These are errors for which an immediate new accept would most likely fail the same way. ENFILE,
// the system-wide file table being full, is compared by its raw value.
bool IsResourceShortage(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

// The I/O threads, their contexts, the listening socket and the expiry
// timer. It is destroyed only after its threads have been joined, which also
// destroys every handler still queued.
struct server_ex::Io {
  using Executor = asio::io_context::executor_type;
  using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, Executor>;
  using Timer = ServerExConnection::Timer;

  // Each context has a concurrency hint of 1 because it runs on one thread. The work guards keep
  // `run()` from returning while no handler is queued. The acceptor, the accept-retry timer and
  // the expiry timer all live on context 0.
  Io(server_ex* owner, int thread_count) : server(owner) {
    for (int i = 0; i < thread_count; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.push_back(asio::make_work_guard(*contexts.back()));
    }
    accept_retry.emplace(contexts[0]->get_executor());
    expiry.emplace(contexts[0]->get_executor());
  }

  void StartAccept();
  void OnAccepted(const error_code& ec, ServerExConnection::Socket socket, size_t lane);
  void ArmExpiry();
  void Run(asio::io_context* context);

  server_ex* const server;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<Executor>> guards;
  std::vector<std::thread> threads;
  std::optional<Acceptor> acceptor;
  std::optional<Timer> accept_retry;
  std::optional<Timer> expiry;
  // The lane for the next accepted socket. It is only touched by handlers on context 0, so it
  // needs no lock.
  size_t next_context = 0;
};

void server_ex::Io::Run(asio::io_context* context) {
  // Named so that its processor time can be told apart (top -H, perf).
  pthread_setname_np(pthread_self(), "server_ex io");
  // The handlers report failures instead of throwing; an exception that
  // still gets here (out of memory) is reported and the loop goes on.
  for (;;) {
    try {
      context->run();
      return;
    } catch (const std::exception& e) {
      server->Report(std::string("command server: ") + e.what());
    }
  }
}

void server_ex::Io::StartAccept() {
  // Lanes are given in turn (0, 1, 0, 1 with two contexts). The socket is created on `target`, so
  // its handlers run on that lane's thread.
  const size_t lane = next_context;
  asio::io_context& target = *contexts[lane];
  next_context = (next_context + 1) % contexts.size();
  acceptor->async_accept(target, [this, lane](const error_code& ec, ServerExConnection::Socket socket) {
    OnAccepted(ec, std::move(socket), lane);
  });
}

void server_ex::Io::OnAccepted(const error_code& ec, ServerExConnection::Socket socket, size_t lane) {
  // Stop closes the acceptor, which ends the accept chain here with no retry.
  if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
  if (ec) {
    server->Report("command server: accept failed: " + ec.message());
    if (IsResourceShortage(ec)) {
      accept_retry->expires_after(kAcceptRetryPause);
      accept_retry->async_wait([this](const error_code& wait_ec) {
        if (!wait_ec) StartAccept();
      });
    } else {
      StartAccept();
    }
    return;
  }
  error_code endpoint_ec;
  // This can fail when the peer has already reset. Reports then show an empty address and port 0.
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(endpoint_ec);
  std::string address = endpoint_ec ? std::string() : peer.address().to_string();
  const int peer_port = endpoint_ec ? 0 : peer.port();

  size_t count = 0;
  {
    MutexLock lock(&server->connections_mu_);
    count = server->connections_.size();
  }
  // Only this thread inserts, so the count can only fall between this check and the insert below.
  // With max_connections 1000 and 1000 open, the next client is closed and reported.
  if (count >= server->options_.max_connections) {
    server->Report("command server: client " + address + ":" + std::to_string(peer_port) +
                   " refused, " + std::to_string(server->options_.max_connections) +
                   " connections are open");
    error_code ignored;
    socket.close(ignored);
    StartAccept();
    return;
  }
  // The connection is tied to the lane whose context owns its socket.
  auto connection = std::make_shared<ServerExConnection>(server, &server->lanes_[lane], std::move(socket),
                                                         std::move(address), peer_port);
  {
    MutexLock lock(&server->connections_mu_);
    server->connections_.emplace(connection.get(), connection);
  }
  // `Start` must run on the connection's own executor. On lane 0 this runs it at once; on lane 1
  // it is queued to that thread.
  asio::dispatch(connection->executor(), [connection] { connection->Start(); });
  StartAccept();
}

// Re-armed after every check, so registrations are checked once per expiry_period until Stop
// cancels the timer.
void server_ex::Io::ArmExpiry() {
  expiry->expires_after(server->options_.expiry_period);
  expiry->async_wait([this](const error_code& ec) {
    if (ec) return;
    server->ExpireRegistrations();
    ArmExpiry();
  });
}

server_ex::server_ex(ServerExOptions options, ReportFunction report,
                     std::function<void()> request_posted)
    : options_(std::move(options)),
      report_(std::move(report)),
      request_posted_(std::move(request_posted)),
      file_folder_(options_.file_folder),
      mailbox_(options_.mailbox_capacity),
      registry_(options_.registry_capacity) {}

server_ex::~server_ex() { Stop(); }

std::chrono::steady_clock::time_point server_ex::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

DateTime server_ex::Today() const { return options_.today ? options_.today() : NowLocal(); }

void server_ex::ExpireRegistrations() { registry_.Expire(Now()); }

void server_ex::RequestPosted(ServerExLane* lane, const ServerExLane::Executor& executor) {
  // `core_wake_queued` is touched only on the lane's I/O thread, so it needs no lock.
  if (!request_posted_ || lane->core_wake_queued) return;
  lane->core_wake_queued = true;
  // Behind the handlers that are ready now: the requests that arrived
  // together wake the core once.
  asio::post(executor, [this, lane] {
    lane->core_wake_queued = false;
    request_posted_();
  });
}

// This runs on the core thread. Only the entry that makes the list non-empty posts a drain; later
// answers join that batch. Once Stop has cleared the executor, answers are dropped.
void server_ex::Answered(ServerExLane* lane, std::weak_ptr<ServerExConnection> connection) {
  MutexLock lock(&lane->mu);
  if (!lane->executor) return;  // stopped: the connection is gone
  lane->answered.push_back(std::move(connection));
  if (lane->answered.size() == 1) {
    asio::post(*lane->executor, [this, lane] { DrainAnswered(lane); });
  }
}

void server_ex::DrainAnswered(ServerExLane* lane) {
  std::vector<std::weak_ptr<ServerExConnection>> answered;
  {
    MutexLock lock(&lane->mu);
    // Swapped out under the lock, so the core can keep appending while the connections are told.
    answered.swap(lane->answered);
  }
  for (const auto& weak : answered) {
    if (auto connection = weak.lock()) connection->OnAnswered();
  }
  // The vector's memory goes back for the next batch.
  answered.clear();
  MutexLock lock(&lane->mu);
  // The emptied vector is put back only if no new answer arrived. Otherwise the new list stays,
  // and its first entry has already posted the next drain.
  if (lane->answered.empty()) lane->answered.swap(answered);
}

bool server_ex::Start(std::string* error) {
  {
    MutexLock lock(&io_mu_);
    // `started_` is never reset, so a Start after a failed listen or after Stop is refused as
    // well.
    if (started_) {
      if (error != nullptr) *error = "the command server has already been started";
      return false;
    }
    started_ = true;
  }
  // Clamped to 1 or 2 threads, which matches the two entries of `lanes_`.
  auto io = std::make_unique<Io>(this, options_.io_threads >= 2 ? 2 : 1);
  // Port 0 lets the system pick one; `bound_port_` is then read from the bound endpoint.
  const uint16_t port = options_.any_free_port ? 0 : options_.port;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  io->acceptor.emplace(io->contexts[0]->get_executor());
  error_code ec;
  io->acceptor->open(endpoint.protocol(), ec);
  // Address reuse lets a restarted service listen while connections of the
  // previous run linger; a port another program listens on still fails.
  if (!ec) io->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) io->acceptor->bind(endpoint, ec);
  if (!ec) io->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    const std::string message =
        "command server cannot listen on port " + std::to_string(port) + ": " + ec.message();
    Report(message);
    if (error != nullptr) *error = message;
    return false;
  }
  bound_port_.store(io->acceptor->local_endpoint(ec).port());

  // Executors are published before the threads start, so an early `Answered` can already post.
  for (size_t i = 0; i < io->contexts.size(); ++i) {
    MutexLock lock(&lanes_[i].mu);
    lanes_[i].executor = io->contexts[i]->get_executor();
  }
  for (auto& context : io->contexts) {
    asio::io_context* raw = context.get();
    io->threads.emplace_back([io_state = io.get(), raw] { io_state->Run(raw); });
  }
  // Starting both chains on context 0 keeps `next_context` and the timers on a single thread.
  asio::post(*io->contexts[0], [io_state = io.get()] {
    io_state->StartAccept();
    io_state->ArmExpiry();
  });
  MutexLock lock(&io_mu_);
  io_ = std::move(io);
  return true;
}

void server_ex::Stop() {
  std::unique_ptr<Io> io;
  {
    MutexLock lock(&io_mu_);
    // Moving `io_` out makes a second Stop, including the one in the destructor, return at the
    // null check.
    io = std::move(io_);
  }
  if (io == nullptr) return;
  // The core may still store answers; from now on they are not told.
  for (ServerExLane& lane : lanes_) {
    // Under the lane mutex, a concurrent `Answered` sees the empty executor and returns.
    MutexLock lock(&lane.mu);
    lane.executor.reset();
    lane.answered.clear();
  }
  for (auto& guard : io->guards) guard.reset();
  for (auto& context : io->contexts) context->stop();
  // After the joins no handler runs, so the sockets and timers can be touched from this thread.
  for (auto& thread : io->threads) thread.join();

  // No I/O thread runs any more: the sockets are closed from here.
  error_code ignored;
  io->acceptor->close(ignored);
  io->accept_retry->cancel();
  io->expiry->cancel();
  std::unordered_map<ServerExConnection*, std::shared_ptr<ServerExConnection>> connections;
  {
    MutexLock lock(&connections_mu_);
    connections.swap(connections_);
  }
  // `StopByServer` does not call `Forget`; the swap above has already emptied the map.
  for (auto& [raw, connection] : connections) connection->StopByServer();
  connections.clear();
  // Destroying the contexts also releases the connection references held by queued handlers.
  io.reset();
  bound_port_.store(0);
}

void server_ex::Forget(ServerExConnection* connection) {
  std::shared_ptr<ServerExConnection> last;
  MutexLock lock(&connections_mu_);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // Released after the lock: the caller's handler still holds the
  // connection.
  last = std::move(it->second);
  connections_.erase(it);
}

void server_ex::Report(const std::string& text) {
  if (!report_) return;
  // Serialises report calls from both I/O threads and from the thread calling Start or Stop.
  MutexLock lock(&report_mu_);
  report_(text);
}

size_t server_ex::ConnectionCountForTest() const {
  MutexLock lock(&connections_mu_);
  return connections_.size();
}

// Counts connection objects built and not yet destroyed, across every server in the process.
size_t server_ex::LiveConnectionsForTest() { return ServerExConnection::LiveCountForTest(); }

}  // namespace gate
