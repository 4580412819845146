// Load generator for the binary packet server.
//
// Each server runs in a child process of its own, so its CPU time and
// resident memory can be read from /proc without the generator's share:
//   1. Latency: N device connections (10 000 by default) each send a type-3
//      packet once a second to a core that answers every packet at once;
//      prints the round trip (p50, p99, p99.9, max), the server's CPU and its
//      resident memory per idle connection.
//   2. Peak: 100 connections in a closed loop (send, wait for the answer,
//      send again) against the packet server with the same core, and against
//      a minimal Asio echo server, taking turns for several rounds in the same
//      run (medians are printed).
//
//   3. The real core (with --gatesvc and --stationsim): the gatesvc program
//      replicating a scaled station (20 000 objects, 100 technicians) from
//      stationsim, with a day journal of one million entries in its "temp"
//      folder (real_core_load.h). 10 000 cabinet devices send type 1 with the
//      changes-only flag once a second and 1 000 technician devices type 4
//      every 5 s; prints the answer latency per type, the CPU of the core
//      thread `datab` and of the whole service, the packets per second the
//      core answers in a closed loop, and how long the service takes to
//      replicate the whole station again, idle and under the load.
//
// Usage: fast_server_bench [--connections N] [--seconds S] [--peak-connections N]
//                          [--peak-seconds S] [--peak-rounds R] [--io-threads 1|2]
//                          [--backlog N]
//                          [--skip-latency] [--skip-peak]
//                          [--gatesvc PATH --stationsim PATH [--type1 N] [--type4 N]]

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

#include "bench/gatesvc/sockets/real_core_load.h"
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
  int backlog = 0;  // 0: the server's default
  bool latency = true;
  bool peak = true;
  RealCoreSettings real;
};

// An answer of kind 3 with no objects: header, count 0, "Техник - ivanov".
Bytes TechnicianAnswer() {
  Bytes frame = {0xFF, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0, 3};
  const char login[] = "\xD2\xE5\xF5\xED\xE8\xEA - ivanov";
  frame.push_back(static_cast<uint8_t>(sizeof login - 1));
  frame.insert(frame.end(), login, login + sizeof login - 1);
  frame[4] = static_cast<uint8_t>(frame.size() - 5);
  return frame;
}

void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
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

double SelfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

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
// The devices.

struct Device {
  explicit Device(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  Bytes packet;
  std::array<uint8_t, 256> answer{};
  Clock::time_point sent_at{};
  bool connected = false;
  bool in_flight = false;
};

class Devices {
 public:
  Devices(asio::io_context& io, int count, size_t answer_size)
      : io_(io), answer_size_(answer_size) {
    for (int i = 0; i < count; ++i) {
      auto device = std::make_unique<Device>(io);
      device->packet = WriteDevicePacket({3, 79000000000ULL + static_cast<uint64_t>(i), {}});
      devices_.push_back(std::move(device));
    }
  }

  // Connects every device, at most `parallel` connects at a time.
  double ConnectAll(uint16_t port, int parallel) {
    const auto start = Clock::now();
    endpoint_ = tcp::endpoint(asio::ip::address_v4::loopback(), port);
    next_connect_ = 0;
    for (int i = 0; i < parallel; ++i) ConnectNext();
    io_.run();
    io_.restart();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  int connected() const { return connected_; }
  int failed() const { return failed_; }

  // Open loop: every device sends once a second, spread evenly over the
  // second; round trips of packets sent after `warmup` are recorded.
  void RunOpenLoop(std::chrono::seconds warmup, std::chrono::seconds measure) {
    const auto start = Clock::now();
    measure_from_ = start + warmup;
    const auto end = measure_from_ + measure;
    asio::steady_timer ticker(io_);
    const size_t n = devices_.size();
    size_t next = 0;  // device to send next
    const auto interval = std::chrono::duration<double>(1.0) / static_cast<double>(n);
    auto due = start;
    std::function<void()> tick = [&] {
      const auto now = Clock::now();
      if (now >= end) return;
      while (due <= now) {
        Send(*devices_[next]);
        next = (next + 1) % n;
        due += std::chrono::duration_cast<Clock::duration>(interval);
      }
      ticker.expires_after(std::chrono::milliseconds(1));
      ticker.async_wait([&](boost::system::error_code) { tick(); });
    };
    tick();
    io_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(end - start) +
                std::chrono::milliseconds(500));
    io_.restart();
  }

  // Closed loop: every device sends its next packet as soon as the answer
  // to the last has arrived. Returns answers per second.
  double RunClosedLoop(std::chrono::seconds warmup, std::chrono::seconds measure) {
    closed_loop_ = true;
    for (auto& device : devices_) Send(*device);
    io_.run_for(warmup);
    const long before = answers_;
    const auto start = Clock::now();
    io_.run_for(measure);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = answers_;
    closed_loop_ = false;
    for (auto& device : devices_) device->socket.close();
    io_.run_for(std::chrono::milliseconds(200));
    io_.restart();
    return static_cast<double>(after - before) / seconds;
  }

  std::vector<uint32_t>& round_trips_us() { return round_trips_us_; }
  long skipped() const { return skipped_; }
  long errors() const { return errors_; }

  void CloseAll() {
    for (auto& device : devices_) device->socket.close();
  }

 private:
  void ConnectNext() {
    if (next_connect_ >= devices_.size()) return;
    Device& device = *devices_[next_connect_++];
    device.socket.async_connect(endpoint_, [this, &device](boost::system::error_code ec) {
      if (ec) {
        ++failed_;
      } else {
        device.connected = true;
        device.socket.set_option(tcp::no_delay(true));
        ++connected_;
      }
      ConnectNext();
    });
  }

  void Send(Device& device) {
    if (!device.connected) return;
    if (device.in_flight) {
      ++skipped_;  // the last answer is late: one packet at a time
      return;
    }
    device.in_flight = true;
    device.sent_at = Clock::now();
    boost::system::error_code ec;
    asio::write(device.socket, asio::buffer(device.packet), ec);
    if (ec) {
      ++errors_;
      device.connected = false;
      return;
    }
    asio::async_read(device.socket, asio::buffer(device.answer, answer_size_),
                     [this, &device](boost::system::error_code read_ec, size_t) {
                       device.in_flight = false;
                       if (read_ec) {
                         if (closed_loop_) ++errors_;
                         device.connected = false;
                         return;
                       }
                       ++answers_;
                       if (closed_loop_) {
                         Send(device);
                       } else if (device.sent_at >= measure_from_) {
                         round_trips_us_.push_back(static_cast<uint32_t>(
                             std::chrono::duration_cast<std::chrono::microseconds>(
                                 Clock::now() - device.sent_at)
                                 .count()));
                       }
                     });
  }

  asio::io_context& io_;
  const size_t answer_size_;
  std::vector<std::unique_ptr<Device>> devices_;
  tcp::endpoint endpoint_;
  size_t next_connect_ = 0;
  int connected_ = 0;
  int failed_ = 0;
  bool closed_loop_ = false;
  Clock::time_point measure_from_{};
  std::vector<uint32_t> round_trips_us_;
  long answers_ = 0;
  long skipped_ = 0;
  long errors_ = 0;
};

double Percentile(std::vector<uint32_t>& values, double p) {
  if (values.empty()) return 0;
  const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(k), values.end());
  return values[k] / 1000.0;
}

void RunLatency(const Settings& settings) {
  const size_t answer_size = TechnicianAnswer().size();
  ServerProcess server = SpawnServer(ServerKind::kFastServer, settings);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rss_base = ResidentKiB(server.pid);

  asio::io_context io(1);
  Devices devices(io, settings.connections, answer_size);
  const double connect_seconds = devices.ConnectAll(server.port, 32);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss_idle = ResidentKiB(server.pid);

  // Idle CPU: every connection open, nothing sent.
  const double idle_cpu_before = CpuSeconds(server.pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idle_cpu = (CpuSeconds(server.pid) - idle_cpu_before) / 3.0;

  const auto warmup = std::chrono::seconds(3);
  const auto measure = std::chrono::seconds(settings.seconds);
  const double cpu_start = CpuSeconds(server.pid);
  const double self_start = SelfCpuSeconds();
  const auto wall_start = Clock::now();
  devices.RunOpenLoop(warmup, measure);
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double server_cpu = (CpuSeconds(server.pid) - cpu_start) / wall;
  const double generator_cpu = (SelfCpuSeconds() - self_start) / wall;
  const long rss_loaded = ResidentKiB(server.pid);

  auto& rtt = devices.round_trips_us();
  const size_t samples = rtt.size();
  const double p50 = Percentile(rtt, 0.50);
  const double p99 = Percentile(rtt, 0.99);
  const double p999 = Percentile(rtt, 0.999);
  const double max = rtt.empty() ? 0 : *std::max_element(rtt.begin(), rtt.end()) / 1000.0;

  devices.CloseAll();
  StopServer(&server);

  std::printf("latency: %d connections (%d failed) opened in %.1f s, each sends type 3 once a second\n",
              devices.connected(), devices.failed(), connect_seconds);
  std::printf("  round trip over %d s: %zu answers, p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms\n",
              settings.seconds, samples, p50, p99, p999, max);
  std::printf("  sends skipped (answer still pending): %ld, errors: %ld\n", devices.skipped(),
              devices.errors());
  std::printf("  server CPU: %.1f %% of one core under load, %.2f %% idle with every connection open\n",
              server_cpu * 100, idle_cpu * 100);
  std::printf("  generator CPU: %.1f %% of one core\n", generator_cpu * 100);
  std::printf("  server resident memory: %ld KiB at start, %ld KiB with %d idle connections "
              "(%.2f KiB per connection), %ld KiB under load\n",
              rss_base, rss_idle, devices.connected(),
              devices.connected() ? static_cast<double>(rss_idle - rss_base) / devices.connected() : 0.0,
              rss_loaded);
}

double RunPeak(ServerKind kind, const Settings& settings, size_t answer_size, double* server_cpu) {
  ServerProcess server = SpawnServer(kind, settings);
  asio::io_context io(1);
  Devices devices(io, settings.peak_connections, answer_size);
  devices.ConnectAll(server.port, 8);
  const double cpu_start = CpuSeconds(server.pid);
  const auto wall_start = Clock::now();
  const double rate = devices.RunClosedLoop(std::chrono::seconds(1),
                                            std::chrono::seconds(settings.peak_seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  *server_cpu = (CpuSeconds(server.pid) - cpu_start) / wall;
  if (devices.errors() != 0) std::printf("  (%ld errors)\n", devices.errors());
  StopServer(&server);
  return rate;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The two servers take turns, so a change in the machine's load during the
// run touches both alike.
void RunPeaks(const Settings& settings) {
  std::vector<double> fast_rates;
  std::vector<double> echo_rates;
  std::vector<double> fast_cpus;
  std::vector<double> echo_cpus;
  std::printf("peak: %d connections in a closed loop, %d rounds of %d s per server\n",
              settings.peak_connections, settings.peak_rounds, settings.peak_seconds);
  for (int round = 0; round < settings.peak_rounds; ++round) {
    double fast_cpu = 0;
    double echo_cpu = 0;
    double fast = 0;
    double echo = 0;
    if (round % 2 == 0) {
      fast = RunPeak(ServerKind::kFastServer, settings, TechnicianAnswer().size(), &fast_cpu);
      echo = RunPeak(ServerKind::kAsioEcho, settings, kDevicePacketHeaderSize, &echo_cpu);
    } else {
      echo = RunPeak(ServerKind::kAsioEcho, settings, kDevicePacketHeaderSize, &echo_cpu);
      fast = RunPeak(ServerKind::kFastServer, settings, TechnicianAnswer().size(), &fast_cpu);
    }
    std::printf("  round %d: packet server %.0f/s (CPU %.0f %%), echo server %.0f/s (CPU %.0f %%), "
                "ratio %.2f\n",
                round + 1, fast, fast_cpu * 100, echo, echo_cpu * 100, echo > 0 ? fast / echo : 0.0);
    fast_rates.push_back(fast);
    echo_rates.push_back(echo);
    fast_cpus.push_back(fast_cpu);
    echo_cpus.push_back(echo_cpu);
  }
  const double fast = Median(fast_rates);
  const double echo = Median(echo_rates);
  std::printf("  median: packet server with answering core %.0f packets/s (server CPU %.0f %%)\n",
              fast, Median(fast_cpus) * 100);
  std::printf("          minimal Asio echo server          %.0f packets/s (server CPU %.0f %%)\n",
              echo, Median(echo_cpus) * 100);
  std::printf("          ratio %.2f\n", echo > 0 ? fast / echo : 0.0);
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
    gate::RunRealCore(real);
  }
  return 0;
}
