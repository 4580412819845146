// The libcurl client against a one-connection server on loopback that
// records the request's bytes and answers with a canned reply, or never.

#include "techpad/client/curl_http_client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace gate {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Binds loopback port 0 so the system picks a free port, serves exactly one connection on its own
// thread and records what arrived.
class OneShotServer {
 public:
  // `reply` empty: the server reads the request and never answers.
  explicit OneShotServer(std::string reply)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)), reply_(std::move(reply)) {
    // The thread starts in the constructor, so port() and request() can be used as soon as the
    // object exists.
    thread_ = std::thread([this] { Serve(); });
  }
  // Releases a Serve that holds a connection open without replying, then waits for the thread;
  // without the release, join would never return.
  ~OneShotServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  std::string request() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
  }

 private:
  void Serve() {
    // Any asio error, such as a client that closes early, ends Serve quietly through the catch
    // below.
    try {
      tcp::socket socket(io_);
      acceptor_.accept(socket);
      std::string data;
      // Reads up to the blank line that ends the headers; head is the offset just past it, and
      // data may already hold part of the body.
      const size_t head = boost::asio::read_until(socket, boost::asio::dynamic_buffer(data), "\r\n\r\n");
      size_t length = 0;
      const size_t at = data.find("Content-Length: ");
      // Content-Length counts only if it is found in the headers; without it the body is taken as
      // empty.
      if (at != std::string::npos && at < head) length = std::stoul(data.substr(at + 16));
      if (data.size() < head + length) {
        // Reads exactly the body bytes still missing, so the stored request is the whole message
        // and no more.
        boost::asio::read(socket, boost::asio::dynamic_buffer(data), boost::asio::transfer_exactly(head + length - data.size()));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Stored under the mutex because the test thread polls request() while Serve runs.
        request_ = data;
      }
      // An empty reply keeps the connection open and unanswered until the destructor sets
      // released_.
      if (reply_.empty()) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return released_; });
        return;
      }
      boost::asio::write(socket, boost::asio::buffer(reply_));
    } catch (const std::exception&) {
    }
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  const std::string reply_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::string request_;
  std::thread thread_;
};

// Content-Length and Connection: close tell the client where the body ends; the reason phrase is
// just X.
std::string Reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(CurlHttpClientTest, PostsTheBodyToTheBareAddress) {
  OneShotServer server(Reply(200, "{\"rez\":\"ok\"}"));
  CurlHttpClient client;
  std::string reply;
  const std::string body = "{\"command\":\"GetObjectsObsl\",\"user\":\"a\",\"password\":\"b\"}";
  ASSERT_TRUE(client.Post("127.0.0.1", server.port(), body, &reply));
  EXPECT_EQ(reply, "{\"rez\":\"ok\"}");
  const std::string request = server.request();
  // The request line must be a POST to "/", with no Content-Type or Expect header and the body
  // last.
  EXPECT_EQ(request.rfind("POST / HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
  EXPECT_EQ(request.find("Expect"), std::string::npos) << request;
  EXPECT_EQ(request.substr(request.size() - body.size()), body);
}

TEST(CurlHttpClientTest, FailuresGiveNoReply) {
  CurlHttpClient client;
  std::string reply = "old";
  {
    OneShotServer server(Reply(500, "error page"));
    // A 500 status counts as failure and clears reply, neither keeping the old text nor returning
    // the error page.
    EXPECT_FALSE(client.Post("127.0.0.1", server.port(), "x", &reply));
    EXPECT_EQ(reply, "");
  }
  // Nothing listens on the port any more.
  std::string port;
  {
    // Posting once lets the one-shot server finish; after the block the port is closed, so the
    // next Post finds nothing listening.
    OneShotServer closed(Reply(200, ""));
    port = closed.port();
    client.Post("127.0.0.1", port, "x", &reply);
  }
  EXPECT_FALSE(client.Post("127.0.0.1", port, "x", &reply));
  // A port that is not a number and an empty host fail as well.
  EXPECT_FALSE(client.Post("127.0.0.1", "not a port", "x", &reply));
  EXPECT_FALSE(client.Post("", "", "x", &reply));
}

TEST(CurlHttpClientTest, ReplyAboveTheCapIsRefused) {
  CurlHttpLimits limits;
  limits.max_reply_bytes = 1000;
  CurlHttpClient client(limits);
  std::string reply;
  {
    OneShotServer server(Reply(200, std::string(1000, 'a')));
    // The cap is inclusive: exactly 1000 bytes pass, while 1001 are refused and reply is left
    // empty.
    EXPECT_TRUE(client.Post("127.0.0.1", server.port(), "x", &reply));
    EXPECT_EQ(reply.size(), 1000u);
  }
  OneShotServer server(Reply(200, std::string(1001, 'a')));
  EXPECT_FALSE(client.Post("127.0.0.1", server.port(), "x", &reply));
  EXPECT_EQ(reply, "");
}

TEST(CurlHttpClientTest, ShutdownAbortsAnExchangeThatGetsNoReply) {
  OneShotServer server("");
  CurlHttpClient client;
  std::string reply;
  bool ok = true;
  std::thread poster([&] { ok = client.Post("127.0.0.1", server.port(), "x", &reply); });
  while (server.request().empty()) std::this_thread::sleep_for(10ms);
  // Timing starts at Shutdown, which is called only once the server has the request, so Post is
  // waiting for a reply that never comes.
  const auto t0 = std::chrono::steady_clock::now();
  client.Shutdown();
  poster.join();
  EXPECT_FALSE(ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // the progress callback runs at least once a second
  // After Shutdown the client refuses further Posts.
  EXPECT_FALSE(client.Post("127.0.0.1", server.port(), "x", &reply));
}

}  // namespace
}  // namespace gate
