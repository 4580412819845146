// The HTTP server alone: a handler that answers a fixed reply at once,
// against nginx serving a static file of the same size, in alternating
// rounds, with a new connection per request and over kept connections
// (goal: at least 0.95 of nginx's rate), and each one's processor time per
// request beside it. Small and quick to start, for
// profiling the server (perf, strace -c) without a station behind it.
//
//   http_layer_bench [--nginx PATH] [--bytes N] [--seconds N] [--rounds N]
//                    [--clients N] [--threads N] [--serve-only SECONDS]
//                    [--load PORT [--keep-alive 1] [--get TARGET]]
//
// --serve-only runs the server alone for that long on a printed port, for a
// profiler attached to this process while another one loads it with
// --load PORT (for --seconds); --get TARGET loads with GET requests of that
// target instead (nginx's static file, "/reply", for its own profile).

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/http/http_load.h"
#include "platform/http_server.h"

namespace gate {
namespace {

using bench::Connections;

int Main(int argc, char** argv) {
  std::string nginx_binary = "/usr/sbin/nginx";
  size_t bytes = 1170;  // a GetObjectsObsl reply of the scaled station
  double seconds = 2;
  int rounds = 5;
  int clients = 8;
  int threads = 0;
  double serve_only = 0;
  int load_port = 0;
  bool keep_alive = false;
  std::string get_target;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--nginx") nginx_binary = argv[i + 1];
    else if (key == "--bytes") bytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (key == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (key == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--clients") clients = std::atoi(argv[i + 1]);
    else if (key == "--threads") threads = std::atoi(argv[i + 1]);
    else if (key == "--serve-only") serve_only = std::atof(argv[i + 1]);
    else if (key == "--load") load_port = std::atoi(argv[i + 1]);
    else if (key == "--keep-alive") keep_alive = std::atoi(argv[i + 1]) != 0;
    else if (key == "--get") get_target = argv[i + 1];
  }
  if (load_port > 0) {
    const Connections mode = keep_alive ? Connections::kKeepAlive : Connections::kNewPerRequest;
    const std::vector<std::string> request = {get_target.empty() ? bench::PostRequest("<GetObjectsObsl/>", mode)
                                                                 : bench::GetRequest(get_target, mode)};
    bench::PrintLoad("load:", bench::RunLoad(static_cast<uint16_t>(load_port), request, clients, seconds, mode));
    return 0;
  }
  const std::string reply(bytes, 'r');
  HttpServerOptions options;
  options.port = bench::ServicePort();
  options.max_connections_per_peer = 0;
  options.threads = threads;
  std::atomic<uint64_t> served{0};
  HttpServer server(options, [&reply, &served](std::string_view) {
    served.fetch_add(1, std::memory_order_relaxed);
    return reply;
  });
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("HTTP server on port %u, %s threads; %u cores; reply %zu bytes\n", server.port(),
              threads > 0 ? std::to_string(threads).c_str() : "default", std::thread::hardware_concurrency(),
              bytes);
  std::fflush(stdout);
  if (serve_only > 0) {
    // The process's own processor time per request served: a figure that a
    // busy machine disturbs far less than a rate.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::duration<double>(serve_only));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double user = seconds_of(after.ru_utime) - seconds_of(before.ru_utime);
    const double system = seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
    const uint64_t n = served.load();
    std::printf("served %llu requests; processor time per request: %.1f us user, %.1f us system\n",
                static_cast<unsigned long long>(n), n ? user * 1e6 / static_cast<double>(n) : 0.0,
                n ? system * 1e6 / static_cast<double>(n) : 0.0);
    return 0;
  }
  bench::Nginx nginx(nginx_binary, reply);
  if (!nginx.ok()) {
    std::fprintf(stderr, "nginx did not start from %s\n", nginx_binary.c_str());
    return 1;
  }
  const std::string body = "<GetObjectsObsl/>";
  for (Connections mode : {Connections::kNewPerRequest, Connections::kKeepAlive}) {
    const std::vector<std::string> get = {bench::GetRequest("/reply", mode)};
    const std::vector<std::string> post = {bench::PostRequest(body, mode)};
    const std::string what = std::string("HTTP server, fixed reply, ") +
                             (mode == Connections::kNewPerRequest ? "new connection per request" : "kept connections");
    bench::PrintRounds(what.c_str(),
                       bench::Rounds(
                           rounds, seconds,
                           [&](double s) { return bench::RunLoad(nginx.port(), get, clients, s, mode); },
                           [&](double s) { return bench::RunLoad(server.port(), post, clients, s, mode); },
                           [&nginx] { return bench::ProcessCpuSeconds(nginx.pid(), true); }, bench::InProcessCpuMeter()),
                       0.95);
  }
  return 0;
}

}  // namespace
}  // namespace gate

int main(int argc, char** argv) { return gate::Main(argc, argv); }
