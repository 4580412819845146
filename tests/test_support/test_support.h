#pragma once

// Helpers of the core's tests: temporary working folders, free ports, and a
// small blocking HTTP client.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

namespace gate::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("gatesvc_" + std::string(info ? info->name() : "test") + "_" +
             std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  void Write(const std::string& name, const std::string& contents) const {
    std::ofstream(path_ / name, std::ios::binary) << contents;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A socket bound to a port the system chose. Listening, it holds the port
// against another server; bound but not listening, connections to it are
// refused (a message server that is not there).
class HeldPort {
 public:
  explicit HeldPort(bool listen) : acceptor_(io_) {
    using boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(boost::asio::ip::make_address("0.0.0.0"), 0));
    if (listen) acceptor_.listen();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

// A port that was free a moment ago.
inline uint16_t FreePort() { return HeldPort(false).port(); }

// True when nothing listens on `port` and it can be bound.
inline bool PortIsFree(uint16_t port) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::acceptor a(io);
  boost::system::error_code ec;
  a.open(tcp::v4(), ec);
  a.set_option(boost::asio::socket_base::reuse_address(true), ec);
  a.bind(tcp::endpoint(boost::asio::ip::make_address("0.0.0.0"), port), ec);
  return !ec;
}

struct HttpReply {
  bool ok = false;  // a complete reply arrived
  int status = 0;
  std::string body;
  std::string content_length;
};

// One request on a fresh connection to 127.0.0.1:port.
inline HttpReply HttpExchange(uint16_t port, const std::string& method, const std::string& target,
                              const std::string& body = "") {
  namespace http = boost::beast::http;
  using boost::asio::ip::tcp;
  HttpReply reply;
  try {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "localhost");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == "HEAD");
    http::read(socket, buffer, parser);
    reply.ok = true;
    reply.status = static_cast<int>(parser.get().result_int());
    reply.body = parser.get().body();
    reply.content_length = std::string(parser.get()[http::field::content_length]);
  } catch (const std::exception&) {
    reply.ok = false;
  }
  return reply;
}

// Sends a request head alone (no body) to 127.0.0.1:port and returns the
// status of the reply; 0 when none came.
inline int StatusForHead(uint16_t port, const std::string& head) {
  namespace http = boost::beast::http;
  using boost::asio::ip::tcp;
  try {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    boost::asio::write(socket, boost::asio::buffer(head));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return static_cast<int>(res.result_int());
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace gate::testing
