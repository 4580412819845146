#include "gatesvc/sockets/fast_server.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>
#include <iterator>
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

#include "gatesvc/sockets/fast_server_connection.h"
#include "gatesvc/sockets/fast_server_texts.h"
#include "gatesvc/sockets/packet_trace.h"
#include "platform/cp1251.h"

namespace gate {

namespace asio = boost::asio;

namespace {

// Answers handed over in one turn of an I/O thread before it lets its
// connections run.
constexpr size_t kAnswersPerTurn = 1024;
// Pause before accepting again when the process is out of descriptors or
// memory, so the failure is not retried in a busy loop; it doubles while the
// shortage lasts.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
constexpr std::chrono::milliseconds kLongestAcceptRetryPause{2000};

bool IsResourceShortage(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

// The I/O threads, their contexts and the listening socket. Handlers queued
// on the contexts refer to it; it is destroyed only after its threads have
// been joined, which also destroys every handler still queued.
struct TFastServer::Io {
  using Executor = asio::io_context::executor_type;
  using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, Executor>;
  using Timer = FastServerConnection::Timer;

  Io(TFastServer* owner, int thread_count) : server(owner) {
    for (int i = 0; i < thread_count; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.push_back(asio::make_work_guard(*contexts.back()));
    }
    accept_retry.emplace(contexts[0]->get_executor());
  }

  void StartAccept();
  void OnAccepted(const boost::system::error_code& ec, FastServerConnection::Socket socket,
                  const Guid& guid);
  void Run(asio::io_context* context);

  TFastServer* const server;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<Executor>> guards;
  std::vector<std::thread> threads;
  std::optional<Acceptor> acceptor;
  std::optional<Timer> accept_retry;
  std::chrono::milliseconds accept_pause{kAcceptRetryPause};  // first I/O thread
};

void TFastServer::Io::Run(asio::io_context* context) {
  // Named, so that the packet server's share of the processor can be told
  // apart from the service's other threads (top -H, /proc/PID/task/*/comm).
  pthread_setname_np(pthread_self(), "fastsrv_io");
  // Our handlers report failures instead of throwing; an exception that
  // still gets here (out of memory) is reported and the loop goes on.
  for (;;) {
    try {
      context->run();
      return;
    } catch (const std::exception& e) {
      server->Report(GetFastServerTexts().server_wait_error + e.what());
    }
  }
}

void TFastServer::Io::StartAccept() {
  // The GUID is drawn before the accept, since it decides which I/O thread
  // the socket belongs to; GUIDs are random, so the threads share the
  // connections evenly.
  const Guid guid = NewGuid();
  asio::io_context& target = *contexts[IoThreadOf(guid, contexts.size())];
  acceptor->async_accept(target, [this, guid](const boost::system::error_code& ec,
                                              FastServerConnection::Socket socket) {
    OnAccepted(ec, std::move(socket), guid);
  });
}

void TFastServer::Io::OnAccepted(const boost::system::error_code& ec,
                                 FastServerConnection::Socket socket, const Guid& guid) {
  if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
  const FastServerTexts& texts = GetFastServerTexts();
  if (ec) {
    // A failed accept concerns one connection: it is reported and the
    // server goes on accepting.
    server->accept_errors_.fetch_add(1);
    server->Report(texts.connect_error + Utf8ToCp1251(ec.message()));
    if (IsResourceShortage(ec)) {
      accept_retry->expires_after(accept_pause);
      accept_pause = std::min(accept_pause * 2, kLongestAcceptRetryPause);
      accept_retry->async_wait([this](const boost::system::error_code& wait_ec) {
        if (!wait_ec) StartAccept();
      });
    } else {
      StartAccept();
    }
    return;
  }
  accept_pause = kAcceptRetryPause;

  boost::system::error_code endpoint_ec;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(endpoint_ec);
  const std::string address = peer.address().to_string();
  std::string prefix =
      texts.client_prefix + address + ":" + std::to_string(peer.port()) + ": ";

  size_t count = 0;
  {
    MutexLock lock(&server->connections_mu_);
    count = server->connections_.size();
  }
  std::string group = PeerGroupOf(address);
  const bool full = count >= server->options_.max_connections;
  if (full || !server->peer_limit_.TryOpen(group)) {
    server->refused_connections_.fetch_add(1);
    server->Report(prefix + (full ? texts.too_many_connections + std::to_string(
                                                                     server->options_.max_connections)
                                  : texts.too_many_from_peer + std::to_string(
                                                                   server->peer_limit_.per_peer())));
    boost::system::error_code ignored;
    socket.close(ignored);
    StartAccept();
    return;
  }

  auto connection =
      std::make_shared<FastServerConnection>(server, std::move(socket), guid, std::move(prefix));
  {
    MutexLock lock(&server->connections_mu_);
    server->connections_.emplace(connection->guid(), connection);
    server->peer_groups_.emplace(connection.get(), std::move(group));
  }
  asio::dispatch(connection->executor(), [connection] { connection->Start(); });
  StartAccept();
}

TFastServer::TFastServer(FastServerOptions options, ReportFunction report,
                         PacketQueuedFunction packet_queued)
    : options_(std::move(options)),
      report_(std::move(report)),
      packet_queued_(std::move(packet_queued)),
      thread_count_(static_cast<size_t>(
          std::clamp(options_.io_threads, 1, FastServerOptions::kMaxIoThreads))),
      incoming_(options_.ring_capacity),
      peer_limit_(options_.max_connections_per_peer) {
  for (size_t i = 0; i < thread_count_; ++i) {
    outgoing_.push_back(std::make_unique<AnswerLane>(options_.ring_capacity));
  }
}

TFastServer::~TFastServer() { Stop(); }

bool TFastServer::Start(std::string* error) {
  auto fail = [&](const std::string& message) {
    Report(message);
    if (error != nullptr) *error = message;
    return false;
  };
  {
    MutexLock lock(&io_mu_);
    if (started_) {
      if (error != nullptr) *error = "the packet server has already been started";
      return false;
    }
    started_ = true;
  }
  const FastServerTexts& texts = GetFastServerTexts();
  if (options_.mode != 4) return fail(texts.unsupported_mode + std::to_string(options_.mode));

  auto io = std::make_unique<Io>(this, static_cast<int>(thread_count_));

  const bool listen = options_.port != 0 || options_.any_free_port;
  if (listen) {
    const uint16_t port = options_.any_free_port ? 0 : options_.port;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    io->acceptor.emplace(io->contexts[0]->get_executor());
    boost::system::error_code ec;
    io->acceptor->open(endpoint.protocol(), ec);
    // Address reuse lets a restarted service listen while connections of the
    // previous run linger; a port that another program listens on still fails.
    if (!ec) io->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) io->acceptor->bind(endpoint, ec);
    if (!ec) io->acceptor->listen(options_.listen_backlog, ec);
    if (ec) return fail(texts.start_error + std::to_string(port) + ": " + Utf8ToCp1251(ec.message()));
    bound_port_.store(io->acceptor->local_endpoint(ec).port());
    listening_ = true;
  }

  for (auto& context : io->contexts) {
    asio::io_context* raw = context.get();
    io->threads.emplace_back([io_state = io.get(), raw] { io_state->Run(raw); });
  }
  if (listen) {
    Report(texts.server_started);
    asio::post(*io->contexts[0], [io_state = io.get()] { io_state->StartAccept(); });
  }
  {
    MutexLock lock(&io_mu_);
    io_ = std::move(io);
  }
  // Answers queued before Start are routed (or dropped) now.
  for (size_t i = 0; i < thread_count_; ++i) ScheduleTakeOutgoing(i);
  return true;
}

void TFastServer::Stop() {
  std::unique_ptr<Io> io;
  {
    MutexLock lock(&io_mu_);
    io = std::move(io_);
  }
  if (io == nullptr) return;
  const FastServerTexts& texts = GetFastServerTexts();
  if (listening_) Report(texts.server_stop_signal);

  for (auto& guard : io->guards) guard.reset();
  for (auto& context : io->contexts) context->stop();
  for (auto& thread : io->threads) thread.join();

  // No I/O thread runs any more: the sockets are closed from here.
  boost::system::error_code ignored;
  if (io->acceptor) io->acceptor->close(ignored);
  io->accept_retry->cancel();
  std::unordered_multimap<Guid, std::shared_ptr<FastServerConnection>, GuidHash> connections;
  {
    MutexLock lock(&connections_mu_);
    connections.swap(connections_);
    for (const auto& [connection, group] : peer_groups_) peer_limit_.Close(group);
    peer_groups_.clear();
  }
  for (auto& [guid, connection] : connections) connection->StopByServer();
  connections.clear();
  io.reset();

  if (listening_) Report(texts.server_stopped);
  if constexpr (kPacketTrace) packet_trace::Flush();
  listening_ = false;
  bound_port_.store(0);
}

namespace {

Guid GuidOf(ByteSpan entry) {
  Guid guid;
  std::copy_n(entry.begin(), guid.bytes.size(), guid.bytes.begin());
  return guid;
}

}  // namespace

bool TFastServer::GetPacket(Bytes* packet) {
  if (!incoming_.Take(packet)) {
    // The core has found the ring empty, so the next packet wakes it. A
    // packet put just before the flag was cleared found it still set and
    // woke nobody: one more look takes it.
    core_woken_.store(false);
    if (!incoming_.Take(packet)) return false;
  }
  if constexpr (kPacketTrace) packet_trace::Stamp(GuidOf(*packet), PacketStage::kTaken);
  return true;
}

bool TFastServer::SendPacket(ByteSpan entry) {
  // An entry too short to hold a GUID can reach no connection.
  if (entry.size() < sizeof(Guid::bytes)) return false;
  const Guid guid = GuidOf(entry);
  if constexpr (kPacketTrace) packet_trace::Stamp(guid, PacketStage::kAnswered);
  return QueueOutgoing(guid, Bytes(entry.begin(), entry.end()));
}

bool TFastServer::SendPacket(const Guid& guid, ByteSpan answer) {
  Bytes entry;
  entry.reserve(guid.bytes.size() + answer.size());
  entry.insert(entry.end(), guid.bytes.begin(), guid.bytes.end());
  entry.insert(entry.end(), answer.begin(), answer.end());
  if constexpr (kPacketTrace) packet_trace::Stamp(guid, PacketStage::kAnswered);
  return QueueOutgoing(guid, std::move(entry));
}

bool TFastServer::QueueOutgoing(const Guid& guid, Bytes entry) {
  // An answer whose GUID matches no connection goes to the thread such a
  // connection would have, which drops it as it finds no connection.
  const size_t thread = IoThreadOf(guid, thread_count_);
  if (!outgoing_[thread]->ring.Put(std::move(entry))) return false;
  ScheduleTakeOutgoing(thread);
  return true;
}

bool TFastServer::QueueIncoming(Bytes entry) {
  if (!incoming_.Put(std::move(entry))) {
    dropped_packets_.fetch_add(1);
    return false;
  }
  // The core is woken at once for the first packet it has not seen, not at
  // the end of this I/O thread's turn: with thousands of connections ready
  // together, a turn lasts long enough to show in every answer's latency.
  // Packets put while the core drains the ring need no wake-up of their own.
  if (packet_queued_ && !core_woken_.exchange(true)) packet_queued_();
  return true;
}

void TFastServer::ScheduleTakeOutgoing(size_t thread) {
  // One wake-up per batch: answers queued while a run is already queued on
  // the thread are taken by that run.
  AnswerLane& lane = *outgoing_[thread];
  if (lane.take_queued.exchange(true)) return;
  MutexLock lock(&io_mu_);
  if (io_ == nullptr) {
    lane.take_queued.store(false);
    return;
  }
  // The handler cannot outlive the server: Stop destroys every queued
  // handler before it returns.
  asio::post(*io_->contexts[thread], [this, thread] { TakeOutgoing(thread); });
}

void TFastServer::TakeOutgoing(size_t thread) {
  AnswerLane& lane = *outgoing_[thread];
  // Cleared before the ring is read: an answer put after this read schedules
  // a run of its own.
  lane.take_queued.store(false);
  std::vector<Bytes> entries;
  lane.ring.TakeMany(&entries, kAnswersPerTurn);

  std::vector<std::pair<std::shared_ptr<FastServerConnection>, Bytes>> routed;
  routed.reserve(entries.size());
  {
    MutexLock lock(&connections_mu_);
    for (Bytes& entry : entries) {
      Guid guid;
      std::copy_n(entry.begin(), guid.bytes.size(), guid.bytes.begin());
      auto [first, last] = connections_.equal_range(guid);
      // An answer that matches no connection is dropped. GUIDs are random, so
      // one connection matches; should several, each gets the answer.
      for (auto it = first; it != last; ++it) {
        if (std::next(it) == last) {
          entry.erase(entry.begin(), entry.begin() + guid.bytes.size());
          routed.emplace_back(it->second, std::move(entry));
        } else {
          routed.emplace_back(it->second, Bytes(entry.begin() + guid.bytes.size(), entry.end()));
        }
      }
    }
  }
  packets_out_.fetch_add(routed.size(), std::memory_order_relaxed);
  // Every connection here belongs to this thread, so the answers are handed
  // over in this turn, without another hop.
  for (auto& [connection, answer] : routed) {
    assert(connection->executor().running_in_this_thread());
    connection->DeliverAnswer(std::move(answer));
  }
  if (entries.size() == kAnswersPerTurn) ScheduleTakeOutgoing(thread);
}

void TFastServer::Forget(FastServerConnection* connection) {
  MutexLock lock(&connections_mu_);
  if (const auto it = peer_groups_.find(connection); it != peer_groups_.end()) {
    peer_limit_.Close(it->second);
    peer_groups_.erase(it);
  }
  auto [first, last] = connections_.equal_range(connection->guid());
  for (auto it = first; it != last; ++it) {
    if (it->second.get() == connection) {
      connections_.erase(it);
      return;
    }
  }
}

void TFastServer::Report(const std::string& text) {
  if (!report_) return;
  MutexLock lock(&report_mu_);
  report_(text);
}

size_t TFastServer::open_connections() const {
  MutexLock lock(&connections_mu_);
  return connections_.size();
}

size_t TFastServer::ConnectionCountForTest() const {
  MutexLock lock(&connections_mu_);
  return connections_.size();
}

size_t TFastServer::LiveConnectionsForTest() { return FastServerConnection::LiveCountForTest(); }

}  // namespace gate
