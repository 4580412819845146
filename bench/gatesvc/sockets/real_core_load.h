#pragma once

// The load of the devices against the real service core: the gatesvc
// program replicating a scaled station from stationsim, with a day journal of
// one million entries, answering cabinet devices (type 1, changes only, once
// a second) and technician devices (type 4 every 5 s) over its packet server.
// The anchor is the packet server of this benchmark with a core that answers
// every packet at once (the echo core), under the same devices and packets;
// the two take turns for several rounds. Prints latency per packet type (as
// device_load.h measures it), the packets per second answered, the CPU of
// the core thread, the memory per connection with the kernel's, the peak
// packets per second in a closed loop, and the time to replicate the whole
// station again, idle and under the load (fast_server_bench.cc).

#include <sys/types.h>

#include <functional>
#include <string>

namespace gate {

struct RealCoreSettings {
  std::string gatesvc;
  std::string stationsim;
  int type1_devices = 10000;
  int type4_devices = 1000;
  int seconds = 20;
  int rounds = 4;
  int generator_threads = 2;
  int peak_connections = 200;
  int peak_seconds = 5;
  bool replication = true;
};

// The echo core in a child process; `stop` ends it.
struct EchoCoreServer {
  pid_t pid = -1;
  uint16_t port = 0;
  std::function<void()> stop;
};

void RunRealCore(const RealCoreSettings& settings, const std::function<EchoCoreServer()>& start_echo_core);

// User plus system CPU seconds of /proc/.../stat (a process or a thread).
double StatCpuSeconds(const std::string& stat_path);

}  // namespace gate
