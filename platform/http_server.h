#pragma once

// A small HTTP/1.1 server for the service's two HTTP endpoints (technician
// and personal cabinet). Every request, whatever its method (GET, POST,
// HEAD) and path, is handed to one handler as the request text: the body
// taken as bytes (not URL-decoded), followed by "&" and the query when the
// request line carries one (the query alone when the body is empty). The
// handler's reply goes back with status 200 as the body; the endpoint sets
// no content type of its own. Other methods get 501.
//
// The server faces the network: a body larger than the limit is refused with
// 413 before it is read whole; header sizes are bounded; a connection waits
// for the first byte of a request at most `idle_timeout`, and from that byte
// the whole request head must arrive within `head_timeout` (so a client that
// trickles bytes holds a connection for seconds, not minutes), the body within
// `read_timeout` and the reply must leave within `write_timeout`. Open
// connections are capped in all and per peer address (`PeerGroupOf`): when
// the server is full, the connection that has waited longest for a request
// (an idle keep-alive connection, or one that has sent nothing yet) is closed
// to make room; with none such, and always over the per-peer cap, the new
// connection is closed at once. A failing accept (out of descriptors) is
// retried after a pause that doubles up to a second. Keep-alive connections
// are served; several requests are served at once on a pool of I/O threads
// (one per core by default), so a handler may block briefly (on the table
// lock). Each connection belongs to one I/O thread for its whole life: every
// thread accepts, and a new connection stays on the thread that took it
// unless that thread has work (a connection not waiting between requests)
// while another has none, or neither has and the other holds two kept
// connections fewer: two clients are not queued behind one blocked handler
// while another thread is free, and while every thread works no connection
// is passed between threads.
// Connections are taken with accept4 (non-blocking, close-on-exec) straight
// onto that thread; the time-outs of a thread's connections share one timer
// (http_deadlines.h).
//
// A handler may also take what the server knows of the request besides its
// text (the peer's address, the path), for an endpoint that serves only some
// peers; and a service endpoint (metrics, health) may answer with a status
// and a content type of its own (`ReplyHandler`).
//
// Threads: Start and Stop from one controlling thread; the handler runs on
// the pool's threads, several at once, and must be thread-safe. A handler
// that throws gets the empty reply. Stop (also run by the destructor) closes
// the listening socket and every connection and joins the pool; the handler
// is not called after Stop returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace gate {

struct HttpServerOptions {
  // 0 binds a free port; `port()` tells which after Start.
  uint16_t port = 0;
  std::string bind_address = "0.0.0.0";
  size_t body_limit = 1 << 20;
  // Waiting for the first byte of a request (keep-alive connections too).
  std::chrono::milliseconds idle_timeout{30000};
  // From the first byte of a request to the end of its head.
  std::chrono::milliseconds head_timeout{5000};
  // Reading the body after the head.
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  // Asynchronous connections cost a few kilobytes each; the owner keeps the
  // cap below the process's descriptor limit.
  int max_connections = 4096;
  // Connections one peer address may hold open; 0: no limit of its own.
  int max_connections_per_peer = 32;
  // I/O threads; 0: one per core.
  int threads = 0;
};

// What the server knows of a request besides its text.
struct HttpRequestInfo {
  // The peer's address: dotted IPv4 ("127.0.0.1"; an IPv4-mapped IPv6 peer
  // in its IPv4 form), another IPv6 peer in its text form; empty when the
  // connection could not tell.
  std::string peer_address;
  // The path of the request target, without its query ("/metrics").
  std::string path;
};

// A reply with a status and a content type of its own.
struct HttpReply {
  int status = 200;
  std::string content_type;  // none sent when empty
  std::string body;
};

class HttpServer {
 public:
  // Takes the request text, returns the reply body.
  using Handler = std::function<std::string(std::string_view request_text)>;
  using PeerHandler =
      std::function<std::string(std::string_view request_text, const HttpRequestInfo& info)>;

  using ReplyHandler =
      std::function<HttpReply(std::string_view request_text, const HttpRequestInfo& info)>;

  HttpServer(HttpServerOptions options, Handler handler);
  HttpServer(HttpServerOptions options, PeerHandler handler);
  HttpServer(HttpServerOptions options, ReplyHandler handler);
  // No handler: every request gets the empty reply.
  HttpServer(HttpServerOptions options, std::nullptr_t) : HttpServer(std::move(options), ReplyHandler()) {}
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts the pool. False with a message naming the
  // address and port when the port cannot be listened on (in use, no
  // permission); a second Start on a running server fails too.
  bool Start(std::string* error);
  void Stop();

  bool running() const;
  // The port actually bound; 0 before a successful Start.
  uint16_t port() const;
  // Connections open right now (for tests and diagnostics).
  int open_connections() const;
  // Connections closed to make room, refused (full, or over the per-peer
  // cap), and failed accepts, so far.
  uint64_t evicted_connections() const;
  // Connections waiting for the first byte of a request.
  int idle_connections() const;
  uint64_t refused_connections() const;
  uint64_t accept_errors() const;

  // The request text of a request with this body and request target
  // ("/path?query"); exposed for tests.
  static std::string RequestText(std::string_view body, std::string_view target);

  // Appends the head of a reply as the server writes it: the status line
  // (`version` 10 or 11, `status` 100..999 with its standard reason), then
  // "Connection" when the keep-alive choice differs from the version's
  // default, "Content-Type" when not empty and "Content-Length" when given,
  // each ending in CRLF, then the empty line. Exposed for tests.
  static void AppendReplyHead(std::string* out, unsigned version, unsigned status, bool keep_alive,
                              std::string_view content_type, std::optional<size_t> content_length);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gate
