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
//                   [--gatesvc PATH --stationsim PATH [--metrics-only 1]]
//
// With --gatesvc and --stationsim the endpoint is the real service, which
// replicates the same scaled station from the simulator and finds the journal
// in its "temp" folder; the driver then also drops the service's link twice
// and reports how long the service takes to replicate the whole station
// again, first with the endpoint idle and then under 50 events clients.
// Without them the endpoint runs in this process behind the same HTTP server.
// The real service also opens its metrics port; the driver compares the
// GetObjectsObsl rate without scrapes with the rate while /metrics is scraped
// ten times a second, in alternating rounds (goal: within 3 %).
// --metrics-only 1 stops after that comparison.
//
// nginx is started from PATH (default /usr/sbin/nginx) with a configuration
// of its own in a temporary folder and stopped at the end; without it the
// comparison is skipped. bench/gatesvc/core/tech_http_bench.sh installs it and
// runs this driver.

#include <arpa/inet.h>
#include <fcntl.h>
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

#include "bench/gatesvc/technician/tech_scene.h"
#include "platform/http_server.h"
#include "tests/test_support/test_support.h"
#include "tools/station_data/scale_station.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;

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
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  size_t sent = 0;
  while (ok && sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) ok = false;
    else sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[16384];
  while (ok) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok || !reply.starts_with("HTTP/1.1 200")) return false;
  const size_t head = reply.find("\r\n\r\n");
  *body_bytes = head == std::string::npos ? 0 : reply.size() - head - 4;
  return true;
}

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
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& r : per_client) {
    total.requests += r.requests;
    total.failures += r.failures;
    total.latencies_ms.insert(total.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
  }
  return total;
}

std::string Post(uint16_t port, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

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
  Nginx(const std::string& binary, const std::string& body) {
    dir_ = std::filesystem::temp_directory_path() / ("tech_http_bench_nginx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "html");
    std::ofstream(dir_ / "html" / "reply", std::ios::binary) << body;
    port_ = FreePort();
    std::ofstream conf(dir_ / "nginx.conf");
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
      std::_Exit(127);
    }
    // Wait until it answers.
    const std::string probe = "GET /reply HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 100; ++i) {
      size_t n = 0;
      if (Exchange(port_, probe, &n)) {
        ok_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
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

// A program started in `folder` with its standard input from a pipe and its
// output to a file; stopped by the destructor.
class Process {
 public:
  Process(const std::string& program, std::vector<std::string> args, const std::filesystem::path& folder,
          const std::string& output)
      : output_(folder / output) {
    int in[2];
    if (::pipe(in) != 0) return;
    std::vector<char*> argv;
    args.insert(args.begin(), program);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in[0], 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(in[1]);
      if (::chdir(folder.c_str()) != 0) std::_Exit(126);
      ::execv(program.c_str(), argv.data());
      std::_Exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
  }
  ~Process() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) < 0) std::perror("write");
  }
  size_t Count(const std::string& text) const {
    std::ifstream in(output_, std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(in)), {});
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // The moment the output holds `text` `times` times; false after `limit`.
  bool WaitFor(const std::string& text, size_t times, double limit_seconds, Clock::time_point* at = nullptr) const {
    const auto deadline = Clock::now() + std::chrono::duration<double>(limit_seconds);
    while (Clock::now() < deadline) {
      if (Count(text) >= times) {
        if (at != nullptr) *at = Clock::now();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  int input_ = -1;
};

void PrintLoad(const char* what, LoadResult r) {
  std::printf("%-30s %8.0f requests/s  p50 %.2f ms  p99 %.2f ms  max %.2f ms  failures %llu\n", what, r.Rate(),
              r.Percentile(0.5), r.Percentile(0.99), r.Percentile(1.0), static_cast<unsigned long long>(r.failures));
}

// `gatesvc` replicating the same scaled station from `stationsim`, with the
// day journal in its "temp" folder.
struct ServiceUnderTest {
  std::filesystem::path folder;
  uint16_t port = 0;
  uint16_t metrics_port = 0;
  std::unique_ptr<Process> station;
  std::unique_ptr<Process> gatesvc;
};

bool StartService(const std::string& gatesvc_path, const std::string& stationsim_path, TechScene& scene,
                  ServiceUnderTest* s) {
  s->folder = std::filesystem::temp_directory_path() / ("tech_http_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(s->folder / "temp");
  const auto day = scene.day_files.Snapshot();
  const std::string base = (s->folder / "temp" / DayFiles::BaseNameFor(NowLocal())).string();
  for (const auto& [kind, ext] : {std::pair(DayFileKind::kFm8, ".fm8"), std::pair(DayFileKind::kFp8, ".fp8"),
                                  std::pair(DayFileKind::kFz8, ".fz8")}) {
    const DayFileBytes& b = day->file(kind);
    std::ofstream(base + ext, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                       static_cast<std::streamsize>(b.size()));
  }
  const uint16_t station_port = FreePort();
  s->port = FreePort();
  s->metrics_port = FreePort();
  std::ofstream(s->folder / "gatesvc.ini", std::ios::binary)
      << "[main]\r\nPortMetrics=" << s->metrics_port << "\r\nPortTeh=" << s->port << "\r\nPortJ=" << FreePort() << "\r\nPortDevice=" << FreePort()
      << "\r\nPortCommand=" << FreePort() << "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << station_port
      << "\r\n";
  s->station = std::make_unique<Process>(
      stationsim_path,
      std::vector<std::string>{"--port", std::to_string(station_port), "--station", "scale", "--objects", "20000",
                               "--technicians", "100"},
      s->folder, "stationsim.out");
  if (!s->station->WaitFor("listening on", 1, 120)) return false;
  s->gatesvc = std::make_unique<Process>(gatesvc_path, std::vector<std::string>{"--headless"}, s->folder, "gatesvc.out");
  Clock::time_point connected, loaded;
  if (!s->station->WaitFor("link connected", 1, 30, &connected)) return false;
  if (!s->station->WaitFor("link loaded table zadachp (", 1, 300, &loaded)) return false;
  std::printf("gatesvc replicated the station in %.2f s\n", std::chrono::duration<double>(loaded - connected).count());
  return true;
}

// The link is dropped and the service replicates the whole station again;
// the time from its new connection to the last table.
double Rereplicate(ServiceUnderTest& s, size_t round) {
  s.station->Send("disconnect");
  Clock::time_point connected, loaded;
  if (!s.station->WaitFor("link connected", round, 60, &connected)) return -1;
  if (!s.station->WaitFor("link loaded table zadachp (", round, 300, &loaded)) return -1;
  return std::chrono::duration<double>(loaded - connected).count();
}

int Main(int argc, char** argv) {
  std::string nginx_binary = "/usr/sbin/nginx";
  std::string gatesvc_path;
  std::string stationsim_path;
  double seconds = 5;
  int clients = 8;
  bool metrics_only = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--nginx") nginx_binary = argv[i + 1];
    else if (key == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (key == "--clients") clients = std::atoi(argv[i + 1]);
    else if (key == "--gatesvc") gatesvc_path = std::filesystem::absolute(argv[i + 1]).string();
    else if (key == "--stationsim") stationsim_path = std::filesystem::absolute(argv[i + 1]).string();
    else if (key == "--metrics-only") metrics_only = std::atoi(argv[i + 1]) != 0;
  }

  std::printf("building the station (20000 objects, 100 technicians, 1M journal entries)...\n");
  TechScene& scene = TechBenchScene();
  const std::string sample_reply = scene.indexed->Handle(scene.objects_requests.front());
  std::printf("GetObjectsObsl reply: %zu bytes\n", sample_reply.size());

  // The endpoint under test: the real service when its programs are given,
  // otherwise the endpoint in this process behind the same HTTP server.
  ServiceUnderTest service;
  std::unique_ptr<HttpServer> in_process;
  uint16_t port = 0;
  const bool real = !gatesvc_path.empty() && !stationsim_path.empty();
  if (real) {
    if (!StartService(gatesvc_path, stationsim_path, scene, &service)) {
      std::fprintf(stderr, "gatesvc or stationsim did not come up; see %s\n", service.folder.c_str());
      return 1;
    }
    port = service.port;
  } else {
    in_process = std::make_unique<HttpServer>(HttpServerOptions{},
                                              [&scene](std::string_view text) { return scene.indexed->Handle(text); });
    std::string error;
    if (!in_process->Start(&error)) {
      std::fprintf(stderr, "cannot start the HTTP server: %s\n", error.c_str());
      return 1;
    }
    port = in_process->port();
  }
  std::printf("endpoint: %s\n", real ? "gatesvc process" : "in process");

  std::vector<std::string> objects;
  for (const std::string& body : scene.objects_requests) objects.push_back(Post(port, body));
  std::vector<std::string> events;
  for (const std::string& body : scene.events_requests) events.push_back(Post(port, body));

  double nginx_rate = 0;
  if (std::filesystem::exists(nginx_binary)) {
    Nginx nginx(nginx_binary, sample_reply);
    if (nginx.ok()) {
      const std::vector<std::string> get = {"GET /reply HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"};
      RunLoad(nginx.port(), get, clients, 0.5);  // warm-up
      LoadResult r = RunLoad(nginx.port(), get, clients, seconds);
      nginx_rate = r.Rate();
      PrintLoad("nginx static file:", r);
    } else {
      std::printf("nginx did not start; comparison skipped\n");
    }
  } else {
    std::printf("no nginx at %s; comparison skipped\n", nginx_binary.c_str());
  }

  if (!real) {
    // The HTTP server alone: the same reply from a handler that does nothing.
    HttpServer fixed(HttpServerOptions{}, [&sample_reply](std::string_view) { return sample_reply; });
    std::string error;
    if (fixed.Start(&error)) {
      std::vector<std::string> posts;
      for (const std::string& body : scene.objects_requests) posts.push_back(Post(fixed.port(), body));
      RunLoad(fixed.port(), posts, clients, 0.5);  // warm-up
      PrintLoad("HTTP server, fixed reply:", RunLoad(fixed.port(), posts, clients, seconds));
      fixed.Stop();
    }
  }

  RunLoad(port, objects, clients, 0.5);  // warm-up
  LoadResult r = RunLoad(port, objects, clients, seconds);
  PrintLoad("GetObjectsObsl:", r);
  if (nginx_rate > 0) std::printf("  ratio to nginx: %.2f (goal >= 0.5)\n", r.Rate() / nginx_rate);

  if (real) {
    // The metrics' cost: rounds without scrapes and rounds with /metrics
    // scraped every 100 ms (ten times what a Prometheus server does), in
    // turn, so that a drift of the machine hits both alike.
    std::vector<double> quiet, scraped;
    uint64_t scrapes = 0;
    for (int round = 0; round < 6; ++round) {
      const bool scrape = round % 2 == 1;
      std::atomic<bool> stop{false};
      std::thread scraper;
      if (scrape) {
        scraper = std::thread([&] {
          while (!stop.load()) {
            if (testing::HttpExchange(service.metrics_port, "GET", "/metrics").status == 200) ++scrapes;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        });
      }
      const double rate = RunLoad(port, objects, clients, seconds).Rate();
      stop = true;
      if (scraper.joinable()) scraper.join();
      (scrape ? scraped : quiet).push_back(rate);
      std::printf("  GetObjectsObsl round %d, %s: %.0f/s\n", round + 1,
                  scrape ? "metrics scraped" : "no scrapes", rate);
    }
    std::sort(quiet.begin(), quiet.end());
    std::sort(scraped.begin(), scraped.end());
    const double q = quiet[quiet.size() / 2], m = scraped[scraped.size() / 2];
    std::printf("GetObjectsObsl median: %.0f/s without scrapes, %.0f/s scraped (%llu scrapes): "
                "%+.1f %% (goal within 3 %%)\n",
                q, m, static_cast<unsigned long long>(scrapes), (m - q) / q * 100.0);
    if (metrics_only) {
      std::error_code ec;
      service.gatesvc.reset();
      service.station.reset();
      std::filesystem::remove_all(service.folder, ec);
      return 0;
    }
  }

  PrintLoad("GetEventsEObsl, 50 clients:", RunLoad(port, events, 50, seconds));
  std::printf("  (goal p99 < 10 ms)\n");

  // The request and assignment lists of a technician with 100 of each,
  // against nginx serving a file of the same size. (The in-process scene has
  // them; stationsim's scale station has 5 of each per technician.)
  if (!real) {
    for (const auto& [what, bodies] : {std::pair("GetZayavki:", &scene.zayavki_requests),
                                       std::pair("GetPoruch:", &scene.poruch_requests)}) {
      const std::string list = scene.indexed->Handle(bodies->front());
      std::printf("%s reply %zu bytes\n", what, list.size());
      double list_nginx = 0;
      if (std::filesystem::exists(nginx_binary)) {
        Nginx nginx(nginx_binary, list);
        if (nginx.ok()) {
          const std::vector<std::string> get = {"GET /reply HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"};
          RunLoad(nginx.port(), get, clients, 0.5);
          LoadResult n = RunLoad(nginx.port(), get, clients, seconds);
          list_nginx = n.Rate();
          PrintLoad("  nginx, same size:", n);
        }
      }
      std::vector<std::string> posts;
      for (const std::string& body : *bodies) posts.push_back(Post(port, body));
      RunLoad(port, posts, clients, 0.5);
      LoadResult l = RunLoad(port, posts, clients, seconds);
      PrintLoad("  endpoint:", l);
      if (list_nginx > 0) std::printf("  ratio to nginx: %.2f (goal >= 0.5)\n", l.Rate() / list_nginx);
    }
  }

  if (real) {
    // PZayavka until the echoed update shows in GetZayavki: requests of the
    // technicians whose receipt is not confirmed yet, one after the other.
    std::vector<double> ms;
    for (int32_t serial = 1; serial <= 100 && ms.size() < 30; ++serial) {
      const std::string login = ScaleTechnicianLogin(serial);
      const std::string auth = "\"user\":\"" + login + "\",\"password\":\"pass" + login.substr(4) + "\"";
      const std::string list = testing::HttpExchange(port, "POST", "/", "{\"command\":\"GetZayavki\"," + auth + "}").body;
      for (size_t at = list.find("{\r\n\"n_abs\":\""); at != std::string::npos && ms.size() < 30;
           at = list.find("{\r\n\"n_abs\":\"", at + 1)) {
        const std::string block = list.substr(at, list.find("}\r\n", at) - at);
        const size_t st = block.find("\"sttech\":\"");
        if (st == std::string::npos || (std::atoi(block.c_str() + st + 10) & 1) != 0) continue;
        const std::string key = block.substr(12, block.find('"', 12) - 12);
        const auto t0 = Clock::now();
        testing::HttpExchange(port, "POST", "/", "{\"command\":\"PZayavka\"," + auth + ",\"n_abs\":\"" + key + "\"}");
        for (;;) {
          const std::string now = testing::HttpExchange(port, "POST", "/", "{\"command\":\"GetZayavki\"," + auth + "}").body;
          const size_t b = now.find("{\r\n\"n_abs\":\"" + key + "\",");
          const size_t s2 = b == std::string::npos ? b : now.find("\"sttech\":\"", b);
          if (s2 != std::string::npos && (std::atoi(now.c_str() + s2 + 10) & 1) != 0) break;
          if (Clock::now() - t0 > std::chrono::seconds(5)) break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
    if (!ms.empty()) {
      std::sort(ms.begin(), ms.end());
      std::printf("PZayavka -> echo in GetZayavki (%zu edits): median %.1f ms  max %.1f ms  (goal <= 150 ms)\n",
                  ms.size(), ms[ms.size() / 2], ms.back());
    }
  }

  if (real) {
    const double idle = Rereplicate(service, 2);
    std::printf("replication of the whole station, endpoint idle:      %.2f s\n", idle);
    std::atomic<bool> stop{false};
    std::thread load([&] {
      while (!stop.load()) RunLoad(port, events, 50, 1.0);
    });
    const double loaded = Rereplicate(service, 3);
    stop = true;
    load.join();
    std::printf("replication of the whole station, 50 events clients: %.2f s\n", loaded);
    std::error_code ec;
    service.gatesvc.reset();
    service.station.reset();
    std::filesystem::remove_all(service.folder, ec);
  }
  if (in_process) in_process->Stop();
  return 0;
}

}  // namespace
}  // namespace gate

int main(int argc, char** argv) { return gate::Main(argc, argv); }
