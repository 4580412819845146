#pragma once

// Load of "udu" texts on the JSON command server, as the personal cabinet's
// servers put it: many connections, each with one text under way at a time.
//
// The load runs on one thread of the caller's process with non-blocking
// sockets and one epoll set, so that the machine's processors go to the
// server under test rather than to a thread per client; the result tells how
// much processor time the load itself took.
//
// Two shapes:
//  - closed loop (`per_client_rate` 0): every client sends its next text as
//    soon as the answer to the previous one has arrived;
//  - paced: every client sends `per_client_rate` texts per second at fixed
//    times (the clients' phases spread over one period). The latency is
//    counted from the planned sending time, so a text that had to wait for
//    the previous answer counts that wait too.
// Only answers that arrive within the measured window count; the warm-up
// before it and the draining after it are not measured.
//
// Not thread-safe; one call at a time per caller thread.

#include <cstdint>
#include <string>
#include <vector>

namespace gate::bench {

struct UduLoadOptions {
  uint16_t port = 0;
  int clients = 100;
  // 0: closed loop; otherwise texts per second of each client.
  double per_client_rate = 0;
  double warmup_seconds = 0.3;
  double seconds = 2;
  // An answer counts as right when it starts with this.
  std::string expected_prefix = "{\"$c$\":\"udu\"";
};

struct UduLoadResult {
  double seconds = 0;
  uint64_t answers = 0;
  // Wrong answers, broken connections and texts that could not be sent.
  uint64_t failures = 0;
  std::vector<double> latencies_ms;
  // Processor time (user + system) of the load's own thread in the window.
  double load_cpu_seconds = 0;
  // Processor time of the whole process in the window (server, core and
  // load together when they share the process).
  double process_cpu_seconds = 0;

  double Rate() const { return seconds > 0 ? static_cast<double>(answers) / seconds : 0; }
  // q in 0..1; sorts the latencies.
  double Percentile(double q);
};

// `texts` are sent in turn, each client from its own place in the list.
UduLoadResult RunUduLoad(const UduLoadOptions& options, const std::vector<std::string>& texts);

}  // namespace gate::bench
