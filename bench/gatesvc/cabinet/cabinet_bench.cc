// The personal cabinet under load, on the scaled station of cabinet_scene.h
// (50 000 accounts, 20 000 objects). Prints, with the anchors measured in the
// same run:
//  1. LK_GetObjects over HTTP, one new connection per request (as the
//     cabinet's server asks): requests per second against nginx serving a
//     static file of the same size (goal: at least half of nginx's rate), and
//     against the service's HTTP server answering a fixed reply;
//  2. "udu" getobj round trips through the command server, the core loop and
//     the cabinet's answers, 100 concurrent clients: p50, p99 and p99.9
//     (goal: p99 below 5 ms), against the same path with a core that
//     answers a fixed text at once, in alternating rounds; first in a closed
//     loop (every client sends again as soon as it has its answer), then
//     paced (every client sends at a fixed rate well below saturation). The
//     load runs on one thread (udu_load.h); its processor share and the
//     server's processor time per request are printed with each round.
//
//   cabinet_bench [--nginx PATH] [--seconds N] [--clients N]
//                 [--udu-clients N] [--udu-rounds N] [--udu-seconds S]
//                 [--udu-paced-rate R] [--only-udu]
//
// bench/gatesvc/cabinet/cabinet_bench.sh builds and runs it (installing
// nginx when it is missing).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/gatesvc/cabinet/cabinet_scene.h"
#include "bench/gatesvc/commands/udu_load.h"
#include "bench/http/http_load.h"
#include "gatesvc/commands/command_work.h"
#include "gatesvc/commands/server_ex.h"
#include "gatesvc/core/core_loop.h"
#include "platform/http_server.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;
using bench::LoadResult;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The command server with a core loop that serves its mailbox with
// `handler`, as datab wires them.
class QueuePath {
 public:
  explicit QueuePath(MailboxHandler handler)
      : handler_(std::move(handler)), loop_([](std::string_view) {}) {
    ServerExOptions options;
    options.any_free_port = true;
    options.file_folder = std::filesystem::temp_directory_path();
    server_ = std::make_unique<server_ex>(options, server_ex::ReportFunction(), [this] { loop_.Wake(); });
    loop_.AddSource({.name = "command server request",
                     .serve_one = [this] { return ServeOneRequest(server_->mailbox(), handler_, &request_); },
                     .fail_current = {}});
  }
  ~QueuePath() {
    loop_.Stop();
    server_->Stop();
  }
  bool Start() {
    if (!server_->Start()) return false;
    loop_.Start();
    return true;
  }
  uint16_t port() const { return server_->port(); }

 private:
  MailboxHandler handler_;
  CoreLoop loop_;
  MailboxRequest request_;
  std::unique_ptr<server_ex> server_;
};

bool RunHttp(CabinetEndpoint& endpoint, CabinetScene& scene, const std::string& sample,
             const std::string& nginx_binary, int clients, double seconds);
struct QueueSettings {
  int clients = 100;
  int rounds = 5;
  double seconds = 2;
  double paced_rate = 100;
};
int RunQueue(CabinetEndpoint& endpoint, CabinetScene& scene, const QueueSettings& settings);

int Main(int argc, char** argv) {
  std::string nginx_binary = "/usr/sbin/nginx";
  double seconds = 5;
  int clients = 8;
  QueueSettings queue;
  bool only_udu = false;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--only-udu") {
      only_udu = true;
      continue;
    }
    if (i + 1 >= argc) break;
    ++i;
    if (key == "--nginx") nginx_binary = argv[i];
    else if (key == "--seconds") seconds = std::atof(argv[i]);
    else if (key == "--clients") clients = std::atoi(argv[i]);
    else if (key == "--udu-clients") queue.clients = std::atoi(argv[i]);
    else if (key == "--udu-rounds") queue.rounds = std::atoi(argv[i]);
    else if (key == "--udu-seconds") queue.seconds = std::atof(argv[i]);
    else if (key == "--udu-paced-rate") queue.paced_rate = std::atof(argv[i]);
  }

  auto t0 = Clock::now();
  CabinetScene& scene = CabinetBenchScene();
  std::printf("station: %d accounts, %d objects, built in %.2f s\n", scene.accounts, scene.objects, Seconds(t0));
  CabinetEndpoint& endpoint = *scene.endpoint;
  t0 = Clock::now();
  const std::string first = endpoint.HandleAllowed(scene.http_requests.front());
  std::printf("first LK_GetObjects (builds the indexes of lkuser, lkuo, object): %.1f ms\n", Seconds(t0) * 1000);
  t0 = Clock::now();
  size_t total_bytes = 0;
  for (const std::string& r : scene.http_requests) total_bytes += endpoint.HandleAllowed(r).size();
  const double per_request_us = Seconds(t0) * 1e6 / static_cast<double>(scene.http_requests.size());
  const size_t mean = total_bytes / scene.http_requests.size();
  std::printf("LK_GetObjects in process: %.2f us per request; mean reply %zu bytes\n", per_request_us, mean);
  t0 = Clock::now();
  size_t answered = 0;
  for (const std::string& r : scene.udu_requests) answered += endpoint.AnswerQueueRequest(r).has_value();
  std::printf("udu getobj in process: %.2f us per request (%zu answered)\n",
              Seconds(t0) * 1e6 / static_cast<double>(scene.udu_requests.size()), answered);
  // The anchor file: a reply of the mean size.
  std::string sample = first;
  for (const std::string& r : scene.http_requests) {
    std::string reply = endpoint.HandleAllowed(r);
    if (reply.size() >= mean) {
      sample = std::move(reply);
      break;
    }
  }

  if (!only_udu && !RunHttp(endpoint, scene, sample, nginx_binary, clients, seconds)) return 1;
  return RunQueue(endpoint, scene, queue);
}

bool RunHttp(CabinetEndpoint& endpoint, CabinetScene& scene, const std::string& sample,
             const std::string& nginx_binary, int clients, double seconds) {
  using bench::Connections;
  constexpr int kRounds = 5;
  HttpServerOptions http;
  http.bind_address = "127.0.0.1";
  http.port = bench::ServicePort();
  HttpServer server(http, [&endpoint](std::string_view text, const HttpRequestInfo& info) {
    return endpoint.Handle(text, info);
  });
  http.port = bench::ServicePort();
  HttpServer fixed(http, [&sample](std::string_view) { return sample; });
  std::string error;
  if (!server.Start(&error) || !fixed.Start(&error)) {
    std::fprintf(stderr, "cannot start the HTTP servers: %s\n", error.c_str());
    return false;
  }
  std::vector<std::string> posts;
  for (const std::string& body : scene.http_requests) {
    posts.push_back(bench::PostRequest(body, Connections::kNewPerRequest));
  }
  auto on = [&](uint16_t port, const std::vector<std::string>& requests) {
    return [port, &requests, clients](double s) {
      return bench::RunLoad(port, requests, clients, s, Connections::kNewPerRequest);
    };
  };

  std::unique_ptr<bench::Nginx> nginx;
  if (std::filesystem::exists(nginx_binary)) {
    nginx = std::make_unique<bench::Nginx>(nginx_binary, sample);
    if (!nginx->ok()) {
      std::printf("nginx did not start; comparison skipped\n");
      nginx.reset();
    }
  } else {
    std::printf("no nginx at %s; comparison skipped\n", nginx_binary.c_str());
  }
  if (nginx) {
    const std::vector<std::string> get = {bench::GetRequest("/reply", Connections::kNewPerRequest)};
    // Each against nginx serving the mean reply as a static file, in
    // alternating rounds.
    bench::PrintRounds("HTTP server, fixed reply, new connection per request",
                       bench::Rounds(kRounds, seconds, on(nginx->port(), get), on(fixed.port(), posts)), 0.95);
    bench::PrintRounds("LK_GetObjects (CabinetPeers set), new connection per request",
                       bench::Rounds(kRounds, seconds, on(nginx->port(), get), on(server.port(), posts)), 0.5);
  } else {
    bench::PrintLoad("HTTP server, fixed reply:", on(fixed.port(), posts)(seconds));
    bench::PrintLoad("LK_GetObjects (CabinetPeers set):", on(server.port(), posts)(seconds));
  }
  server.Stop();
  fixed.Stop();
  return true;
}

// The figures of one kind of round over all rounds.
struct Series {
  std::vector<double> rate, p50, p99, p999, load_cpu, server_us;

  void Add(bench::UduLoadResult r) {
    rate.push_back(r.Rate());
    p50.push_back(r.Percentile(0.5));
    p99.push_back(r.Percentile(0.99));
    p999.push_back(r.Percentile(0.999));
    load_cpu.push_back(100 * r.load_cpu_seconds / r.seconds);
    server_us.push_back(r.answers == 0 ? 0 : 1e6 * (r.process_cpu_seconds - r.load_cpu_seconds) / static_cast<double>(r.answers));
  }
};

std::string MinMedianMax(std::vector<double> v, const char* format) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char text[128];
  const std::string f = std::string(format) + " / " + format + " / " + format;
  std::snprintf(text, sizeof text, f.c_str(), v.front(), v[v.size() / 2], v.back());
  return text;
}

void PrintRound(const char* what, int round, bench::UduLoadResult r) {
  std::printf("  round %d %-28s %8.0f /s  p50 %6.3f  p99 %6.3f  p99.9 %6.3f ms  failures %llu  load %3.0f%% cpu  server+core %.1f us cpu/request\n",
              round, what, r.Rate(), r.Percentile(0.5), r.Percentile(0.99), r.Percentile(0.999),
              static_cast<unsigned long long>(r.failures), 100 * r.load_cpu_seconds / r.seconds,
              r.answers == 0 ? 0 : 1e6 * (r.process_cpu_seconds - r.load_cpu_seconds) / static_cast<double>(r.answers));
}

void PrintSeries(const char* what, const Series& s) {
  std::printf("%-40s rate %s /s; p50 %s; p99 %s; p99.9 %s ms; load %s %% cpu; server+core %s us cpu/request\n", what,
              MinMedianMax(s.rate, "%.0f").c_str(), MinMedianMax(s.p50, "%.3f").c_str(),
              MinMedianMax(s.p99, "%.3f").c_str(), MinMedianMax(s.p999, "%.3f").c_str(),
              MinMedianMax(s.load_cpu, "%.0f").c_str(), MinMedianMax(s.server_us, "%.1f").c_str());
}

int RunQueue(CabinetEndpoint& endpoint, CabinetScene& scene, const QueueSettings& settings) {
  QueuePath cabinet([&endpoint](const MailboxRequest& r) { return endpoint.AnswerQueueRequest(r.text); });
  QueuePath at_once([](const MailboxRequest&) {
    return std::optional<std::string>(R"({"$c$":"udu","command":"putobj","count":"0","factory":"bench"})");
  });
  if (!cabinet.Start() || !at_once.Start()) {
    std::fprintf(stderr, "cannot start the command servers\n");
    return 1;
  }
  // Rounds alternate between the anchor and the cabinet, so that both see
  // the same noise of a shared machine.
  bench::UduLoadOptions closed;
  closed.clients = settings.clients;
  closed.seconds = settings.seconds;
  bench::UduLoadOptions paced = closed;
  paced.per_client_rate = settings.paced_rate;
  Series closed_anchor, closed_cabinet, paced_anchor, paced_cabinet;
  std::printf("udu getobj round trips, %d clients, %d rounds of %.1f s each, alternating:\n", settings.clients,
              settings.rounds, settings.seconds);
  // One round of the anchor and the cabinet, the order swapped every other
  // round so that a drift of the machine hits both alike.
  auto run_pair = [&](bench::UduLoadOptions& options, const char* kind, int round, Series& anchor, Series& subject) {
    for (int i = 0; i < 2; ++i) {
      const bool anchor_turn = (i == 0) == (round % 2 == 1);
      options.port = anchor_turn ? at_once.port() : cabinet.port();
      bench::UduLoadResult r = bench::RunUduLoad(options, scene.udu_requests);
      PrintRound((std::string(kind) + (anchor_turn ? ", core at once:" : ", cabinet:")).c_str(), round, r);
      (anchor_turn ? anchor : subject).Add(std::move(r));
    }
  };
  for (int round = 1; round <= settings.rounds; ++round) {
    run_pair(closed, "closed loop", round, closed_anchor, closed_cabinet);
  }
  // A paced rate of 0 leaves the paced rounds out.
  for (int round = 1; settings.paced_rate > 0 && round <= settings.rounds; ++round) {
    run_pair(paced, "paced", round, paced_anchor, paced_cabinet);
  }
  std::printf("min / median / max over the rounds (goal: p99 < 5 ms with %d clients):\n", settings.clients);
  PrintSeries("closed loop, core answering at once:", closed_anchor);
  PrintSeries("closed loop, cabinet getobj:", closed_cabinet);
  if (settings.paced_rate <= 0) return 0;
  char paced_label[80];
  std::snprintf(paced_label, sizeof paced_label, "paced %.0f/s per client, core at once:", settings.paced_rate);
  PrintSeries(paced_label, paced_anchor);
  std::snprintf(paced_label, sizeof paced_label, "paced %.0f/s per client, cabinet:", settings.paced_rate);
  PrintSeries(paced_label, paced_cabinet);
  return 0;
}

}  // namespace
}  // namespace gate

int main(int argc, char** argv) { return gate::Main(argc, argv); }
