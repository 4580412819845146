// The personal cabinet under load, on the scaled station of cabinet_scene.h
// (50 000 accounts, 20 000 objects). Prints, with the anchors measured in the
// same run:
//  1. LK_GetObjects over HTTP, one new connection per request (as the
//     cabinet's server asks): requests per second against nginx serving a
//     static file of the same size (goal: at least half of nginx's rate), and
//     against the service's HTTP server answering a fixed reply;
//  2. "udu" getobj round trips through the command server, the core loop and
//     the cabinet's answers, 100 concurrent clients: p50 and p99 (goal: p99
//     below 5 ms), against the same path with a core that answers a fixed
//     text at once.
//
//   cabinet_bench [--nginx PATH] [--seconds N] [--clients N]
//                 [--udu-clients N] [--udu-per-client N] [--only-udu]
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
#include "bench/http/http_load.h"
#include "gatesvc/commands/command_work.h"
#include "gatesvc/commands/server_ex.h"
#include "gatesvc/core/core_loop.h"
#include "platform/http_server.h"
#include "tools/cmdclient/command_client.h"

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

// `clients` connections, each sending `per_client` texts in turn and
// waiting for each answer.
LoadResult RunQueueLoad(uint16_t port, const std::vector<std::string>& texts, int clients, int per_client) {
  std::vector<LoadResult> per(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      LoadResult& r = per[static_cast<size_t>(c)];
      CommandClient client;
      if (!client.Connect("127.0.0.1", port)) {
        r.failures = static_cast<uint64_t>(per_client);
        return;
      }
      std::string answer;
      size_t i = static_cast<size_t>(c) * 7919;
      for (int k = 0; k < per_client; ++k) {
        const auto t0 = Clock::now();
        if (client.Udu(texts[i++ % texts.size()], &answer) && answer.starts_with("{\"$c$\":\"udu\"")) {
          ++r.requests;
          r.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        } else {
          ++r.failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  LoadResult total;
  total.seconds = Seconds(start);
  for (auto& r : per) {
    total.requests += r.requests;
    total.failures += r.failures;
    total.latencies_ms.insert(total.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
  }
  return total;
}

bool RunHttp(CabinetEndpoint& endpoint, CabinetScene& scene, const std::string& sample,
             const std::string& nginx_binary, int clients, double seconds);
int RunQueue(CabinetEndpoint& endpoint, CabinetScene& scene, int udu_clients, int udu_per_client);

int Main(int argc, char** argv) {
  std::string nginx_binary = "/usr/sbin/nginx";
  double seconds = 5;
  int clients = 8;
  int udu_clients = 100;
  int udu_per_client = 200;
  bool only_udu = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--only-udu") only_udu = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--nginx") nginx_binary = argv[i + 1];
    else if (key == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (key == "--clients") clients = std::atoi(argv[i + 1]);
    else if (key == "--udu-clients") udu_clients = std::atoi(argv[i + 1]);
    else if (key == "--udu-per-client") udu_per_client = std::atoi(argv[i + 1]);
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
  return RunQueue(endpoint, scene, udu_clients, udu_per_client);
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

int RunQueue(CabinetEndpoint& endpoint, CabinetScene& scene, int udu_clients, int udu_per_client) {
  QueuePath cabinet([&endpoint](const MailboxRequest& r) { return endpoint.AnswerQueueRequest(r.text); });
  QueuePath at_once([](const MailboxRequest&) {
    return std::optional<std::string>(R"({"$c$":"udu","command":"putobj","count":"0","factory":"bench"})");
  });
  if (!cabinet.Start() || !at_once.Start()) {
    std::fprintf(stderr, "cannot start the command servers\n");
    return 1;
  }
  RunQueueLoad(at_once.port(), scene.udu_requests, udu_clients, 20);
  bench::PrintLoad("udu, core answering at once:", RunQueueLoad(at_once.port(), scene.udu_requests, udu_clients, udu_per_client));
  RunQueueLoad(cabinet.port(), scene.udu_requests, udu_clients, 20);
  bench::PrintLoad("udu getobj, cabinet:", RunQueueLoad(cabinet.port(), scene.udu_requests, udu_clients, udu_per_client));
  std::printf("  (%d clients; goal p99 < 5 ms)\n", udu_clients);
  return 0;
}

}  // namespace
}  // namespace gate

int main(int argc, char** argv) { return gate::Main(argc, argv); }
