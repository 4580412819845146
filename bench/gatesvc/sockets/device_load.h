#pragma once

// The devices of the load benchmarks: many TCP connections to a packet
// server, spread over several generator threads (each with its own
// io_context), so that the generator is not the bottleneck of a peak figure
// and its own lateness can be told apart from the server's.
//
// Each device sends one packet and waits for the whole answer before it
// sends again. Times kept per answer (open loop):
//   server     the kernel's receive time of the answer's last bytes
//              (SO_TIMESTAMPNS) minus the moment the packet was written: the
//              server and the loopback, nothing of the generator's own delay
//              in noticing the answer;
//   seen       the moment the generator had read the whole answer minus the
//              moment it wrote the packet (what a single-threaded generator
//              that is late in reading charges to the server);
//   scheduled  the kernel's receive time minus the moment the send was due:
//              a late send counts against the run, so that coordinated
//              omission hides nothing (a send due while the last answer is
//              still pending is skipped and counted);
//   lateness   the moment the packet was written minus the moment it was due.
//
// Threads: the object is driven from one thread; each phase runs the
// generator threads and joins them before it returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace gate {

struct LoadFigures {
  std::vector<uint32_t> server_us;
  std::vector<uint32_t> seen_us;
  std::vector<uint32_t> scheduled_us;
  std::vector<uint32_t> lateness_us;
};

// p50 / p99 / p99.9 / max of microsecond samples, in milliseconds.
struct Percentiles {
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
  size_t count = 0;
};
Percentiles PercentilesOf(std::vector<uint32_t> samples_us);
std::string Describe(const Percentiles& p);
double Median(std::vector<double> values);
// "min / median / max" of `values`, each printed with `format`.
std::string MinMedianMax(std::vector<double> values, const char* format);

class DeviceLoad {
 public:
  // The whole answer's length from the bytes received so far; 0 while it
  // cannot be told yet.
  using AnswerLength = std::function<size_t(ByteSpan received)>;
  // Frames of the packet server: L at offsets 1..4, L + 6 bytes in all.
  static size_t FrameLength(ByteSpan received);

  DeviceLoad(int threads, AnswerLength answer_length);
  ~DeviceLoad();
  DeviceLoad(const DeviceLoad&) = delete;
  DeviceLoad& operator=(const DeviceLoad&) = delete;

  void Add(Bytes packet, int group);

  // Seconds to connect every device, `parallel` connects at a time per
  // generator thread.
  double ConnectAll(uint16_t port, int parallel);
  int connected() const;
  int failed() const;

  // Each device sends once and waits for its answer; false when answers are
  // missing after `limit`.
  bool Prime(std::chrono::seconds limit);

  struct OpenLoopResult {
    std::vector<LoadFigures> groups;
    long skipped = 0;
    long errors = 0;
    double generator_cpu = 0;         // whole generator, share of one core
    double busiest_thread_cpu = 0;    // share of one core
  };
  // Each device of group g sends once every periods[g] seconds, the group's
  // devices spread evenly over the period; answers to sends due after the
  // warm-up are kept.
  OpenLoopResult RunOpenLoop(const std::vector<double>& periods, std::chrono::milliseconds warmup,
                             std::chrono::milliseconds measure);

  struct ClosedLoopResult {
    double answers_per_second = 0;
    long errors = 0;
    double generator_cpu = 0;
    double busiest_thread_cpu = 0;
  };
  // Every device sends again as soon as its answer is in.
  ClosedLoopResult RunClosedLoop(std::chrono::milliseconds warmup, std::chrono::milliseconds measure);

  void CloseAll();

  // One generator thread with its io_context and its share of the devices.
  struct Worker;

 private:
  const AnswerLength answer_length_;
  std::vector<std::unique_ptr<Worker>> workers_;
  int next_worker_ = 0;
  std::vector<int> group_sizes_;
};

}  // namespace gate

namespace gate {

// The kernel's memory for sockets, from /proc/slabinfo (bytes of the active
// objects of the caches a TCP socket takes: the socket, its inode, its file,
// its dentry and its epoll entries) and /proc/net/sockstat (pages of socket
// buffers). System-wide: take it before and after opening connections, with
// both ends on this machine.
struct KernelSocketMemory {
  int64_t slab_bytes = 0;
  int64_t buffer_bytes = 0;
  bool readable = false;
};
KernelSocketMemory ReadKernelSocketMemory();

}  // namespace gate
