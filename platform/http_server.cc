#include "platform/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/peer_limit.h"
#include "platform/http_deadlines.h"

namespace gate {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Request lines and headers of the station's clients are short; anything
// larger is refused rather than buffered.
constexpr uint32_t kHeaderLimit = 16 * 1024;
// Bytes asked for by the read that waits for the first byte of a request.
constexpr size_t kFirstRead = 4096;
// Connections taken in one go before the thread serves the others' bytes.
constexpr int kAcceptBurst = 32;
// Pauses before accepting again after a failed accept.
constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// A connection's socket as `accept4` gave it: non-blocking already and the
// only descriptor of its connection. Telling the reactor so spares a system
// call before the first read (making it non-blocking) and one at the close
// (taking it out of the reactor's set, which closing does by itself).
class AcceptedSocket : public tcp::socket {
 public:
  using tcp::socket::basic_stream_socket;
  void MarkAccepted() {
    auto& state = impl_.get_implementation().state_;
    state |= asio::detail::socket_ops::internal_non_blocking;
    state &= static_cast<asio::detail::socket_ops::state_type>(~asio::detail::socket_ops::possible_dup);
  }
};

}  // namespace

std::string HttpServer::RequestText(std::string_view body, std::string_view target) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos || mark + 1 == target.size()) return std::string(body);
  const std::string_view query = target.substr(mark + 1);
  if (body.empty()) return std::string(query);
  std::string text;
  text.reserve(body.size() + 1 + query.size());
  text.append(body);
  text.push_back('&');
  text.append(query);
  return text;
}

void HttpServer::AppendReplyHead(std::string* out, unsigned version, unsigned status, bool keep_alive,
                                 std::string_view content_type, std::optional<size_t> content_length) {
  char line[16] = {'H', 'T', 'T', 'P', '/'};
  line[5] = static_cast<char>('0' + version / 10);
  line[6] = '.';
  line[7] = static_cast<char>('0' + version % 10);
  line[8] = ' ';
  line[9] = static_cast<char>('0' + status / 100 % 10);
  line[10] = static_cast<char>('0' + status / 10 % 10);
  line[11] = static_cast<char>('0' + status % 10);
  line[12] = ' ';
  out->append(line, 13);
  const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  out->append(reason.data(), reason.size());
  out->append("\r\n");
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (version >= 11 && !keep_alive) out->append("Connection: close\r\n");
  if (version < 11 && keep_alive) out->append("Connection: keep-alive\r\n");
  if (!content_type.empty()) {
    out->append("Content-Type: ");
    out->append(content_type);
    out->append("\r\n");
  }
  if (content_length) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *content_length).ptr;
    out->append("Content-Length: ");
    out->append(digits, static_cast<size_t>(end - digits));
    out->append("\r\n");
  }
  out->append("\r\n");
}

class HttpServer::Impl {
 public:
  class Session;

  // One I/O thread with its own context and its own acceptor on the shared
  // listening socket; the connections it serves run on it alone.
  struct Worker {
    std::unique_ptr<asio::io_context> io;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> accept_retry;
    // The time-outs of the thread's connections, and the one timer that
    // wakes the thread for them; `deadlines_wake` is when it is set to ring
    // (nothing: not set).
    HttpDeadlines deadlines;
    std::optional<asio::steady_timer> deadlines_timer;
    std::optional<HttpDeadlines::Clock::time_point> deadlines_wake;
    std::chrono::milliseconds accept_pause{kFirstAcceptPause};  // worker's thread
    std::atomic<int> open{0};
    // Open connections that wait for a next request after answering one:
    // the others (new, or with a request under way) are the thread's work.
    std::atomic<int> between_requests{0};
    int busy() const {
      return open.load(std::memory_order_relaxed) - between_requests.load(std::memory_order_relaxed);
    }
    std::thread thread;
  };

  Impl(HttpServerOptions options, ReplyHandler handler)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        peer_limit_(static_cast<size_t>(std::max(options_.max_connections_per_peer, 0))) {}
  ~Impl() { Stop(); }

  bool Start(std::string* error);
  void Stop();

  bool running() const { return running_.load(std::memory_order_acquire); }
  uint16_t port() const { return port_.load(std::memory_order_acquire); }
  int open_connections() const { return connections_.load(std::memory_order_acquire); }

  uint64_t evicted() const { return evicted_.load(std::memory_order_relaxed); }
  int idle() {
    std::lock_guard<std::mutex> lock(idle_mu_);
    return static_cast<int>(idle_.size());
  }
  uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }
  uint64_t accept_errors() const { return accept_errors_.load(std::memory_order_relaxed); }

  const HttpServerOptions& options() const { return options_; }
  HttpReply CallHandler(std::string_view text, const HttpRequestInfo& info) const;
  void ConnectionOpened(Worker* worker) {
    worker->open.fetch_add(1, std::memory_order_relaxed);
    connections_.fetch_add(1, std::memory_order_acq_rel);
  }
  void ConnectionClosed(Worker* worker, const std::string& peer_group) {
    peer_limit_.Close(peer_group);
    worker->open.fetch_sub(1, std::memory_order_relaxed);
    connections_.fetch_sub(1, std::memory_order_acq_rel);
  }

  // Connections waiting for the first byte of a request, oldest first; the
  // one waiting longest is closed when a new connection finds the server
  // full. A session is listed from its thread and unlisted from its thread
  // or by the eviction; `Unlist` tells the session whether it was evicted.
  void ListIdle(const std::shared_ptr<Session>& session);
  bool Unlist(Session* session);  // false when the session was evicted
  bool EvictOldestIdle();

  // Arms the deadline of a connection of `worker`, on its thread.
  void ArmDeadline(Worker* worker, HttpDeadlines::Entry* entry, std::chrono::milliseconds timeout);

 private:
  // Waits until the listening socket has a connection, then accepts.
  void DoAccept(Worker* worker);
  // Takes the connections that are waiting (a few at a time).
  void AcceptWaiting(Worker* worker);
  void Admit(Worker* worker, int fd, const tcp::endpoint& peer_endpoint);
  Worker* ServingThread(Worker* local);
  void WakeForDeadlines(Worker* worker);

  const HttpServerOptions options_;
  const ReplyHandler handler_;
  PeerLimit peer_limit_;

  std::mutex idle_mu_;
  std::list<std::weak_ptr<Session>> idle_;  // guarded by idle_mu_
  std::atomic<uint64_t> evicted_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> accept_errors_{0};

  // Created by Start, destroyed by Stop after every thread has been joined.
  std::vector<std::unique_ptr<Worker>> workers_;

  std::atomic<bool> running_{false};
  std::atomic<uint16_t> port_{0};
  std::atomic<int> connections_{0};
};

// One client connection. It lives as long as an operation of its own is
// pending; every handler runs on its worker's thread.
class HttpServer::Impl::Session final : public std::enable_shared_from_this<Session>, private HttpDeadlines::Entry {
 public:
  Session(tcp::socket&& socket, HttpServer::Impl* server, Worker* worker, std::string peer,
          std::string peer_group)
      : socket_(std::move(socket)),
        server_(server),
        worker_(worker),
        peer_(std::move(peer)),
        peer_group_(std::move(peer_group)) {
    server_->ConnectionOpened(worker_);
  }
  ~Session() {
    server_->Unlist(this);
    Release();
  }

  void Run() {
    asio::dispatch(socket_.get_executor(),
                   beast::bind_front_handler(&Session::WaitForRequest, shared_from_this()));
  }

  // Run on the session's thread when the server evicts it.
  void CloseEvicted() { Close(); }

 private:
  friend class HttpServer::Impl;

  // The time-out of the step under way: when it passes, the socket is
  // closed and the pending read or write ends with an error.
  void ExpiresAfter(std::chrono::milliseconds timeout) { server_->ArmDeadline(worker_, this, timeout); }
  void Expired() override {
    Release();
    beast::error_code ignored;
    socket_.close(ignored);
  }

  // A connection stops counting (in all, on its thread and for its peer)
  // before its peer can see it closed, so that the peer's next connection
  // finds the counts as they are.
  void Release() {
    if (!counted_) return;
    counted_ = false;
    SetBetweenRequests(false);
    server_->ConnectionClosed(worker_, peer_group_);
  }

  // Whether the connection waits for a next request after answering one.
  void SetBetweenRequests(bool between) {
    if (between_requests_ == between) return;
    between_requests_ = between;
    worker_->between_requests.fetch_add(between ? 1 : -1, std::memory_order_relaxed);
  }

  void WaitForRequest() {
    // Bytes of a pipelined request are here already: its head is read at once.
    if (buffer_.size() > 0) return ReadHeader();
    server_->ListIdle(shared_from_this());
    if (answered_ && counted_) SetBetweenRequests(true);
    ExpiresAfter(server_->options().idle_timeout);
    socket_.async_read_some(buffer_.prepare(kFirstRead),
                            beast::bind_front_handler(&Session::OnFirstBytes, shared_from_this()));
  }

  void OnFirstBytes(beast::error_code ec, size_t n) {
    SetBetweenRequests(false);
    const bool evicted = !server_->Unlist(this);
    if (ec || evicted) return Close();
    buffer_.commit(n);
    ReadHeader();
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(server_->options().body_limit);
    // The whole head within a few seconds of its first byte, however the
    // client spaces its bytes.
    ExpiresAfter(server_->options().head_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    const auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // Clients that announce a body wait for this before sending it.
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue, sizeof(kContinue) - 1),
                        beast::bind_front_handler(&Session::OnContinueSent, shared_from_this()));
      return;
    }
    ReadBody();
  }

  void OnContinueSent(beast::error_code ec, size_t) {
    if (ec) return Close();
    ReadBody();
  }

  void ReadBody() {
    // A body that came with the head is parsed at once, without a wait.
    if (parser_->is_done()) return OnRequest({}, 0);
    ExpiresAfter(server_->options().read_timeout);
    http::async_read(socket_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRequest, shared_from_this()));
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(http::status::payload_too_large);
    if (ec == http::error::header_limit) {
      return Refuse(http::status::request_header_fields_too_large);
    }
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Refuse(http::status::bad_request);
    }
    // End of stream, time-out (the stream has closed the socket already),
    // reset by the peer, or the server stopping.
    Close();
  }

  void OnRequest(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    // No time-out runs while the handler answers.
    worker_->deadlines.Disarm(this);
    auto& req = parser_->get();
    const http::verb method = req.method();
    const unsigned version = req.version();
    keep_alive_ = req.keep_alive();
    head_.clear();
    body_.clear();
    if (method != http::verb::get && method != http::verb::post && method != http::verb::head) {
      HttpServer::AppendReplyHead(&head_, version, 501, keep_alive_, {}, 0);
      return Write();
    }
    const auto target = req.target();
    const std::string_view target_text(target.data(), target.size());
    const size_t mark = target_text.find('?');
    // Without a query the handler reads the body where the parser left it.
    std::string joined;
    std::string_view text = req.body();
    if (mark != std::string_view::npos && mark + 1 < target_text.size()) {
      joined = HttpServer::RequestText(req.body(), target_text);
      text = joined;
    }
    const HttpRequestInfo info{.peer_address = peer_, .path = std::string(target_text.substr(0, mark))};
    HttpReply reply = server_->CallHandler(text, info);
    // A status a reply line cannot carry is a failure of the handler.
    const unsigned status = reply.status >= 100 && reply.status <= 999 ? static_cast<unsigned>(reply.status) : 500;
    const bool no_body = status / 100 == 1 || status == 204 || status == 304;
    if (method == http::verb::head) {
      HttpServer::AppendReplyHead(&head_, version, status, keep_alive_, reply.content_type, reply.body.size());
    } else if (no_body) {
      HttpServer::AppendReplyHead(&head_, version, status, keep_alive_, reply.content_type, std::nullopt);
    } else {
      HttpServer::AppendReplyHead(&head_, version, status, keep_alive_, reply.content_type, reply.body.size());
      body_ = std::move(reply.body);
    }
    parser_.reset();
    Write();
  }

  void Refuse(http::status status) {
    keep_alive_ = false;
    refused_ = true;
    head_.clear();
    body_.clear();
    HttpServer::AppendReplyHead(&head_, 11, static_cast<unsigned>(status), false, {}, 0);
    Write();
  }

  // Head and body leave in one gather write.
  void Write() {
    ExpiresAfter(server_->options().write_timeout);
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(socket_, buffers, beast::bind_front_handler(&Session::OnWritten, shared_from_this()));
  }

  void OnWritten(beast::error_code ec, size_t) {
    if (ec) return Close();
    if (!keep_alive_) return Close();
    answered_ = true;
    body_ = std::string();
    WaitForRequest();
  }

  // After a refusal the request's unread bytes may still wait in the
  // socket: the reply's end is marked first, as it is for every refused
  // request. Otherwise the close alone ends the connection the same way.
  void Close() {
    worker_->deadlines.Disarm(this);
    Release();
    beast::error_code ignored;
    if (refused_) socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The reply being written; the head's buffer is kept for the next one.
  std::string head_;
  std::string body_;
  bool keep_alive_ = false;
  bool refused_ = false;
  bool counted_ = true;  // until Release
  bool answered_ = false;  // a request has been answered
  bool between_requests_ = false;
  HttpServer::Impl* const server_;
  Worker* const worker_;
  const std::string peer_;
  const std::string peer_group_;
  // Guarded by the server's idle_mu_.
  std::list<std::weak_ptr<Session>>::iterator idle_at_;
  bool listed_ = false;
  bool evicted_ = false;
};

void HttpServer::Impl::ListIdle(const std::shared_ptr<Session>& session) {
  std::lock_guard<std::mutex> lock(idle_mu_);
  if (session->listed_) return;
  session->idle_at_ = idle_.insert(idle_.end(), session);
  session->listed_ = true;
}

bool HttpServer::Impl::Unlist(Session* session) {
  std::lock_guard<std::mutex> lock(idle_mu_);
  if (session->listed_) {
    idle_.erase(session->idle_at_);
    session->listed_ = false;
  }
  return !session->evicted_;
}

bool HttpServer::Impl::EvictOldestIdle() {
  std::shared_ptr<Session> victim;
  {
    std::lock_guard<std::mutex> lock(idle_mu_);
    while (!idle_.empty() && !victim) {
      victim = idle_.front().lock();
      idle_.pop_front();
      if (victim) {
        victim->listed_ = false;
        victim->evicted_ = true;
      }
    }
  }
  if (!victim) return false;
  evicted_.fetch_add(1, std::memory_order_relaxed);
  // The session's last reference may be this one: it goes with the job to
  // the session's own thread, which alone may touch the session's deadline.
  const auto executor = victim->socket_.get_executor();
  asio::post(executor, [victim = std::move(victim)] { victim->CloseEvicted(); });
  return true;
}

void HttpServer::Impl::ArmDeadline(Worker* worker, HttpDeadlines::Entry* entry, std::chrono::milliseconds timeout) {
  const auto now = HttpDeadlines::Clock::now();
  worker->deadlines.Arm(entry, now, timeout);
  // The timer rings early enough for this deadline unless it is not set or
  // the time-out is one it has not seen yet.
  if (!worker->deadlines_wake || entry->deadline() < *worker->deadlines_wake) WakeForDeadlines(worker);
}

void HttpServer::Impl::WakeForDeadlines(Worker* worker) {
  const auto now = HttpDeadlines::Clock::now();
  worker->deadlines_wake = worker->deadlines.NextWake(now);
  if (!worker->deadlines_wake) {
    worker->deadlines_timer->cancel();
    return;
  }
  worker->deadlines_timer->expires_at(*worker->deadlines_wake);
  worker->deadlines_timer->async_wait([this, worker](beast::error_code ec) {
    if (ec) return;  // set again, or the server stopping
    worker->deadlines_wake.reset();
    worker->deadlines.Expire(HttpDeadlines::Clock::now());
    if (!worker->deadlines.empty()) WakeForDeadlines(worker);
  });
}

HttpReply HttpServer::Impl::CallHandler(std::string_view text, const HttpRequestInfo& info) const {
  try {
    return handler_ ? handler_(text, info) : HttpReply();
  } catch (...) {
    // A handler that fails answers with the empty reply, as the endpoints do
    // for every request they refuse.
    return HttpReply();
  }
}

bool HttpServer::Impl::Start(std::string* error) {
  auto fail = [&](const std::string& what, const beast::error_code& ec) {
    if (error) {
      *error = "HTTP server cannot listen on " + options_.bind_address + ":" +
               std::to_string(options_.port) + ": " + what + ": " + ec.message();
    }
    for (auto& w : workers_) {
      w->accept_retry.reset();
      w->deadlines_timer.reset();
      w->acceptor.reset();
      w->io.reset();
    }
    workers_.clear();
    return false;
  };
  if (running()) {
    if (error) *error = "HTTP server already running on port " + std::to_string(port());
    return false;
  }
  beast::error_code ec;
  const auto address = asio::ip::make_address(options_.bind_address, ec);
  if (ec) return fail("bad address", ec);
  const tcp::endpoint endpoint(address, options_.port);

  const int threads = options_.threads > 0
                          ? options_.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < threads; ++i) {
    auto w = std::make_unique<Worker>();
    // One thread runs each context.
    w->io = std::make_unique<asio::io_context>(1);
    w->acceptor.emplace(*w->io);
    w->accept_retry.emplace(*w->io);
    w->deadlines_timer.emplace(*w->io);
    workers_.push_back(std::move(w));
  }
  tcp::acceptor& first = *workers_.front()->acceptor;
  first.open(endpoint.protocol(), ec);
  if (ec) return fail("open", ec);
  first.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail("set option", ec);
  first.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  first.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  // Every thread takes connections until none waits; none may block.
  first.non_blocking(true, ec);
  if (ec) return fail("set option", ec);
  port_.store(first.local_endpoint().port(), std::memory_order_release);
  // The other threads accept on the same listening socket: whichever is
  // waiting takes the connection, without a hand-off.
  for (size_t i = 1; i < workers_.size(); ++i) {
    const int fd = ::fcntl(first.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail("dup", beast::error_code(errno, beast::system_category()));
    workers_[i]->acceptor->assign(endpoint.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return fail("assign", ec);
    }
  }

  for (auto& w : workers_) DoAccept(w.get());
  running_.store(true, std::memory_order_release);
  for (auto& w : workers_) {
    w->thread = std::thread([io = w->io.get()] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          // Nothing of ours throws out of a handler; if a library call does,
          // the connection concerned is lost and the thread goes on.
        }
      }
    });
  }
  return true;
}

void HttpServer::Impl::Stop() {
  if (workers_.empty()) return;
  running_.store(false, std::memory_order_release);
  for (auto& w : workers_) w->io->stop();
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
  beast::error_code ignored;
  for (auto& w : workers_) {
    if (w->acceptor) w->acceptor->close(ignored);
    w->accept_retry.reset();
    w->deadlines_timer.reset();
    w->acceptor.reset();
  }
  // Destroying a context destroys its pending operations and with them the
  // connections they hold; a connection's last act reaches its worker, so
  // the workers themselves go after every context.
  for (auto& w : workers_) w->io.reset();
  workers_.clear();
  port_.store(0, std::memory_order_release);
}

void HttpServer::Impl::DoAccept(Worker* worker) {
  worker->acceptor->async_wait(tcp::acceptor::wait_read, [this, worker](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !worker->acceptor->is_open()) return;
    AcceptWaiting(worker);
  });
}

// Connections are taken with accept4 already non-blocking and closed on
// exec, until none waits: the listening socket reports only new arrivals.
void HttpServer::Impl::AcceptWaiting(Worker* worker) {
  if (!worker->acceptor->is_open()) return;
  for (int taken = 0; taken < kAcceptBurst; ++taken) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(worker->acceptor->native_handle(), reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return DoAccept(worker);
      // A connection that went away before it was taken, or a signal.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      // Out of descriptors or a similar passing trouble: try again after a
      // pause that grows while the trouble lasts, instead of spinning on the
      // failing accept. The connections waiting meanwhile are taken then.
      accept_errors_.fetch_add(1, std::memory_order_relaxed);
      worker->accept_retry->expires_after(worker->accept_pause);
      worker->accept_pause = std::min(worker->accept_pause * 2, kLongestAcceptPause);
      worker->accept_retry->async_wait([this, worker](beast::error_code wait_ec) {
        if (!wait_ec) AcceptWaiting(worker);
      });
      return;
    }
    worker->accept_pause = kFirstAcceptPause;
    tcp::endpoint peer_endpoint;
    if (length <= peer_endpoint.capacity()) {
      std::memcpy(peer_endpoint.data(), &address, length);
      peer_endpoint.resize(length);
    }
    Admit(worker, fd, peer_endpoint);
  }
  // More may wait: the thread serves what else is ready, then takes them.
  asio::post(*worker->io, [this, worker] { AcceptWaiting(worker); });
}

// The thread to serve a new connection. It stays on the thread that took
// it, which is running and has the connection's bytes at hand, unless that
// thread has work while another has none (so that a client is not queued
// behind a handler that may block while a thread is free), or both have
// none and the other holds at least two kept connections fewer (so that
// the threads share the kept connections). A connection waiting for a next
// request is no work; a connection never goes to a thread that has work.
// Passing a connection wakes the other thread, and on a machine whose cores
// are all taken it waits there until that thread is given a core: under a
// load that keeps every thread working no connection is passed at all.
HttpServer::Impl::Worker* HttpServer::Impl::ServingThread(Worker* local) {
  const bool own_work = local->busy() > 0;
  Worker* best = local;
  int fewest = own_work ? INT_MAX : local->open.load(std::memory_order_relaxed) - 1;
  for (auto& w : workers_) {
    if (w.get() == local || w->busy() > 0) continue;
    const int open = w->open.load(std::memory_order_relaxed);
    if (open < fewest) {
      fewest = open;
      best = w.get();
    }
  }
  return best;
}

void HttpServer::Impl::Admit(Worker* worker, int fd, const tcp::endpoint& peer_endpoint) {
  // An IPv4-mapped IPv6 peer is named in its IPv4 form.
  const asio::ip::address address = peer_endpoint.address();
  std::string peer = address.is_v6() && address.to_v6().is_v4_mapped()
                         ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                         : address.to_string();
  std::string group = PeerGroupOf(peer);
  const bool room = open_connections() < options_.max_connections || EvictOldestIdle();
  if (!room || !peer_limit_.TryOpen(group)) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    ::close(fd);
    return;
  }
  // The connection goes straight to the thread that will serve it.
  Worker* owner = ServingThread(worker);
  AcceptedSocket socket(*owner->io);
  beast::error_code ec;
  socket.assign(peer_endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    peer_limit_.Close(group);
    return;
  }
  socket.MarkAccepted();
  std::make_shared<Session>(std::move(socket), this, owner, std::move(peer), std::move(group))->Run();
}

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : HttpServer(std::move(options),
                 PeerHandler([handler = std::move(handler)](std::string_view text, const HttpRequestInfo&) {
                   return handler ? handler(text) : std::string();
                 })) {}

HttpServer::HttpServer(HttpServerOptions options, PeerHandler handler)
    : HttpServer(std::move(options),
                 handler ? ReplyHandler([h = std::move(handler)](std::string_view text,
                                                                 const HttpRequestInfo& info) {
                   return HttpReply{.status = 200, .content_type = {}, .body = h(text, info)};
                 })
                         : ReplyHandler()) {}

HttpServer::HttpServer(HttpServerOptions options, ReplyHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() = default;

bool HttpServer::Start(std::string* error) { return impl_->Start(error); }
void HttpServer::Stop() { impl_->Stop(); }
bool HttpServer::running() const { return impl_->running(); }
uint16_t HttpServer::port() const { return impl_->port(); }
int HttpServer::open_connections() const { return impl_->open_connections(); }
uint64_t HttpServer::evicted_connections() const { return impl_->evicted(); }
int HttpServer::idle_connections() const { return impl_->idle(); }
uint64_t HttpServer::refused_connections() const { return impl_->refused(); }
uint64_t HttpServer::accept_errors() const { return impl_->accept_errors(); }

}  // namespace gate
