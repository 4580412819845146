// The technician endpoint over HTTP, as the technician program uses it: one
// new TCP connection per request. Serves the scaled station (tech_scene.h)
// through the service's HTTP server and prints:
//  1. GetObjectsObsl requests per second, against nginx serving a static file
//     of the same size on the same machine in the same run (goal: at least
//     half of nginx's rate);
//  2. latency of GetEventsEObsl under 50 concurrent clients (goal: p99 below
//     10 ms).
//
//   tech_http_bench [--nginx PATH] [--seconds N] [--clients N]
//
// nginx is started from PATH (default /usr/sbin/nginx) with a configuration
// of its own in a temporary folder and stopped at the end; without it the
// comparison is skipped. bench/gatesvc/core/tech_http_bench.sh installs it and
// runs this driver.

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/gatesvc/core/tech_scene.h"
#include "platform/http_server.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;

// Rate divides by `seconds`, which RunLoad sets from the elapsed wall time. Percentile sorts in
// place and picks index floor(q·n), clamped to the last element.
struct LoadResult {
  double seconds = 0;
  uint64_t requests = 0;
  uint64_t failures = 0;
  std::vector<double> latencies_ms;

  double Rate() const { return static_cast<double>(requests) / seconds; }
  double Percentile(double q) {
    if (latencies_ms.empty()) return 0;
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const size_t i = std::min(latencies_ms.size() - 1, static_cast<size_t>(q * static_cast<double>(latencies_ms.size())));
    return latencies_ms[i];
  }
};

// One exchange on a new connection; the reply is read until the server
// closes. False when the connection fails or the status is not 200.
bool Exchange(uint16_t port, const std::string& request, size_t* body_bytes) {
  // Uses a blocking socket: each connect, send and recv waits, and the latency RunLoad measures
  // includes connection setup.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When connect fails, the send and read loops are skipped, but the socket is still closed.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  size_t sent = 0;
  while (ok && sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A send error or a zero-byte send aborts the exchange; partial sends continue from `sent`.
    if (n <= 0) ok = false;
    else sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[16384];
  // Reads until recv returns 0. This depends on the server closing the connection, which the
  // `Connection: close` header asks for.
  while (ok) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The reply must begin with the status line `HTTP/1.1 200`.
  if (!ok || !reply.starts_with("HTTP/1.1 200")) return false;
  const size_t head = reply.find("\r\n\r\n");
  *body_bytes = head == std::string::npos ? 0 : reply.size() - head - 4;
  return true;
}

// Starts one thread per client. Each thread writes only its own LoadResult, so only the stop flag
// is shared. Threads check the flag between exchanges, so the run can overrun `seconds` by one
// exchange per client.
LoadResult RunLoad(uint16_t port, const std::vector<std::string>& requests, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<LoadResult> per_client(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      LoadResult& r = per_client[static_cast<size_t>(c)];
      size_t i = static_cast<size_t>(c) * 7919;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        size_t body = 0;
        // A request counts only when the status is 200 and the body is non-empty; everything else
        // is a failure.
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
  // Elapsed time is taken after all threads have joined, so Rate includes the final overrun.
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& r : per_client) {
    total.requests += r.requests;
    total.failures += r.failures;
    total.latencies_ms.insert(total.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
  }
  return total;
}

// Builds a POST with `Connection: close`, so the server closes after replying; Exchange's read
// loop depends on this.
std::string Post(uint16_t port, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Binds to port 0 so the kernel picks a free loopback port, reads it back, then closes the socket.
// nginx binds that port afterwards.
uint16_t FreePort() {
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

// nginx with a configuration of its own, serving `body` as /reply; stopped
// by the destructor.
class Nginx {
 public:
  // Writes the reply file and a configuration into a directory named after this process's pid,
  // forks nginx, and polls until it serves the file.
  Nginx(const std::string& binary, const std::string& body) {
    dir_ = std::filesystem::temp_directory_path() / ("tech_http_bench_nginx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "html");
    std::ofstream(dir_ / "html" / "reply", std::ios::binary) << body;
    port_ = FreePort();
    std::ofstream conf(dir_ / "nginx.conf");
    // `daemon off` keeps the forked child as nginx's master process, so the destructor can signal
    // and reap it by pid_.
    conf << "worker_processes auto;\n"
         << (::getuid() == 0 ? "user root;\n" : "")
         << "daemon off;\nerror_log " << (dir_ / "error.log").string() << ";\npid " << (dir_ / "nginx.pid").string()
         << ";\nevents { worker_connections 1024; }\n"
         << "http {\n access_log off;\n client_body_temp_path " << dir_.string() << ";\n proxy_temp_path "
         << dir_.string() << ";\n fastcgi_temp_path " << dir_.string() << ";\n uwsgi_temp_path " << dir_.string()
         << ";\n scgi_temp_path " << dir_.string() << ";\n server {\n  listen 127.0.0.1:" << port_
         << ";\n  root " << (dir_ / "html").string() << ";\n  default_type text/plain;\n }\n}\n";
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string c = (dir_ / "nginx.conf").string();
      const std::string p = dir_.string() + "/";
      ::execl(binary.c_str(), binary.c_str(), "-c", c.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
      // If exec fails, the child exits with 127 without running the parent's destructors or exit
      // handlers.
      std::_Exit(127);
    }
    // Wait until it answers.
    const std::string probe = "GET /reply HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Probes at most 100 times, 50 ms apart, so about 5 seconds. If no probe succeeds, ok_ stays
    // false.
    for (int i = 0; i < 100; ++i) {
      size_t n = 0;
      if (Exchange(port_, probe, &n)) {
        ok_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // SIGQUIT asks nginx to shut down gracefully, and waitpid reaps it. Errors while removing the
  // directory are ignored.
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Options come in key-value pairs. Unknown keys and a trailing unpaired argument are ignored, and
// atof or atoi yield 0 for malformed numbers.
int Main(int argc, char** argv) {
  std::string nginx_binary = "/usr/sbin/nginx";
  double seconds = 5;
  int clients = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--nginx") nginx_binary = argv[i + 1];
    else if (key == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (key == "--clients") clients = std::atoi(argv[i + 1]);
  }

  std::printf("building the station (20000 objects, 100 technicians, 1M journal entries)...\n");
  TechScene& scene = TechBenchScene();
  // The server hands each request text to the indexed endpoint and returns its reply.
  HttpServer server(HttpServerOptions{}, [&scene](std::string_view text) { return scene.indexed->Handle(text); });
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "cannot start the HTTP server: %s\n", error.c_str());
    return 1;
  }
  const uint16_t port = server.port();

  std::vector<std::string> objects;
  for (const std::string& body : scene.objects_requests) objects.push_back(Post(port, body));
  // The first objects request's reply becomes the static file nginx serves, so both servers send
  // bodies of the same size.
  const std::string sample_reply = scene.indexed->Handle(scene.objects_requests.front());
  std::printf("GetObjectsObsl reply: %zu bytes\n", sample_reply.size());

  double nginx_rate = 0;
  if (std::filesystem::exists(nginx_binary)) {
    Nginx nginx(nginx_binary, sample_reply);
    if (nginx.ok()) {
      const std::vector<std::string> get = {"GET /reply HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"};
      // Half a second of warm-up whose results are discarded, as before each measured objects run
      // below.
      RunLoad(nginx.port(), get, clients, 0.5);  // warm-up
      LoadResult r = RunLoad(nginx.port(), get, clients, seconds);
      nginx_rate = r.Rate();
      std::printf("nginx static file:       %8.0f requests/s  p50 %.2f ms  p99 %.2f ms  failures %llu\n", nginx_rate,
                  r.Percentile(0.5), r.Percentile(0.99), static_cast<unsigned long long>(r.failures));
    } else {
      std::printf("nginx did not start; comparison skipped\n");
    }
  } else {
    std::printf("no nginx at %s; comparison skipped\n", nginx_binary.c_str());
  }

  {
    // The HTTP server alone: the same reply from a handler that does nothing.
    HttpServer fixed(HttpServerOptions{}, [&sample_reply](std::string_view) { return sample_reply; });
    if (fixed.Start(&error)) {
      std::vector<std::string> posts;
      for (const std::string& body : scene.objects_requests) posts.push_back(Post(fixed.port(), body));
      RunLoad(fixed.port(), posts, clients, 0.5);  // warm-up
      LoadResult f = RunLoad(fixed.port(), posts, clients, seconds);
      std::printf("HTTP server, fixed reply: %7.0f requests/s  p50 %.2f ms  p99 %.2f ms  failures %llu\n", f.Rate(),
                  f.Percentile(0.5), f.Percentile(0.99), static_cast<unsigned long long>(f.failures));
      fixed.Stop();
    }
  }

  RunLoad(port, objects, clients, 0.5);  // warm-up
  LoadResult r = RunLoad(port, objects, clients, seconds);
  std::printf("GetObjectsObsl:          %8.0f requests/s  p50 %.2f ms  p99 %.2f ms  failures %llu\n", r.Rate(),
              r.Percentile(0.5), r.Percentile(0.99), static_cast<unsigned long long>(r.failures));
  if (nginx_rate > 0) std::printf("  ratio to nginx: %.2f (goal >= 0.5)\n", r.Rate() / nginx_rate);

  std::vector<std::string> events;
  for (const std::string& body : scene.events_requests) events.push_back(Post(port, body));
  // Always uses 50 clients, whatever --clients says, and runs without warm-up. Percentile(1.0)
  // gives the maximum latency.
  LoadResult e = RunLoad(port, events, 50, seconds);
  std::printf("GetEventsEObsl, 50 clients: %6.0f requests/s  p50 %.2f ms  p99 %.2f ms  max %.2f ms  failures %llu"
              " (goal p99 < 10 ms)\n",
              e.Rate(), e.Percentile(0.5), e.Percentile(0.99), e.Percentile(1.0),
              static_cast<unsigned long long>(e.failures));
  server.Stop();
  return 0;
}

}  // namespace
}  // namespace gate

// The exit status is 1 only when the HTTP server cannot start.
int main(int argc, char** argv) { return gate::Main(argc, argv); }
