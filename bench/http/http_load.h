#pragma once

// Load on an HTTP port for the endpoints' benchmarks, and the anchors it is
// compared with.
//
// `RunLoad` drives `clients` concurrent clients from ONE thread over epoll:
// the generator shares the machine's cores with the server under test, so it
// must be cheap, and it reports its own CPU time so that a reader can see how
// much of the machine it took. A client either opens a new connection per
// request (the request says "Connection: close" and the reply is read until
// the server closes, as the technician program does), or keeps its
// connection and reads each reply by its Content-Length (reconnecting when
// the server closes).
//
// `Nginx` starts nginx with a configuration of its own serving a static file;
// `ServicePort` chooses listening ports below the kernel's ephemeral range
// (so that the load's own client ports cannot take them) and checks that
// they are free; `Rounds` alternates an anchor and a subject in several
// rounds and reports min / median / max, so that a drift of a shared machine
// hits both alike.
//
// Threads: everything here runs on the calling thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gate::bench {

enum class Connections { kNewPerRequest, kKeepAlive };

struct LoadResult {
  double seconds = 0;
  uint64_t requests = 0;
  uint64_t failures = 0;
  uint64_t body_bytes = 0;
  // CPU time of the generator's thread during the run.
  double generator_cpu_seconds = 0;
  std::vector<double> latencies_ms;

  double Rate() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
  // Share of one core the generator used.
  double GeneratorCpu() const { return seconds > 0 ? generator_cpu_seconds / seconds : 0; }
  double MeanBody() const { return requests ? static_cast<double>(body_bytes) / static_cast<double>(requests) : 0; }
  // q in 0..1; sorts the latencies.
  double Percentile(double q);
};

// Request texts; "Connection: close" unless `keep_alive`.
std::string PostRequest(const std::string& body, Connections mode);
std::string GetRequest(const std::string& target, Connections mode);

// One request on a new connection, read until the server closes; status 0
// when no whole reply came.
struct Exchanged {
  int status = 0;
  std::string body;
};
Exchanged Exchange(uint16_t port, const std::string& request);

// Clients send the requests in turn, each from its own place in the list,
// for `seconds`. A request counts when the status is 200 and the body is not
// empty; anything else is a failure (and its connection is closed).
LoadResult RunLoad(uint16_t port, const std::vector<std::string>& requests, int clients, double seconds,
                   Connections mode);

void PrintLoad(const char* what, LoadResult r);

// A port below the ephemeral range that nobody listens on now (checked by
// binding it on every address); successive calls give different ports.
uint16_t ServicePort();

// nginx from `binary` serving `body` as /reply on a ServicePort; keep-alive
// connections are kept for as many requests as the client sends. Stopped by
// the destructor.
class Nginx {
 public:
  Nginx(const std::string& binary, const std::string& body);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // The master process; its workers are its children.
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// min / median / max of a few figures.
struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};
Spread SpreadOf(std::vector<double> values);

// Processor time (user and system, every thread) that the process `pid`
// has used so far, in seconds (counted by the kernel in 10 ms ticks); with
// `children`, that of its child processes too (nginx's workers).
double ProcessCpuSeconds(pid_t pid, bool children = false);
// The calling thread's processor time so far, in seconds.
double ThreadCpuSeconds();

// A server's processor time used so far, in seconds. On a machine shared
// with other work the request rate follows what the others leave over, but
// the processor time each request costs the server hardly does.
using CpuMeter = std::function<double()>;
// The meter of a server in this process that the generator, on the calling
// thread, shares it with: the process's time less the calling thread's.
CpuMeter InProcessCpuMeter();

// `rounds` rounds of anchor then subject (the order swapped every other
// round), each after a short warm-up; the per-round ratio subject / anchor of
// the request rates, and the p50, p90 and p99 latencies of each (the shape
// of the tail tells a slower server from an unfair one). With both meters, also
// each server's processor time per request and their per-round ratio
// anchor / subject (above 1: the subject spends less per request).
struct RoundsResult {
  std::vector<double> anchor_rates, subject_rates, ratios;
  std::vector<double> anchor_p50_ms, subject_p50_ms, anchor_p90_ms, subject_p90_ms;
  std::vector<double> anchor_p99_ms, subject_p99_ms;
  std::vector<double> generator_cpu;  // share of a core, every run
  std::vector<double> anchor_cpu_us, subject_cpu_us, cpu_ratios;
  uint64_t failures = 0;
  double subject_mean_body = 0;
};
using LoadRun = std::function<LoadResult(double seconds)>;
RoundsResult Rounds(int rounds, double seconds, const LoadRun& anchor, const LoadRun& subject,
                    const CpuMeter& anchor_cpu = {}, const CpuMeter& subject_cpu = {});

// "name: ratio median (min .. max); anchor .. /s; subject .. /s; generator CPU .."
void PrintRounds(const char* what, const RoundsResult& r, double goal);

// A program started in `folder` with its standard input from a pipe and its
// output to a file; stopped by the destructor (SIGTERM, then SIGKILL).
class Process {
 public:
  Process(const std::string& program, std::vector<std::string> args, const std::filesystem::path& folder,
          const std::string& output);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Send(const std::string& line);
  size_t Count(const std::string& text) const;
  // Until the output holds `text` `times` times; false after the limit.
  bool WaitFor(const std::string& text, size_t times, double limit_seconds,
               std::chrono::steady_clock::time_point* at = nullptr) const;

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace gate::bench
