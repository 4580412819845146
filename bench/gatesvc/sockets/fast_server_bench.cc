// Load generator for the binary packet server.
//
// The devices run on several generator threads (device_load.h), each with
// its own io_context; latency is read from the kernel's receive time of each
// answer, so that the generator's own lateness is reported apart, and also
// from the scheduled send (no coordinated omission). Each server runs in a
// child process of its own, so its CPU time and resident memory can be read
// from /proc without the generator's share:
//   1. Latency: N device connections (10 000 by default) each send a type-3
//      packet once a second to a core that answers every packet at once;
//      prints the round trip (p50, p99, p99.9, max), the server's CPU and its
//      memory per idle connection, resident and the kernel's.
//   2. Peak: 100 connections in a closed loop (send, wait for the answer,
//      send again) against the packet server with the same core, and against
//      a minimal Asio echo server, taking turns for several rounds in the same
//      run (min / median / max are printed).
//   3. The real core (with --gatesvc and --stationsim): the gatesvc program
//      replicating a scaled station (20 000 objects, 100 technicians) from
//      stationsim, with a day journal of one million entries in its "temp"
//      folder, against the packet server with the echo core as the anchor
//      (real_core_load.h). 10 000 cabinet devices send type 1 with the
//      changes-only flag once a second and 1 000 technician devices type 4
//      every 5 s, in rounds that alternate the two servers; prints the answer
//      latency per type, the answers per second, the CPU of the core thread
//      `datab` and of each server thread, the peak answers per second in a
//      closed loop, and how long the service takes to replicate the whole
//      station again, idle and under the load.
//
// Usage: fast_server_bench [--connections N] [--seconds S] [--peak-connections N]
//                          [--peak-seconds S] [--peak-rounds R] [--io-threads N]
//                          [--generator-threads N] [--backlog N]
//                          [--skip-latency] [--skip-peak]
//                          [--gatesvc PATH --stationsim PATH [--type1 N] [--type4 N]
//                           [--rounds R] [--skip-replication]]
//
// A gatesvc built with -DGATE_PACKET_TRACE=ON writes where each packet's
// time went (gatesvc/sockets/packet_trace.h) to its output, which the run
// leaves as real_core_gatesvc.out in the current folder.

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "bench/gatesvc/sockets/device_load.h"
#include "bench/gatesvc/sockets/real_core_load.h"
#include "gatesvc/devices/answer_frame.h"
#include "gatesvc/sockets/device_packet.h"
#include "gatesvc/sockets/fast_server.h"

namespace gate {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Settings {
  int connections = 10000;
  int seconds = 20;
  int peak_connections = 100;
  int peak_seconds = 3;
  int peak_rounds = 5;
  int io_threads = 1;
  // Threads of the load generator, each with its own io_context.
  int generator_threads = 2;
  int backlog = 0;  // 0: the server's default
  bool latency = true;
  bool peak = true;
  RealCoreSettings real;
};

// The echo core's answer to every packet: kind 3 with no objects for the
// technician "ivanov".
Bytes TechnicianAnswer() { return TechnicianObjectsFrame("ivanov", {}); }

// The generator holds both sets of device connections of the real-core run
// and the service its own: room for them all where the process may raise its
// hard limit, else the hard limit.
void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit wanted{65536, 65536};
  if (limit.rlim_max < wanted.rlim_max && setrlimit(RLIMIT_NOFILE, &wanted) == 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

size_t FileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Resident memory of a process in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// User plus system CPU time of a process in seconds.
double CpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }


// ---------------------------------------------------------------------------
// Servers, each in a child process.

// The core's device step as the service runs it: woken by the server when a
// packet arrives, it takes every packet and answers each at once.
class EchoCore {
 public:
  explicit EchoCore(TFastServer** server) : server_(server) {}

  void Wake() {
    if (woken_.exchange(true)) return;
    { std::lock_guard<std::mutex> lock(mu_); }
    cv_.notify_one();
  }
  void Stop() {
    { std::lock_guard<std::mutex> lock(mu_); stop_ = true; }
    cv_.notify_one();
  }
  void Run() {
    // Named as the service's core thread, so that its CPU is read the same way.
    pthread_setname_np(pthread_self(), "datab");
    const Bytes answer = TechnicianAnswer();
    Bytes packet;
    Bytes entry(16 + answer.size());
    std::copy(answer.begin(), answer.end(), entry.begin() + 16);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stop_ || woken_.load(); });
        if (stop_) return;
      }
      woken_.store(false);
      while ((*server_)->GetPacket(&packet)) {
        std::copy_n(packet.begin(), 16, entry.begin());
        (*server_)->SendPacket(entry);
      }
    }
  }

 private:
  TFastServer** server_;
  std::atomic<bool> woken_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

int RunFastServer(int port_fd, int control_fd, const Settings& settings) {
  TFastServer* server_ptr = nullptr;
  EchoCore core(&server_ptr);
  std::atomic<int> reports{0};
  FastServerOptions options;
  options.any_free_port = true;
  options.io_threads = settings.io_threads;
  // Every device of the generator comes from 127.0.0.1.
  options.max_connections_per_peer = 0;
  if (settings.backlog > 0) options.listen_backlog = settings.backlog;
  TFastServer server(options, [&](const std::string&) { reports.fetch_add(1); },
                     [&] { core.Wake(); });
  server_ptr = &server;
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "server: %s\n", error.c_str());
    return 1;
  }
  std::thread core_thread([&] { core.Run(); });
  const uint16_t port = server.port();
  if (write(port_fd, &port, sizeof port) != sizeof port) return 1;
  char byte;
  while (read(control_fd, &byte, 1) > 0) {
  }
  core.Stop();
  core_thread.join();
  server.Stop();
  return 0;
}

// A minimal Asio echo server: one thread, each connection reads what
// arrives and writes it back.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(tcp::socket socket) : socket_(std::move(socket)) {}
  void Read() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              if (ec) return;
                              asio::async_write(self->socket_, asio::buffer(self->buffer_, n),
                                                [self](boost::system::error_code wec, size_t) {
                                                  if (!wec) self->Read();
                                                });
                            });
  }

 private:
  tcp::socket socket_;
  std::array<uint8_t, 4096> buffer_;
};

void Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([&acceptor](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<EchoSession>(std::move(socket))->Read();
    Accept(acceptor);
  });
}

int RunEchoServer(int port_fd, int control_fd) {
  asio::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::any(), 0));
  Accept(acceptor);
  std::thread thread([&] { io.run(); });
  const uint16_t port = acceptor.local_endpoint().port();
  if (write(port_fd, &port, sizeof port) != sizeof port) return 1;
  char byte;
  while (read(control_fd, &byte, 1) > 0) {
  }
  io.stop();
  thread.join();
  return 0;
}

enum class ServerKind { kFastServer, kAsioEcho };

struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  int control_fd = -1;
};

ServerProcess SpawnServer(ServerKind kind, const Settings& settings) {
  int port_pipe[2];
  int control_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(control_pipe) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(port_pipe[0]);
    close(control_pipe[1]);
    const int rc = kind == ServerKind::kFastServer
                       ? RunFastServer(port_pipe[1], control_pipe[0], settings)
                       : RunEchoServer(port_pipe[1], control_pipe[0]);
    _exit(rc);
  }
  close(port_pipe[1]);
  close(control_pipe[0]);
  ServerProcess process;
  process.pid = pid;
  process.control_fd = control_pipe[1];
  if (read(port_pipe[0], &process.port, sizeof process.port) != sizeof process.port) {
    std::fprintf(stderr, "server did not start\n");
    std::exit(1);
  }
  close(port_pipe[0]);
  return process;
}

void StopServer(ServerProcess* process) {
  close(process->control_fd);
  int status = 0;
  waitpid(process->pid, &status, 0);
}

// ---------------------------------------------------------------------------
// The runs.

std::vector<Bytes> TechnicianPackets(int count) {
  std::vector<Bytes> packets;
  for (int i = 0; i < count; ++i) {
    packets.push_back(WriteDevicePacket({3, 79000000000ULL + static_cast<uint64_t>(i), {}}));
  }
  return packets;
}

void RunLatency(const Settings& settings) {
  ServerProcess server = SpawnServer(ServerKind::kFastServer, settings);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rss_base = ResidentKiB(server.pid);
  const KernelSocketMemory kernel_base = ReadKernelSocketMemory();

  DeviceLoad devices(settings.generator_threads, DeviceLoad::FrameLength);
  for (Bytes& p : TechnicianPackets(settings.connections)) devices.Add(std::move(p), 0);
  const double connect_seconds = devices.ConnectAll(server.port, 32);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss_idle = ResidentKiB(server.pid);
  const KernelSocketMemory kernel_idle = ReadKernelSocketMemory();

  // Idle CPU: every connection open, nothing sent.
  const double idle_cpu_before = CpuSeconds(server.pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idle_cpu = (CpuSeconds(server.pid) - idle_cpu_before) / 3.0;

  const double cpu_start = CpuSeconds(server.pid);
  const auto wall_start = Clock::now();
  DeviceLoad::OpenLoopResult r =
      devices.RunOpenLoop({1.0}, std::chrono::seconds(3), std::chrono::seconds(settings.seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double server_cpu = (CpuSeconds(server.pid) - cpu_start) / wall;
  const long rss_loaded = ResidentKiB(server.pid);

  devices.CloseAll();
  StopServer(&server);

  const int n = devices.connected();
  std::printf("latency: %d connections (%d failed) opened in %.1f s, each sends type 3 once a second\n", n,
              devices.failed(), connect_seconds);
  const LoadFigures& f = r.groups[0];
  std::printf("  %zu answers over %d s; round trip\n", f.server_us.size(), settings.seconds);
  std::printf("    server (kernel receive - write):   %s\n", Describe(PercentilesOf(f.server_us)).c_str());
  std::printf("    seen by the generator:             %s\n", Describe(PercentilesOf(f.seen_us)).c_str());
  std::printf("    from the scheduled send:           %s\n", Describe(PercentilesOf(f.scheduled_us)).c_str());
  std::printf("    generator lateness:                %s\n", Describe(PercentilesOf(f.lateness_us)).c_str());
  std::printf("  sends skipped (answer still pending): %ld, errors: %ld\n", r.skipped, r.errors);
  std::printf("  server CPU: %.1f %% of one core under load, %.2f %% idle with every connection open\n",
              server_cpu * 100, idle_cpu * 100);
  std::printf("  generator: %d threads, %.1f %% of one core, busiest thread %.1f %%\n",
              settings.generator_threads, r.generator_cpu * 100, r.busiest_thread_cpu * 100);
  std::printf("  server resident memory: %ld KiB at start, %ld KiB with %d idle connections "
              "(%.2f KiB per connection), %ld KiB under load\n",
              rss_base, rss_idle, n, n ? static_cast<double>(rss_idle - rss_base) / n : 0.0, rss_loaded);
  if (kernel_idle.readable && n > 0) {
    // Both ends of each connection are on this machine and cost the kernel
    // alike: half of the growth is the server's.
    const double slab = static_cast<double>(kernel_idle.slab_bytes - kernel_base.slab_bytes) / 2 / n / 1024;
    const double buffers = static_cast<double>(kernel_idle.buffer_bytes - kernel_base.buffer_bytes) / 2 / n / 1024;
    std::printf("  kernel memory per idle connection (server end, half the growth of both): %.2f KiB of socket,"
                " inode, file, dentry and epoll objects, %.2f KiB of buffers; with the resident memory %.2f KiB\n",
                slab, buffers, static_cast<double>(rss_idle - rss_base) / n + slab + buffers);
  }
}

struct PeakResult {
  double rate = 0;
  double server_cpu = 0;
  double generator_busiest = 0;
};

PeakResult RunPeak(ServerKind kind, const Settings& settings) {
  ServerProcess server = SpawnServer(kind, settings);
  DeviceLoad devices(settings.generator_threads,
                     kind == ServerKind::kAsioEcho ? DeviceLoad::AnswerLength([](ByteSpan) {
                       return kDevicePacketHeaderSize;
                     })
                                                   : DeviceLoad::AnswerLength(DeviceLoad::FrameLength));
  for (Bytes& p : TechnicianPackets(settings.peak_connections)) devices.Add(std::move(p), 0);
  devices.ConnectAll(server.port, 8);
  const double cpu_start = CpuSeconds(server.pid);
  const auto wall_start = Clock::now();
  const DeviceLoad::ClosedLoopResult r =
      devices.RunClosedLoop(std::chrono::seconds(1), std::chrono::seconds(settings.peak_seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  PeakResult p;
  p.rate = r.answers_per_second;
  p.server_cpu = (CpuSeconds(server.pid) - cpu_start) / wall;
  p.generator_busiest = r.busiest_thread_cpu;
  if (r.errors != 0) std::printf("  (%ld errors)\n", r.errors);
  devices.CloseAll();
  StopServer(&server);
  return p;
}

// The two servers take turns, so a change in the machine's load during the
// run touches both alike.
void RunPeaks(const Settings& settings) {
  std::vector<double> fast_rates, echo_rates, fast_cpus, echo_cpus, ratios;
  std::printf("peak: %d connections in a closed loop, %d generator threads, %d rounds of %d s per server\n",
              settings.peak_connections, settings.generator_threads, settings.peak_rounds, settings.peak_seconds);
  for (int round = 0; round < settings.peak_rounds; ++round) {
    PeakResult fast, echo;
    if (round % 2 == 0) {
      fast = RunPeak(ServerKind::kFastServer, settings);
      echo = RunPeak(ServerKind::kAsioEcho, settings);
    } else {
      echo = RunPeak(ServerKind::kAsioEcho, settings);
      fast = RunPeak(ServerKind::kFastServer, settings);
    }
    std::printf("  round %d: packet server %.0f/s (server CPU %.0f %%, busiest generator thread %.0f %%), "
                "echo server %.0f/s (server CPU %.0f %%, busiest generator thread %.0f %%), ratio %.2f\n",
                round + 1, fast.rate, fast.server_cpu * 100, fast.generator_busiest * 100, echo.rate,
                echo.server_cpu * 100, echo.generator_busiest * 100, echo.rate > 0 ? fast.rate / echo.rate : 0.0);
    fast_rates.push_back(fast.rate);
    echo_rates.push_back(echo.rate);
    fast_cpus.push_back(fast.server_cpu);
    echo_cpus.push_back(echo.server_cpu);
    ratios.push_back(echo.rate > 0 ? fast.rate / echo.rate : 0.0);
  }
  std::printf("  packet server with answering core: %s packets/s (server CPU median %.0f %%)\n",
              MinMedianMax(fast_rates, "%.0f").c_str(), Median(fast_cpus) * 100);
  std::printf("  minimal Asio echo server:          %s packets/s (server CPU median %.0f %%)\n",
              MinMedianMax(echo_rates, "%.0f").c_str(), Median(echo_cpus) * 100);
  std::printf("  ratio per round:                   %s\n", MinMedianMax(ratios, "%.2f").c_str());
}

Settings ParseSettings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (arg == "--connections") s.connections = next();
    else if (arg == "--seconds") s.seconds = next();
    else if (arg == "--peak-connections") s.peak_connections = next();
    else if (arg == "--peak-seconds") s.peak_seconds = next();
    else if (arg == "--peak-rounds") s.peak_rounds = next();
    else if (arg == "--io-threads") s.io_threads = next();
    else if (arg == "--generator-threads") s.generator_threads = next();
    else if (arg == "--rounds") s.real.rounds = next();
    else if (arg == "--skip-replication") s.real.replication = false;
    else if (arg == "--backlog") s.backlog = next();
    else if (arg == "--skip-latency") s.latency = false;
    else if (arg == "--skip-peak") s.peak = false;
    else if (arg == "--gatesvc" && i + 1 < argc) s.real.gatesvc = std::filesystem::absolute(argv[++i]).string();
    else if (arg == "--stationsim" && i + 1 < argc) s.real.stationsim = std::filesystem::absolute(argv[++i]).string();
    else if (arg == "--type1") s.real.type1_devices = next();
    else if (arg == "--type4") s.real.type4_devices = next();
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      std::exit(2);
    }
  }
  return s;
}

}  // namespace
}  // namespace gate

int main(int argc, char** argv) {
  const gate::Settings settings = gate::ParseSettings(argc, argv);
  gate::RaiseFileLimit();
  std::printf("open-file limit %zu, %d I/O thread(s)%s\n", gate::FileLimit(), settings.io_threads,
              settings.backlog > 0 ? (", backlog " + std::to_string(settings.backlog)).c_str()
                                   : ", default backlog");
  if (settings.latency) gate::RunLatency(settings);
  if (settings.peak) gate::RunPeaks(settings);
  if (!settings.real.gatesvc.empty() && !settings.real.stationsim.empty()) {
    gate::RealCoreSettings real = settings.real;
    real.seconds = settings.seconds;
    real.generator_threads = settings.generator_threads;
    real.peak_seconds = settings.peak_seconds;
    gate::RunRealCore(real, [&settings] {
      gate::ServerProcess* process = new gate::ServerProcess(gate::SpawnServer(gate::ServerKind::kFastServer, settings));
      return gate::EchoCoreServer{process->pid, process->port, [process] {
                                    gate::StopServer(process);
                                    delete process;
                                  }};
    });
  }
  return 0;
}
