/*
 * Drives HTTP load over loopback and hosts the nginx anchor. Exchange performs one request on a
 * fresh socket and reads until the peer closes. RunLoad runs one thread per client around
 * Exchange, each thread with its own LoadResult, and merges them after a shared stop flag ends the
 * run. Nginx writes the body and a configuration into a per-process temporary folder, forks nginx
 * on a port from FreeLoopbackPort, and probes /reply with Exchange until it answers 200.
 */
#include "bench/gatesvc/cabinet/http_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace gate::bench {

namespace {

using Clock = std::chrono::steady_clock;

// One exchange on a new connection; false when the connection fails or the
// status is not 200.
bool Exchange(uint16_t port, const std::string& request, size_t* body_bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Loops because send may take only part of the request; MSG_NOSIGNAL turns a closed peer into an
  // error return rather than SIGPIPE.
  for (size_t sent = 0; ok && sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) ok = false;
    else sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[16384];
  // Reads until recv returns 0, the server closing the connection as the requests' Connection:
  // close asks; a negative return marks the exchange failed.
  while (ok) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok || !reply.starts_with("HTTP/1.1 200")) return false;
  // The body size is everything after the blank line that ends the headers; a reply without one
  // counts as an empty body.
  const size_t head = reply.find("\r\n\r\n");
  *body_bytes = head == std::string::npos ? 0 : reply.size() - head - 4;
  return true;
}

}  // namespace

double LoadResult::Percentile(double q) {
  if (latencies_ms.empty()) return 0;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // The index is q times the count, clamped to the last: with 1 000 samples, q 0.99 gives index
  // 990 and q 1.0 gives 999.
  const size_t i =
      std::min(latencies_ms.size() - 1, static_cast<size_t>(q * static_cast<double>(latencies_ms.size())));
  return latencies_ms[i];
}

std::string PostRequest(uint16_t port, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

LoadResult RunLoad(uint16_t port, const std::vector<std::string>& requests, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<LoadResult> per_client(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      LoadResult& r = per_client[static_cast<size_t>(c)];
      // Clients start 7919 apart in the list, wrapped by the modulo below, so they do not all send
      // the same request at once.
      size_t i = static_cast<size_t>(c) * 7919;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        size_t body = 0;
        if (Exchange(port, requests[i++ % requests.size()], &body) && body > 0) {
          ++r.requests;
          r.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
          ++r.failures;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  LoadResult total;
  // The duration runs from before the threads start to after all have joined, so it includes their
  // start-up and the last exchange each had in flight.
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& r : per_client) {
    total.requests += r.requests;
    total.failures += r.failures;
    total.latencies_ms.insert(total.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
  }
  return total;
}

void PrintLoad(const char* what, LoadResult r) {
  std::printf("%-34s %8.0f requests/s  p50 %.3f ms  p99 %.3f ms  failures %llu\n", what, r.Rate(),
              r.Percentile(0.5), r.Percentile(0.99), static_cast<unsigned long long>(r.failures));
}

uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

Nginx::Nginx(const std::string& binary, const std::string& body) {
  // The pid in the folder name keeps concurrent runs apart.
  dir_ = std::filesystem::temp_directory_path() / ("cabinet_bench_nginx_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir_ / "html");
  std::ofstream(dir_ / "html" / "reply", std::ios::binary) << body;
  port_ = FreeLoopbackPort();
  const std::string d = dir_.string();
  std::ofstream conf(dir_ / "nginx.conf");
  // daemon off keeps nginx in the forked process, so pid_ is the master that the destructor
  // signals.
  conf << "worker_processes auto;\n"
       << (::getuid() == 0 ? "user root;\n" : "") << "daemon off;\nerror_log " << d << "/error.log;\npid " << d
       << "/nginx.pid;\nevents { worker_connections 1024; }\n"
       << "http {\n access_log off;\n client_body_temp_path " << d << ";\n proxy_temp_path " << d
       << ";\n fastcgi_temp_path " << d << ";\n uwsgi_temp_path " << d << ";\n scgi_temp_path " << d
       << ";\n server {\n  listen 127.0.0.1:" << port_ << ";\n  root " << d
       << "/html;\n  default_type text/plain;\n }\n}\n";
  conf.close();
  pid_ = ::fork();
  // In the child: exec nginx; if exec fails, _Exit keeps the child from continuing the parent's
  // code.
  if (pid_ == 0) {
    const std::string c = d + "/nginx.conf";
    const std::string p = d + "/";
    ::execl(binary.c_str(), binary.c_str(), "-c", c.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const std::string probe = "GET /reply HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // Up to 100 probes 50 ms apart, about 5 s in all; ok_ turns true at the first 200 reply.
  for (int i = 0; i < 100 && !ok_; ++i) {
    size_t n = 0;
    ok_ = Exchange(port_, probe, &n);
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Nginx::~Nginx() {
  // SIGQUIT asks nginx to shut down gracefully, and waitpid reaps it before its folder is removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGQUIT);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace gate::bench
