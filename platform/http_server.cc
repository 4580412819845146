#include "platform/http_server.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/peer_limit.h"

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
// Pauses before accepting again after a failed accept.
constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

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

class HttpServer::Impl {
 public:
  class Session;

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
  void ConnectionOpened() { connections_.fetch_add(1, std::memory_order_acq_rel); }
  void ConnectionClosed(const std::string& peer_group) {
    peer_limit_.Close(peer_group);
    connections_.fetch_sub(1, std::memory_order_acq_rel);
  }

  // Connections waiting for the first byte of a request, oldest first; the
  // one waiting longest is closed when a new connection finds the server
  // full. A session is listed from its strand and unlisted from its strand
  // or by the eviction; `Unlist` tells the session whether it was evicted.
  void ListIdle(const std::shared_ptr<Session>& session);
  bool Unlist(Session* session);  // false when the session was evicted
  bool EvictOldestIdle();

 private:
  void DoAccept();
  void OnAccept(beast::error_code ec, tcp::socket socket);

  const HttpServerOptions options_;
  const ReplyHandler handler_;
  PeerLimit peer_limit_;

  std::mutex idle_mu_;
  std::list<std::weak_ptr<Session>> idle_;  // guarded by idle_mu_
  std::chrono::milliseconds accept_pause_{kFirstAcceptPause};  // acceptor's strand
  std::atomic<uint64_t> evicted_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> accept_errors_{0};

  // Created by Start, destroyed by Stop after the pool has been joined; the
  // accept handlers run on the pool.
  std::unique_ptr<asio::io_context> io_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> accept_retry_;
  std::vector<std::thread> pool_;

  std::atomic<bool> running_{false};
  std::atomic<uint16_t> port_{0};
  std::atomic<int> connections_{0};
};

// One client connection. It lives as long as an operation of its own is
// pending; every handler runs on the connection's strand.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, HttpServer::Impl* server, std::string peer, std::string peer_group)
      : stream_(std::move(socket)),
        server_(server),
        peer_(std::move(peer)),
        peer_group_(std::move(peer_group)) {
    server_->ConnectionOpened();
  }
  ~Session() {
    server_->Unlist(this);
    server_->ConnectionClosed(peer_group_);
  }

  void Run() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::WaitForRequest, shared_from_this()));
  }

  // Run on the session's strand when the server evicts it.
  void CloseEvicted() { Close(); }

 private:
  friend class HttpServer::Impl;

  void WaitForRequest() {
    // Bytes of a pipelined request are here already: its head is read at once.
    if (buffer_.size() > 0) return ReadHeader();
    server_->ListIdle(shared_from_this());
    stream_.expires_after(server_->options().idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            beast::bind_front_handler(&Session::OnFirstBytes, shared_from_this()));
  }

  void OnFirstBytes(beast::error_code ec, size_t n) {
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
    stream_.expires_after(server_->options().head_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    const auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // Clients that announce a body wait for this before sending it.
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue, sizeof(kContinue) - 1),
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
    stream_.expires_after(server_->options().read_timeout);
    http::async_read(stream_, buffer_, *parser_,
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
    auto& req = parser_->get();
    const http::verb method = req.method();
    response_ = {};
    response_.version(req.version());
    response_.keep_alive(req.keep_alive());
    if (method != http::verb::get && method != http::verb::post && method != http::verb::head) {
      response_.result(http::status::not_implemented);
      response_.prepare_payload();
      return Write();
    }
    const auto target = req.target();
    const std::string_view target_text(target.data(), target.size());
    const std::string text = HttpServer::RequestText(req.body(), target_text);
    const HttpRequestInfo info{.peer_address = peer_,
                               .path = std::string(target_text.substr(0, target_text.find('?')))};
    HttpReply reply = server_->CallHandler(text, info);
    response_.result(static_cast<unsigned>(reply.status));
    if (!reply.content_type.empty()) response_.set(http::field::content_type, reply.content_type);
    if (method == http::verb::head) {
      response_.content_length(reply.body.size());
    } else {
      response_.body() = std::move(reply.body);
      response_.prepare_payload();
    }
    Write();
  }

  void Refuse(http::status status) {
    response_ = {};
    response_.version(11);
    response_.result(status);
    response_.keep_alive(false);
    response_.prepare_payload();
    Write();
  }

  void Write() {
    stream_.expires_after(server_->options().write_timeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&Session::OnWritten, shared_from_this()));
  }

  void OnWritten(beast::error_code ec, size_t) {
    if (ec) return Close();
    if (!response_.keep_alive()) return Close();
    WaitForRequest();
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  HttpServer::Impl* const server_;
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
  asio::dispatch(victim->stream_.get_executor(), [victim] { victim->CloseEvicted(); });
  return true;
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
    accept_retry_.reset();
    acceptor_.reset();
    io_.reset();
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

  io_ = std::make_unique<asio::io_context>(options_.threads);
  acceptor_.emplace(asio::make_strand(*io_));
  accept_retry_.emplace(acceptor_->get_executor());
  acceptor_->open(endpoint.protocol(), ec);
  if (ec) return fail("open", ec);
  acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail("set option", ec);
  acceptor_->bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  port_.store(acceptor_->local_endpoint().port(), std::memory_order_release);

  DoAccept();
  running_.store(true, std::memory_order_release);
  const int threads = options_.threads > 0 ? options_.threads : 1;
  pool_.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    pool_.emplace_back([io = io_.get()] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          // Nothing of ours throws out of a handler; if a library call does,
          // the connection concerned is lost and the pool goes on.
        }
      }
    });
  }
  return true;
}

void HttpServer::Impl::Stop() {
  if (!io_) return;
  running_.store(false, std::memory_order_release);
  io_->stop();
  for (auto& t : pool_) t.join();
  pool_.clear();
  beast::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  accept_retry_.reset();
  acceptor_.reset();
  // Destroying the context destroys the pending operations and with them the
  // connections they hold.
  io_.reset();
  port_.store(0, std::memory_order_release);
}

void HttpServer::Impl::DoAccept() {
  acceptor_->async_accept(asio::make_strand(*io_),
                          beast::bind_front_handler(&Impl::OnAccept, this));
}

void HttpServer::Impl::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
  if (ec) {
    // Out of descriptors or a similar passing trouble: try again after a
    // pause that grows while the trouble lasts, instead of spinning on the
    // failing accept.
    accept_errors_.fetch_add(1, std::memory_order_relaxed);
    accept_retry_->expires_after(accept_pause_);
    accept_pause_ = std::min(accept_pause_ * 2, kLongestAcceptPause);
    accept_retry_->async_wait([this](beast::error_code wait_ec) {
      if (!wait_ec) DoAccept();
    });
    return;
  }
  accept_pause_ = kFirstAcceptPause;
  beast::error_code endpoint_ec;
  const tcp::endpoint remote = socket.remote_endpoint(endpoint_ec);
  // An IPv4-mapped IPv6 peer is named in its IPv4 form.
  std::string peer;
  if (!endpoint_ec) {
    const asio::ip::address address = remote.address();
    peer = address.is_v6() && address.to_v6().is_v4_mapped()
               ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
               : address.to_string();
  }
  std::string group = PeerGroupOf(peer);
  const bool room = open_connections() < options_.max_connections || EvictOldestIdle();
  if (!room || !peer_limit_.TryOpen(group)) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    std::make_shared<Session>(std::move(socket), this, std::move(peer), std::move(group))->Run();
  }
  DoAccept();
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
                   return HttpReply{.body = h(text, info)};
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
