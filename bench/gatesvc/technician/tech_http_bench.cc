// The technician endpoint over HTTP. Serves the scaled station
// (tech_scene.h) and prints, each beside nginx serving a static file of the
// same size in the same run, in alternating rounds (min / median / max):
//  1. the HTTP server alone answering a fixed reply of GetObjectsObsl's size
//     (goal: at least 0.95 of nginx's rate), with a new connection per
//     request and over kept connections;
//  2. GetObjectsObsl with a new connection per request, as the technician
//     program asks (goal: 0.8 of nginx), and over kept connections (0.9);
//  3. GetEventsEObsl under 50 concurrent clients against the one-million
//     entry journal (goal: p99 below 5 ms), beside nginx's p99 for a file of
//     the mean reply size.
//
//   tech_http_bench [--nginx PATH] [--seconds N] [--rounds N] [--clients N]
//                   [--gatesvc PATH --stationsim PATH] [--metrics-only 1]
//                   [--http-only 1] [--metrics-rounds N] [--metrics-seconds S]
//                   [--metrics-check aa|no-scrapes]
//
// With --gatesvc and --stationsim the endpoint is the real service, which
// replicates the same scaled station from the simulator and finds the journal
// in its "temp" folder (the simulator is told to send no journal of its own,
// which would replace it); the driver checks that the service's events
// replies are the in-process ones. It then also drops the service's link
// twice and reports how long the service takes to replicate the whole station
// again, first with the endpoint idle and then under 50 events clients.
// Without them the endpoint runs in this process behind the same HTTP server.
// The real service also opens its metrics port. For the metrics' cost the
// driver starts a second service with the metrics port closed (so that it
// times nothing), replicating its own simulator, and runs GetObjectsObsl in
// short rounds alternating between the two (default 20 pairs of 1 s), with
// /metrics of the first scraped ten times a second during its rounds; it
// prints the median of the per-pair rate ratios with their minimum and
// maximum (goal: the median within 3 %).
// --metrics-only 1 stops after that comparison; --http-only 1 after the
// HTTP figures.
//
// The load comes from one thread over epoll (bench/http/http_load.h), whose
// CPU share is printed: it shares the machine's cores with the server. Beside
// each rate the driver prints each server's processor time per request (the
// "_cpu" figures: nginx's over the service's), which the other work of a
// shared machine disturbs far less than it does the rates.
// nginx is started from PATH (default /usr/sbin/nginx) with a configuration
// of its own in a temporary folder and stopped at the end; without it the
// comparisons are skipped. bench/gatesvc/technician/tech_http_bench.sh
// installs it and runs this driver.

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
#include "bench/http/http_load.h"
#include "platform/http_server.h"
#include "tools/station_data/scale_station.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;
using bench::Connections;
using bench::LoadResult;
using bench::Process;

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
                  bool metrics_on, ServiceUnderTest* s) {
  static int started = 0;
  s->folder = std::filesystem::temp_directory_path() /
              ("tech_http_bench_" + std::to_string(::getpid()) + "_" + std::to_string(++started));
  std::filesystem::create_directories(s->folder / "temp");
  const auto day = scene.day_files.Snapshot();
  const std::string base = (s->folder / "temp" / DayFiles::BaseNameFor(NowLocal())).string();
  for (const auto& [kind, ext] : {std::pair(DayFileKind::kFm8, ".fm8"), std::pair(DayFileKind::kFp8, ".fp8"),
                                  std::pair(DayFileKind::kFz8, ".fz8")}) {
    const DayFileBytes& b = day->file(kind);
    std::ofstream(base + ext, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                       static_cast<std::streamsize>(b.size()));
  }
  const uint16_t station_port = bench::ServicePort();
  s->port = bench::ServicePort();
  s->metrics_port = metrics_on ? bench::ServicePort() : 0;
  std::ofstream(s->folder / "gatesvc.ini", std::ios::binary)
      << "[main]\r\nPortMetrics=" << s->metrics_port << "\r\nPortTeh=" << s->port << "\r\nPortJ=" << bench::ServicePort() << "\r\nPortDevice=" << bench::ServicePort()
      << "\r\nPortCommand=" << bench::ServicePort()
      // 50 clients from one address: above the default share of one peer.
      << "\r\nMaxHttpConnectionsPerPeer=1000\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << station_port
      << "\r\n";
  s->station = std::make_unique<Process>(
      stationsim_path,
      std::vector<std::string>{"--port", std::to_string(station_port), "--station", "scale", "--objects", "20000",
                               "--technicians", "100", "--no-day-journal"},
      s->folder, "stationsim.out");
  if (!s->station->WaitFor("listening on", 1, 120)) return false;
  s->gatesvc = std::make_unique<Process>(gatesvc_path, std::vector<std::string>{"--headless"}, s->folder, "gatesvc.out");
  Clock::time_point connected, loaded;
  if (!s->station->WaitFor("link connected", 1, 30, &connected)) return false;
  if (!s->station->WaitFor("link loaded table zadachp (", 1, 300, &loaded)) return false;
  std::printf("gatesvc (metrics %s) replicated the station in %.2f s\n", metrics_on ? "on" : "off",
              std::chrono::duration<double>(loaded - connected).count());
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

std::vector<std::string> Posts(const std::vector<std::string>& bodies, Connections mode) {
  std::vector<std::string> posts;
  for (const std::string& body : bodies) posts.push_back(bench::PostRequest(body, mode));
  return posts;
}

// A request on a new connection, as the technician program sends it.
std::string Post(const std::string& body) { return bench::PostRequest(body, Connections::kNewPerRequest); }

// A line for bench/run-all.sh: the median ratio over the rounds and its anchor.
void PrintFigure(const char* name, const bench::RoundsResult& r) {
  std::printf("figure: %s %.2f anchor: nginx %.0f/s, gatesvc %.0f/s (medians of %zu rounds), generator CPU %.0f %%\n",
              name, bench::SpreadOf(r.ratios).median, bench::SpreadOf(r.anchor_rates).median,
              bench::SpreadOf(r.subject_rates).median, r.ratios.size(), bench::SpreadOf(r.generator_cpu).median * 100);
  if (!r.cpu_ratios.empty()) {
    std::printf("figure: %s_cpu %.2f anchor: nginx %.1f us, gatesvc %.1f us of processor time per request "
                "(medians of %zu rounds; above 1: gatesvc spends less)\n",
                name, bench::SpreadOf(r.cpu_ratios).median, bench::SpreadOf(r.anchor_cpu_us).median,
                bench::SpreadOf(r.subject_cpu_us).median, r.cpu_ratios.size());
  }
}

const char* ModeName(Connections mode) {
  return mode == Connections::kNewPerRequest ? "new connection per request" : "kept connections";
}

int Main(int argc, char** argv) {
  std::string nginx_binary = "/usr/sbin/nginx";
  std::string gatesvc_path;
  std::string stationsim_path;
  double seconds = 3;
  int rounds = 5;
  int clients = 8;
  bool metrics_only = false;
  bool http_only = false;
  bool events_only = false;  // only the GetEventsEObsl comparison, e.g. under a profiler
  int metrics_rounds = 20;
  // "aa": the second service has its metrics on too and neither is scraped,
  // which shows how far two services differ by themselves; "no-scrapes":
  // the second has them off and the first is not scraped.
  std::string metrics_check;
  double metrics_seconds = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--nginx") nginx_binary = argv[i + 1];
    else if (key == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (key == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--clients") clients = std::atoi(argv[i + 1]);
    else if (key == "--gatesvc") gatesvc_path = std::filesystem::absolute(argv[i + 1]).string();
    else if (key == "--stationsim") stationsim_path = std::filesystem::absolute(argv[i + 1]).string();
    else if (key == "--metrics-only") metrics_only = std::atoi(argv[i + 1]) != 0;
    else if (key == "--http-only") http_only = std::atoi(argv[i + 1]) != 0;
    else if (key == "--events-only") events_only = std::atoi(argv[i + 1]) != 0;
    else if (key == "--metrics-check") metrics_check = argv[i + 1];
    else if (key == "--metrics-rounds") metrics_rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--metrics-seconds") metrics_seconds = std::atof(argv[i + 1]);
  }

  std::printf("building the station (20000 objects, 100 technicians, 1M journal entries)...\n");
  TechScene& scene = TechBenchScene();
  const std::string sample_reply = scene.indexed->Handle(scene.objects_requests.front());
  std::printf("GetObjectsObsl reply: %zu bytes\n", sample_reply.size());
  size_t events_bytes = 0;
  for (const std::string& body : scene.events_requests) events_bytes += scene.indexed->Handle(body).size();
  const size_t events_mean = events_bytes / std::max<size_t>(1, scene.events_requests.size());
  std::printf("GetEventsEObsl in process: %zu requests, mean reply %zu bytes\n", scene.events_requests.size(),
              events_mean);
  std::printf("%u cores; load average %s", std::thread::hardware_concurrency(), [] {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
  }().c_str());

  // The endpoint under test: the real service when its programs are given,
  // otherwise the endpoint in this process behind the same HTTP server.
  ServiceUnderTest service;
  std::unique_ptr<HttpServer> in_process;
  uint16_t port = 0;
  const bool real = !gatesvc_path.empty() && !stationsim_path.empty();
  if (real) {
    if (!StartService(gatesvc_path, stationsim_path, scene, true, &service)) {
      std::fprintf(stderr, "gatesvc or stationsim did not come up; see %s\n", service.folder.c_str());
      return 1;
    }
    port = service.port;
    // The service must answer from the journal written above, not from one
    // of its own: its events replies are the in-process ones, apart from the
    // time of the answer.
    const auto without_time = [](std::string reply) {
      const size_t from = reply.find("<TimeO>");
      const size_t to = reply.find("</TimeO>");
      if (from != std::string::npos && to != std::string::npos && to > from) reply.erase(from, to - from);
      return reply;
    };
    size_t same = 0;
    const size_t probes = std::min<size_t>(20, scene.events_requests.size());
    for (size_t i = 0; i < probes; ++i) {
      const std::string& body = scene.events_requests[i * scene.events_requests.size() / probes];
      same += without_time(bench::Exchange(port, Post(body)).body) ==
              without_time(scene.indexed->Handle(body));
    }
    std::printf("gatesvc's GetEventsEObsl replies equal to the in-process ones (but for <TimeO>): %zu of %zu\n", same, probes);
  } else {
    HttpServerOptions options;
    options.port = bench::ServicePort();
    options.max_connections_per_peer = 0;  // 50 clients from one address
    in_process = std::make_unique<HttpServer>(options,
                                              [&scene](std::string_view text) { return scene.indexed->Handle(text); });
    std::string error;
    if (!in_process->Start(&error)) {
      std::fprintf(stderr, "cannot start the HTTP server: %s\n", error.c_str());
      return 1;
    }
    port = in_process->port();
  }
  std::printf("endpoint: %s\n", real ? "gatesvc process" : "in process");

  const bool have_nginx = std::filesystem::exists(nginx_binary);
  if (!have_nginx) std::printf("no nginx at %s; comparisons skipped\n", nginx_binary.c_str());
  std::unique_ptr<bench::Nginx> nginx_objects, nginx_events;
  if (have_nginx) {
    nginx_objects = std::make_unique<bench::Nginx>(nginx_binary, sample_reply);
    nginx_events = std::make_unique<bench::Nginx>(nginx_binary, std::string(events_mean, 'e'));
    if (!nginx_objects->ok() || !nginx_events->ok()) {
      std::printf("nginx did not start; comparisons skipped\n");
      nginx_objects.reset();
      nginx_events.reset();
    }
  }
  auto nginx_load = [&](const bench::Nginx& nginx, int n, Connections mode) {
    return [&nginx, n, mode, get = std::vector<std::string>{bench::GetRequest("/reply", mode)}](double s) {
      return bench::RunLoad(nginx.port(), get, n, s, mode);
    };
  };

  // Processor time of each server, for the cost per request beside the rate.
  auto nginx_cpu = [](const bench::Nginx& nginx) -> bench::CpuMeter {
    return [&nginx] { return bench::ProcessCpuSeconds(nginx.pid(), true); };
  };
  const bench::CpuMeter service_cpu =
      real ? bench::CpuMeter([pid = service.gatesvc->pid()] { return bench::ProcessCpuSeconds(pid); })
           : bench::InProcessCpuMeter();

  if (nginx_objects) {
    if (!events_only) {
      // The HTTP server alone: the same reply from a handler that does nothing.
      HttpServerOptions options;
      options.port = bench::ServicePort();
      options.max_connections_per_peer = 0;  // 50 clients from one address
      HttpServer fixed(options, [&sample_reply](std::string_view) { return sample_reply; });
      std::string error;
      if (fixed.Start(&error)) {
        for (Connections mode : {Connections::kNewPerRequest, Connections::kKeepAlive}) {
          const std::vector<std::string> posts = Posts(scene.objects_requests, mode);
          const std::string what = std::string("HTTP server, fixed reply, ") + ModeName(mode);
          const bench::RoundsResult r =
              bench::Rounds(rounds, seconds, nginx_load(*nginx_objects, clients, mode),
                            [&](double s) { return bench::RunLoad(fixed.port(), posts, clients, s, mode); },
                            nginx_cpu(*nginx_objects), bench::InProcessCpuMeter());
          bench::PrintRounds(what.c_str(), r, 0.95);
          PrintFigure(mode == Connections::kNewPerRequest ? "http_fixed_reply_over_nginx"
                                                          : "http_fixed_reply_keep_alive_over_nginx",
                      r);
        }
        fixed.Stop();
      } else {
        std::printf("cannot start the fixed-reply server: %s\n", error.c_str());
      }
      for (Connections mode : {Connections::kNewPerRequest, Connections::kKeepAlive}) {
        const std::vector<std::string> posts = Posts(scene.objects_requests, mode);
        const std::string what = std::string("GetObjectsObsl, ") + ModeName(mode);
        const bench::RoundsResult r =
            bench::Rounds(rounds, seconds, nginx_load(*nginx_objects, clients, mode),
                          [&](double s) { return bench::RunLoad(port, posts, clients, s, mode); },
                          nginx_cpu(*nginx_objects), service_cpu);
        bench::PrintRounds(what.c_str(), r, mode == Connections::kNewPerRequest ? 0.8 : 0.9);
        PrintFigure(mode == Connections::kNewPerRequest ? "http_get_objects_new_connection_over_nginx"
                                                        : "http_get_objects_keep_alive_over_nginx",
                    r);
      }
    }
    const std::vector<std::string> events = Posts(scene.events_requests, Connections::kNewPerRequest);
    const bench::RoundsResult e = bench::Rounds(
        rounds, seconds, nginx_load(*nginx_events, 50, Connections::kNewPerRequest),
        [&](double s) { return bench::RunLoad(port, events, 50, s, Connections::kNewPerRequest); },
        nginx_cpu(*nginx_events), service_cpu);
    bench::PrintRounds("GetEventsEObsl, 50 clients, new connection per request (rate)", e, 0);
    PrintFigure("http_get_events_50_clients_over_nginx", e);
    const bench::Spread p99 = bench::SpreadOf(e.subject_p99_ms);
    const bench::Spread anchor_p99 = bench::SpreadOf(e.anchor_p99_ms);
    std::printf("GetEventsEObsl p99: median %.2f ms (min %.2f, max %.2f; goal < 5 ms); "
                "nginx, file of %zu bytes: %.2f ms (%.2f .. %.2f)\n",
                p99.median, p99.min, p99.max, events_mean, anchor_p99.median, anchor_p99.min, anchor_p99.max);
    std::printf("figure: http_get_events_50_clients_p99_ms %.2f anchor: nginx p99 %.2f ms for a file of %zu bytes "
                "(medians of %zu rounds)\n",
                p99.median, anchor_p99.median, events_mean, e.ratios.size());
  } else {
    const std::vector<std::string> objects = Posts(scene.objects_requests, Connections::kNewPerRequest);
    bench::PrintLoad("GetObjectsObsl:", bench::RunLoad(port, objects, clients, seconds, Connections::kNewPerRequest));
    const std::vector<std::string> events = Posts(scene.events_requests, Connections::kNewPerRequest);
    bench::PrintLoad("GetEventsEObsl, 50 clients:",
                     bench::RunLoad(port, events, 50, seconds, Connections::kNewPerRequest));
  }
  nginx_events.reset();
  if (http_only) {
    nginx_objects.reset();
    std::error_code ec;
    service.gatesvc.reset();
    service.station.reset();
    if (real) std::filesystem::remove_all(service.folder, ec);
    return 0;
  }

  const std::vector<std::string> objects = Posts(scene.objects_requests, Connections::kNewPerRequest);
  const std::vector<std::string> events = Posts(scene.events_requests, Connections::kNewPerRequest);
  if (real) {
    // The metrics' cost: the same requests to a second service with the
    // metrics port closed, which times nothing, in short rounds alternating
    // with this one (off on, on off, ...: a drift of the machine hits both
    // alike), /metrics of this one scraped every 100 ms (ten times what a
    // Prometheus server does) during its rounds.
    const bool scrape = metrics_check.empty();
    if (!metrics_check.empty()) std::printf("metrics check: %s\n", metrics_check.c_str());
    ServiceUnderTest off;
    if (!StartService(gatesvc_path, stationsim_path, scene, metrics_check == "aa", &off)) {
      std::fprintf(stderr, "the service without metrics did not come up; see %s\n", off.folder.c_str());
      return 1;
    }
    uint64_t scrapes = 0;
    const bench::RoundsResult m = bench::Rounds(
        metrics_rounds, metrics_seconds,
        [&](double s) { return bench::RunLoad(off.port, objects, clients, s, Connections::kNewPerRequest); },
        [&](double s) {
          std::atomic<bool> stop{false};
          std::thread scraper([&] {
            const std::string get = bench::GetRequest("/metrics", Connections::kNewPerRequest);
            while (scrape && !stop.load()) {
              if (bench::Exchange(service.metrics_port, get).status == 200) ++scrapes;
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
          });
          LoadResult r = bench::RunLoad(port, objects, clients, s, Connections::kNewPerRequest);
          stop = true;
          scraper.join();
          return r;
        });
    const bench::Spread ratio = bench::SpreadOf(m.ratios);
    std::printf("GetObjectsObsl, %d pairs of %.1f s: median %.0f/s metrics off, %.0f/s metrics on (%llu scrapes); "
                "on/off ratio median %.3f (%+.1f %%), min %.3f, max %.3f (goal: median within 3 %%)\n",
                metrics_rounds, metrics_seconds, bench::SpreadOf(m.anchor_rates).median,
                bench::SpreadOf(m.subject_rates).median, static_cast<unsigned long long>(scrapes), ratio.median,
                (ratio.median - 1) * 100.0, ratio.min, ratio.max);
    {
      std::error_code ec;
      off.gatesvc.reset();
      off.station.reset();
      std::filesystem::remove_all(off.folder, ec);
    }
    if (metrics_only) {
      std::error_code ec;
      service.gatesvc.reset();
      service.station.reset();
      std::filesystem::remove_all(service.folder, ec);
      return 0;
    }
  }

  // The request and assignment lists of a technician with 100 of each,
  // against nginx serving a file of the same size. (The in-process scene has
  // them; stationsim's scale station has 5 of each per technician.)
  if (!real) {
    for (const auto& [what, bodies] : {std::pair("GetZayavki", &scene.zayavki_requests),
                                       std::pair("GetPoruch", &scene.poruch_requests)}) {
      const std::string list = scene.indexed->Handle(bodies->front());
      std::printf("%s reply %zu bytes\n", what, list.size());
      const std::vector<std::string> posts = Posts(*bodies, Connections::kNewPerRequest);
      if (have_nginx) {
        bench::Nginx nginx(nginx_binary, list);
        if (nginx.ok()) {
          bench::PrintRounds(what,
                             bench::Rounds(rounds, seconds, nginx_load(nginx, clients, Connections::kNewPerRequest),
                                           [&](double s) {
                                             return bench::RunLoad(port, posts, clients, s,
                                                                   Connections::kNewPerRequest);
                                           }),
                             0.5);
          continue;
        }
      }
      bench::PrintLoad("  endpoint:", bench::RunLoad(port, posts, clients, seconds, Connections::kNewPerRequest));
    }
  }
  nginx_objects.reset();

  if (real) {
    // PZayavka until the echoed update shows in GetZayavki: requests of the
    // technicians whose receipt is not confirmed yet, one after the other.
    std::vector<double> ms;
    for (int32_t serial = 1; serial <= 100 && ms.size() < 30; ++serial) {
      const std::string login = ScaleTechnicianLogin(serial);
      const std::string auth = "\"user\":\"" + login + "\",\"password\":\"pass" + login.substr(4) + "\"";
      const std::string list = bench::Exchange(port, Post("{\"command\":\"GetZayavki\"," + auth + "}")).body;
      for (size_t at = list.find("{\r\n\"n_abs\":\""); at != std::string::npos && ms.size() < 30;
           at = list.find("{\r\n\"n_abs\":\"", at + 1)) {
        const std::string block = list.substr(at, list.find("}\r\n", at) - at);
        const size_t st = block.find("\"sttech\":\"");
        if (st == std::string::npos || (std::atoi(block.c_str() + st + 10) & 1) != 0) continue;
        const std::string key = block.substr(12, block.find('"', 12) - 12);
        const auto t0 = Clock::now();
        bench::Exchange(port, Post("{\"command\":\"PZayavka\"," + auth + ",\"n_abs\":\"" + key + "\"}"));
        for (;;) {
          const std::string now = bench::Exchange(port, Post("{\"command\":\"GetZayavki\"," + auth + "}")).body;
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
      while (!stop.load()) bench::RunLoad(port, events, 50, 1.0, Connections::kNewPerRequest);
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
