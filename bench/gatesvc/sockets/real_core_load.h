#pragma once

// The load of the devices against the real service core: the gatesvc
// program replicating a scaled station from stationsim, with a day journal of
// one million entries, answering cabinet devices (type 1, changes only, once
// a second) and technician devices (type 4 every 5 s) over its packet server.
// Prints latency per packet type, the CPU of the core thread and of the
// service, the closed-loop rate of the core, and the time to replicate the
// whole station again, idle and under the load (fast_server_bench.cc).

#include <string>

namespace gate {

struct RealCoreSettings {
  std::string gatesvc;
  std::string stationsim;
  int type1_devices = 10000;
  int type4_devices = 1000;
  int seconds = 20;
  int peak_connections = 200;
  int peak_seconds = 5;
};

void RunRealCore(const RealCoreSettings& settings);

// User plus system CPU seconds of /proc/.../stat (a process or a thread).
double StatCpuSeconds(const std::string& stat_path);

}  // namespace gate
