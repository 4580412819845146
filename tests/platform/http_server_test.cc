#include "platform/http_server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

namespace gate {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The server writes reply heads itself; they must stay byte for byte what
// Beast's serializer wrote for the same reply.
TEST(HttpReplyHeadTest, SameBytesAsBeastsSerializer) {
  struct Case {
    unsigned version;
    unsigned status;
    bool keep_alive;
    const char* content_type;
    bool has_length;
    size_t length;
  } cases[] = {
      {11, 200, true, "", true, 1170},
      {11, 200, false, "", true, 0},
      {10, 200, true, "", true, 5},
      {10, 200, false, "", true, 5},
      {11, 200, true, "text/plain; version=0.0.4", true, 12345678901ull},
      {11, 501, true, "", true, 0},
      {10, 501, false, "", true, 0},
      {11, 413, false, "", true, 0},
      {11, 431, false, "", true, 0},
      {11, 400, false, "", true, 0},
      {11, 503, true, "application/json", true, 17},
      {11, 204, true, "", false, 0},
      {11, 299, true, "", true, 3},  // no standard reason
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.status) + " " + c.content_type);
    http::response<http::empty_body> res;
    res.version(c.version);
    res.keep_alive(c.keep_alive);
    res.result(c.status);
    if (*c.content_type) res.set(http::field::content_type, c.content_type);
    if (c.has_length) res.content_length(c.length);
    std::ostringstream beast_bytes;
    beast_bytes << res.base();
    std::string ours;
    HttpServer::AppendReplyHead(&ours, c.version, c.status, c.keep_alive, c.content_type,
                                c.has_length ? std::optional<size_t>(c.length) : std::nullopt);
    EXPECT_EQ(ours, beast_bytes.str());
  }
}

TEST(HttpRequestTextTest, BodyAndQuery) {
  struct Case {
    const char* body;
    const char* target;
    const char* text;
  } cases[] = {
      {"", "/", ""},
      {"<GetObjects/>", "/", "<GetObjects/>"},
      {"<GetObjects/>", "/any/path", "<GetObjects/>"},
      {"a=1", "/x?b=2", "a=1&b=2"},
      {"", "/x?b=2&c=3", "b=2&c=3"},
      {"a=1", "/x?", "a=1"},
      // Neither part is URL-decoded.
      {"a=%41+b", "/?q=%42", "a=%41+b&q=%42"},
      {"{\"command\":\"x\"}", "?q", "{\"command\":\"x\"}&q"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpServer::RequestText(c.body, c.target), c.text)
        << "body " << c.body << " target " << c.target;
  }
}

// A blocking client connection to the server under test.
class Client {
 public:
  // `from` picks the client's own loopback address (any of 127.0.0.0/8).
  explicit Client(uint16_t port, const char* from = nullptr) : socket_(io_) {
    if (from != nullptr) {
      socket_.open(tcp::v4());
      socket_.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    }
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // Reads one response; false when the connection ends first.
  bool Read(http::response<http::string_body>* out, bool head = false) {
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return false;
    *out = parser.release();
    return true;
  }

  // True when the server has closed the connection (after any bytes it sent).
  bool ClosedByServer() {
    char c[4096];
    beast::error_code ec;
    for (;;) {
      socket_.read_some(asio::buffer(c), ec);
      if (ec) return ec == asio::error::eof || ec == asio::error::connection_reset;
    }
  }

  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

std::string Request(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& extra_headers = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: test\r\n" + extra_headers;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void StartServer(HttpServerOptions options = {}) {
    server_ = std::make_unique<HttpServer>(options, [this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mu_);
      texts_.emplace_back(text);
      return reply_;
    });
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    ASSERT_NE(server_->port(), 0);
  }

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }

  std::mutex mu_;
  std::vector<std::string> texts_;
  std::string reply_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, AnyMethodAndPathGetsStatus200WithTheHandlersBody) {
  reply_ = "<Reply/>";
  StartServer();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* text;
  } cases[] = {
      {"GET", "/", "", ""},
      {"GET", "/deep/path/x.html?user=1", "", "user=1"},
      {"POST", "/", "<GetEventsEObsl/>", "<GetEventsEObsl/>"},
      {"POST", "/cabinet?tel=79001234567", "{\"command\":\"LK_GetObjects\"}",
       "{\"command\":\"LK_GetObjects\"}&tel=79001234567"},
      {"HEAD", "/whatever", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Client client(server_->port());
    client.Send(Request(c.method, c.target, c.body));
    http::response<http::string_body> res;
    const bool head = std::string(c.method) == "HEAD";
    ASSERT_TRUE(client.Read(&res, head));
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), head ? "" : "<Reply/>");
    EXPECT_EQ(res[http::field::content_length], "8");
    EXPECT_EQ(res.count(http::field::content_type), 0u);
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts().back(), c.text);
  }
}

TEST_F(HttpServerTest, OtherMethodsAreNotServed) {
  StartServer();
  Client client(server_->port());
  client.Send(Request("PUT", "/", "x"));
  http::response<http::string_body> res;
  ASSERT_TRUE(client.Read(&res));
  EXPECT_EQ(res.result(), http::status::not_implemented);
  EXPECT_TRUE(texts().empty());
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  reply_ = "ok";
  StartServer();
  Client client(server_->port());
  for (int i = 0; i < 3; ++i) {
    client.Send(Request("POST", "/", "n=" + std::to_string(i)));
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res));
    EXPECT_EQ(res.body(), "ok");
    EXPECT_TRUE(res.keep_alive());
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"n=0", "n=1", "n=2"}));
}

TEST_F(HttpServerTest, ExpectContinueGetsTheBodyRead) {
  StartServer();
  Client client(server_->port());
  client.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  char buf[64] = {};
  const size_t n = client.socket().read_some(asio::buffer(buf));
  EXPECT_EQ(std::string(buf, n), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("abc");
  http::response<http::string_body> res;
  ASSERT_TRUE(client.Read(&res));
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(texts(), (std::vector<std::string>{"abc"}));
}

TEST_F(HttpServerTest, OversizedBodyIsRefusedBeforeItIsRead) {
  HttpServerOptions options;
  options.body_limit = 1000;
  StartServer(options);
  {
    // Only the header goes out: the refusal must not wait for the body.
    Client client(server_->port());
    client.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n");
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res));
    EXPECT_EQ(res.result(), http::status::payload_too_large);
    EXPECT_TRUE(client.ClosedByServer());
  }
  {
    // A chunked body that grows past the limit.
    Client client(server_->port());
    std::string chunk(600, 'x');
    client.Send("POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + chunk +
                "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n");
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res));
    EXPECT_EQ(res.result(), http::status::payload_too_large);
  }
  {
    // The limit itself is allowed.
    Client client(server_->port());
    client.Send(Request("POST", "/", std::string(1000, 'y')));
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res));
    EXPECT_EQ(res.result(), http::status::ok);
  }
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].size(), 1000u);
}

TEST_F(HttpServerTest, OversizedHeaderAndGarbageAreRefused) {
  StartServer();
  {
    Client client(server_->port());
    client.Send("GET / HTTP/1.1\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n");
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res));
    EXPECT_EQ(res.result(), http::status::request_header_fields_too_large);
  }
  {
    Client client(server_->port());
    client.Send("\x01\x02 garbage\r\n\r\n");
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res));
    EXPECT_EQ(res.result(), http::status::bad_request);
  }
  EXPECT_TRUE(texts().empty());
}

TEST_F(HttpServerTest, TricklingClientIsCutOffByTheHeadDeadline) {
  HttpServerOptions options;
  options.head_timeout = 400ms;
  StartServer(options);
  Client client(server_->port());
  const std::string request = Request("POST", "/", std::string(100, 'z'));
  const auto start = std::chrono::steady_clock::now();
  bool cut_off = false;
  for (char c : request) {
    beast::error_code ec;
    asio::write(client.socket(), asio::buffer(&c, 1), ec);
    if (ec) {
      cut_off = true;
      break;
    }
    // Each byte comes well inside the time-out; only the total is too slow.
    std::this_thread::sleep_for(50ms);
    if (std::chrono::steady_clock::now() - start > 3s) break;
  }
  if (!cut_off) cut_off = client.ClosedByServer();
  EXPECT_TRUE(cut_off);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(texts().empty());
}

// Each wait of a connection ends at its own time-out, counted from the start
// of that wait, and never earlier; the handler is not called.
TEST(HttpServerTimeOutTest, EachWaitEndsAtItsTimeOut) {
  struct Case {
    const char* what;
    std::chrono::milliseconds idle, head, read;
    std::string sent;  // after one whole request and its reply
    std::chrono::milliseconds expected;
  } cases[] = {
      {"idle keep-alive connection", 300ms, 5s, 5s, "", 300ms},
      {"head never finished", 5s, 300ms, 5s, "POST / HTTP/1.1\r\nHost: t", 300ms},
      {"body never finished", 5s, 5s, 300ms, "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 9\r\n\r\nabc", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerOptions options;
    options.idle_timeout = c.idle;
    options.head_timeout = c.head;
    options.read_timeout = c.read;
    std::atomic<int> calls{0};
    HttpServer server(options, [&calls](std::string_view) {
      calls.fetch_add(1);
      return std::string("x");
    });
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    Client client(server.port());
    client.Send(Request("GET", "/", ""));
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res));
    // The server armed the wait before this point, so it may end a little
    // sooner than a whole time-out from here, but not much.
    const auto start = std::chrono::steady_clock::now();
    if (!c.sent.empty()) client.Send(c.sent);
    EXPECT_TRUE(client.ClosedByServer());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, c.expected - 100ms);
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(calls.load(), 1);
  }
}

// A connection that arrives while the process is out of descriptors is
// taken once they are back, without waiting for another connection.
TEST(HttpServerAcceptTest, AConnectionWaitingThroughFailedAcceptsIsServed) {
  HttpServerOptions options;
  options.threads = 1;
  HttpServer server(options, [](std::string_view) { return std::string("x"); });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  // One request served first, on a connection kept open until descriptors
  // are back: the I/O thread is running, and what it does for a connection
  // the first time (the sanitizer builds check a type's first use with a
  // pipe) is not done while none can be made.
  Client warm(server.port());
  warm.Send(Request("GET", "/", ""));
  {
    http::response<http::string_body> res;
    ASSERT_TRUE(warm.Read(&res));
  }
  // The client's socket is made before descriptors run out.
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // No descriptor can be made once the lowest free number is the limit.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()), ec);
  for (int i = 0; i < 400 && server.accept_errors() == 0; ++i) std::this_thread::sleep_for(5ms);
  const uint64_t errors = server.accept_errors();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_GE(errors, 1u);
  // A server that waits for another connection instead fails the read.
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ASSERT_EQ(::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  const std::string request = Request("GET", "/", "");
  asio::write(socket, asio::buffer(request));
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.body(), "x");
}

// Waits until the server counts `n` open connections (and `idle` of them
// waiting for a request, when given).
bool WaitForOpen(const HttpServer& server, int n, int idle = -1) {
  auto done = [&] {
    return server.open_connections() == n && (idle < 0 || server.idle_connections() == idle);
  };
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST_F(HttpServerTest, ConnectionsOverTheCapAreClosedWhenNoneIsIdle) {
  HttpServerOptions options;
  options.max_connections = 2;
  StartServer(options);
  // Both are in the middle of a request head: neither is idle.
  Client a(server_->port());
  Client b(server_->port());
  a.Send("GET / HTTP/1.1\r\n");
  b.Send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(WaitForOpen(*server_, 2, 0));
  Client c(server_->port());
  EXPECT_TRUE(c.ClosedByServer());
  // The two within the cap are still served.
  a.Send("Host: test\r\n\r\n");
  http::response<http::string_body> res;
  ASSERT_TRUE(a.Read(&res));
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(server_->refused_connections(), 1u);
}

TEST_F(HttpServerTest, AFullServerClosesTheLongestIdleConnectionFirst) {
  HttpServerOptions options;
  options.max_connections = 3;
  StartServer(options);
  http::response<http::string_body> res;
  // An idle keep-alive connection after its request, a newer idle one that
  // sent nothing yet, and one in the middle of a request head.
  Client keep_alive(server_->port());
  keep_alive.Send(Request("GET", "/", ""));
  ASSERT_TRUE(keep_alive.Read(&res));
  ASSERT_TRUE(WaitForOpen(*server_, 1, 1));
  Client silent(server_->port());
  ASSERT_TRUE(WaitForOpen(*server_, 2, 2));
  Client busy(server_->port());
  busy.Send("POST / HTTP/1.1\r\n");
  ASSERT_TRUE(WaitForOpen(*server_, 3, 2));

  Client fresh(server_->port());
  EXPECT_TRUE(keep_alive.ClosedByServer());
  fresh.Send(Request("GET", "/", ""));
  ASSERT_TRUE(fresh.Read(&res));
  EXPECT_EQ(res.result(), http::status::ok);
  ASSERT_TRUE(WaitForOpen(*server_, 3, 2));

  Client second(server_->port());
  EXPECT_TRUE(silent.ClosedByServer());
  busy.Send("Host: test\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(busy.Read(&res));
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(server_->evicted_connections(), 2u);
}

TEST_F(HttpServerTest, OnePeerHoldsAtMostItsShareOfConnections) {
  HttpServerOptions options;
  options.max_connections_per_peer = 2;
  StartServer(options);
  Client a(server_->port(), "127.0.0.2");
  Client b(server_->port(), "127.0.0.2");
  ASSERT_TRUE(WaitForOpen(*server_, 2));
  Client over(server_->port(), "127.0.0.2");
  EXPECT_TRUE(over.ClosedByServer());
  // Another address is served all the same.
  Client other(server_->port(), "127.0.0.3");
  other.Send(Request("GET", "/", ""));
  http::response<http::string_body> res;
  ASSERT_TRUE(other.Read(&res));
  EXPECT_EQ(res.result(), http::status::ok);
}

TEST(HttpServerPeerTest, ThePeerHandlerIsToldThePeersAddress) {
  std::mutex mu;
  std::string seen;
  HttpServer server(HttpServerOptions{}, [&](std::string_view, const HttpRequestInfo& info) {
    std::lock_guard<std::mutex> lock(mu);
    seen = info.peer_address;
    return std::string("ok");
  });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  Client client(server.port(), "127.0.0.4");
  client.Send(Request("GET", "/", ""));
  http::response<http::string_body> res;
  ASSERT_TRUE(client.Read(&res));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, "127.0.0.4");
}

TEST(HttpServerConcurrencyTest, RequestsAreServedAtOnce) {
  // Each handler waits until a second one is running: served one after the
  // other, neither would ever return before the deadline.
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  int most_at_once = 0;
  HttpServerOptions options;
  options.threads = 2;  // whatever the machine's cores
  HttpServer server(options, [&](std::string_view) {
    std::unique_lock<std::mutex> lock(mu);
    ++inside;
    most_at_once = std::max(most_at_once, inside);
    cv.notify_all();
    cv.wait_for(lock, 5s, [&] { return most_at_once >= 2; });
    --inside;
    return std::string("done");
  });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&] {
      Client client(server.port());
      client.Send(Request("GET", "/", ""));
      http::response<http::string_body> res;
      if (client.Read(&res) && res.body() == "done") answered.fetch_add(1);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 2);
  EXPECT_EQ(most_at_once, 2);
}

// Kept connections that each wait for their next request are no work: a
// thread that holds two more of them than another leaves the next one to
// it, so three connections opened one after another are served by both
// threads, whichever takes them.
TEST(HttpServerConcurrencyTest, KeptConnectionsAreSharedBetweenThreads) {
  std::mutex mu;
  std::vector<std::thread::id> served_by;
  HttpServerOptions options;
  options.threads = 2;
  HttpServer server(options, [&](std::string_view) {
    std::lock_guard<std::mutex> lock(mu);
    served_by.push_back(std::this_thread::get_id());
    return std::string("done");
  });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  std::vector<std::unique_ptr<Client>> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(std::make_unique<Client>(server.port()));
    kept.back()->Send(Request("GET", "/", ""));
    http::response<http::string_body> res;
    ASSERT_TRUE(kept.back()->Read(&res));
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(served_by.size(), 3u);
  EXPECT_TRUE(served_by[0] != served_by[1] || served_by[0] != served_by[2]);
}

// A thread whose handler is blocked is never given a new connection, even
// once it holds fewer connections than the thread that takes them: kept
// connections opened one after another while the handler waits are all
// answered at once.
TEST(HttpServerConcurrencyTest, ABlockedHandlersThreadIsNotGivenNewConnections) {
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  bool released = false;
  HttpServerOptions options;
  options.threads = 2;
  HttpServer server(options, [&](std::string_view text) {
    std::unique_lock<std::mutex> lock(mu);
    if (text == "wait") {
      waiting = true;
      cv.notify_all();
      return std::string(cv.wait_for(lock, 5s, [&] { return released; }) ? "released" : "timed out");
    }
    if (text == "release") {
      released = true;
      cv.notify_all();
    }
    return std::string("done");
  });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  auto exchange = [&](Client& client, const std::string& text) {
    client.Send(Request("POST", "/", text));
    http::response<http::string_body> res;
    return client.Read(&res) ? res.body() : std::string("no reply");
  };
  std::string waited;
  std::thread blocked([&] {
    Client client(server.port());
    waited = exchange(client, "wait");
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 5s, [&] { return waiting; });
  }
  std::vector<std::unique_ptr<Client>> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(std::make_unique<Client>(server.port()));
    EXPECT_EQ(exchange(*kept.back(), "kept"), "done") << i;
  }
  Client last(server.port());
  EXPECT_EQ(exchange(last, "release"), "done");
  blocked.join();
  EXPECT_EQ(waited, "released");
}

TEST(HttpServerLifecycleTest, PortInUseIsReportedWithThePort) {
  HttpServer first({}, nullptr);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  HttpServerOptions options;
  options.port = first.port();
  HttpServer second(options, nullptr);
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find(":" + std::to_string(first.port())), std::string::npos) << error;
  EXPECT_FALSE(second.running());
  EXPECT_EQ(second.port(), 0);
}

TEST(HttpServerLifecycleTest, HandlerThatThrowsGetsTheEmptyReply) {
  HttpServer server({}, [](std::string_view) -> std::string { throw std::runtime_error("x"); });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  Client client(server.port());
  client.Send(Request("GET", "/", ""));
  http::response<http::string_body> res;
  ASSERT_TRUE(client.Read(&res));
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), "");
}

// A service endpoint answers by path with a status and content type of its
// own; HEAD gets the length of the body it would have had.
TEST(HttpServerLifecycleTest, ReplyHandlerGivesStatusAndContentTypeByPath) {
  HttpServer server({}, HttpServer::ReplyHandler([](std::string_view, const HttpRequestInfo& info) {
                      if (info.path == "/ready") return HttpReply{200, "text/plain", "ready\n"};
                      return HttpReply{503, "", "not " + info.path + "\n"};
                    }));
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* content_type;
    const char* body;
    const char* length;
  } cases[] = {
      {"GET", "/ready", 200, "text/plain", "ready\n", "6"},
      {"GET", "/ready?x=1", 200, "text/plain", "ready\n", "6"},
      {"HEAD", "/ready", 200, "text/plain", "", "6"},
      {"POST", "/other", 503, "", "not /other\n", "11"},
  };
  Client client(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    client.Send(Request(c.method, c.target, ""));
    http::response<http::string_body> res;
    ASSERT_TRUE(client.Read(&res, std::string(c.method) == "HEAD"));
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(std::string(res[http::field::content_type]), c.content_type);
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(std::string(res[http::field::content_length]), c.length);
  }
}

TEST(HttpServerLifecycleTest, StopClosesOpenConnectionsAndCanRestart) {
  HttpServer server({}, [](std::string_view) { return std::string("x"); });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const uint16_t port = server.port();
  Client idle(port);
  for (int i = 0; i < 200 && server.open_connections() < 1; ++i) std::this_thread::sleep_for(5ms);
  server.Stop();
  EXPECT_FALSE(server.running());
  EXPECT_EQ(server.open_connections(), 0);
  EXPECT_TRUE(idle.ClosedByServer());
  ASSERT_TRUE(server.Start(&error)) << error;
  Client client(server.port());
  client.Send(Request("GET", "/", ""));
  http::response<http::string_body> res;
  ASSERT_TRUE(client.Read(&res));
  EXPECT_EQ(res.body(), "x");
}

}  // namespace
}  // namespace gate
