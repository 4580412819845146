/*
 * Benchmarks the gatesvc program against the echo core under the same simulated devices. It builds
 * a scaled station and a day journal, starts stationsim and gatesvc in a temporary folder, and
 * derives the device packets from a station generated locally with the same counts. Open-loop
 * rounds then alternate between the two servers, followed by an optional replication under load
 * and closed-loop peak rounds. Each `Side` gathers one figure per round for the summaries. Devices
 * are closed after every round, so `Connect` must run before each open-loop round. CPU figures
 * come from the `/proc` stat files of the core thread and of all threads.
 */
#include "bench/gatesvc/sockets/real_core_load.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/gatesvc/sockets/device_load.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/sockets/device_packet.h"
#include "platform/date_time.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/test_support.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/journal_writer/journal_writer.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_schema.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildProcess;

// These counts feed both the stationsim arguments and the local `GenerateScaleStation` call, so
// the phones and object numbers in the packets match what the service replicates.
constexpr int32_t kObjects = 20000;
constexpr int32_t kTechnicians = 100;
constexpr size_t kJournalEntries = 1'000'000;

// What the devices send: the phones of the cabinet users, and each
// technician's phone with the objects he maintains.
struct DeviceWork {
  // One encoded packet per simulated device; type-1 packets go to device group 0 and type-4
  // packets to group 1.
  std::vector<Bytes> type1;
  std::vector<Bytes> type4;
};

// Both lists gathered here must be non-empty, because device i takes entry i modulo the list's
// size. With 3 cabinet users and 10000 type-1 devices, each phone is reused by about 3333 devices.
DeviceWork WorkOf(const Station& station, int type1, int type4) {
  std::vector<uint64_t> customers;
  const StationTable* lkuser = station.Find("lkuser");
  for (int32_t i = 0; i < lkuser->record_count(); ++i) {
    if (lkuser->Integer(lkuser_field::kKind, i) == lkuser_field::kCustomer) {
      customers.push_back(static_cast<uint64_t>(lkuser->Integer(lkuser_field::kPhone, i)));
    }
  }
  std::vector<std::pair<uint64_t, int32_t>> maintained;
  const StationTable* objects = station.Find("object");
  for (int32_t i = 0; i < objects->record_count(); ++i) {
    // Only objects whose first state-flag byte has the maintenance bit set, and whose maintenance
    // login begins with "tech", produce type-4 work.
    if ((objects->Blob(object_field::kStateFlags, i)[0] & object_field::kUnderMaintenanceBit) == 0) continue;
    const std::string login(objects->Text(object_field::kMaintenance, i));
    if (!login.starts_with("tech")) continue;
    // The technician's phone is built from the four characters after "tech". Login "tech0042"
    // gives 79160000000 + 42 = 79160000042. `std::stoul` throws if those characters are not a
    // number.
    maintained.emplace_back(79160000000ULL + std::stoul(login.substr(4, 4)),
                            static_cast<int32_t>(objects->Integer(object_field::kNumber, i)));
  }
  DeviceWork w;
  for (int i = 0; i < type1; ++i) {
    w.type1.push_back(WriteDevicePacket({1, customers[static_cast<size_t>(i) % customers.size()], DeviceBodyObjects(true)}));
  }
  for (int i = 0; i < type4; ++i) {
    const auto& [phone, number] = maintained[static_cast<size_t>(i) % maintained.size()];
    w.type4.push_back(WriteDevicePacket({4, phone, DeviceBodyJournal(number, 0)}));
  }
  std::printf("station: %zu cabinet users, %zu objects in maintenance; %d type-1 and %d type-4 devices\n",
              customers.size(), maintained.size(), type1, type4);
  return w;
}

// The stat file of the core thread `datab` of a process.
std::string CoreThreadStat(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "datab") return (task.path() / "stat").string();
  }
  return {};
}

// gatesvc and stationsim in a folder of their own.
struct Service {
  std::filesystem::path folder;
  uint16_t device_port = 0;
  std::unique_ptr<ChildProcess> station;
  std::unique_ptr<ChildProcess> gatesvc;
  size_t replications = 0;

  // The child processes are released before the output copy and the folder removal. Copy and
  // removal errors are caught by the error codes and ignored, so a failed start still tears down.
  ~Service() {
    gatesvc.reset();
    station.reset();
    // The service's own lines (a packet-trace build writes its figures there)
    // stay beside the benchmark's output.
    std::error_code copy_ec;
    std::filesystem::copy_file(folder / "gatesvc.out", "real_core_gatesvc.out",
                               std::filesystem::copy_options::overwrite_existing, copy_ec);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // Seconds from the link's connection to its last table; -1 when it did not
  // come within the limit.
  double AwaitReplication() {
    ++replications;
    const auto limit = std::chrono::seconds(300);
    if (!station->WaitForOutput("link connected", limit, replications)) return -1;
    const auto connected = Clock::now();
    if (!station->WaitForOutput("link loaded table zadachp (", limit, replications)) return -1;
    return std::chrono::duration<double>(Clock::now() - connected).count();
  }
  // Sends "disconnect" to stationsim's input so that the link reconnects, then times the
  // replication that follows, as `AwaitReplication` does.
  double Rereplicate() {
    station->SendLine("disconnect");
    return AwaitReplication();
  }
};

// Returns false if stationsim does not report listening within 120 s, or if the first replication
// times out. `folder` is set before anything can fail, so the caller can name it in the error.
// stationsim is started and awaited before gatesvc so that the station is ready when gatesvc
// connects.
bool StartService(const RealCoreSettings& settings, Service* s) {
  s->folder = std::filesystem::temp_directory_path() / ("fast_server_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(s->folder / "temp");
  JournalGeneratorOptions journal_options;
  journal_options.events = kJournalEntries;
  journal_options.first_object = 1;
  journal_options.objects = kObjects;
  JournalWriter writer;
  // Every generated event's object number is passed through `ScaleObjectNumber`, so the journal
  // refers to the numbering of the scaled station.
  for (JournalWriterEvent& e : GenerateJournalEvents(journal_options)) {
    e.object = ScaleObjectNumber(e.object);
    writer.Add(e);
  }
  // The snapshot is named for the current local day. Its three files are written into `temp` under
  // that base name with their extensions.
  const auto day = writer.Snapshot(DayFiles::BaseNameFor(NowLocal()));
  const std::string base = (s->folder / "temp" / day->base_name).string();
  for (const auto& [kind, ext] : {std::pair(DayFileKind::kFm8, ".fm8"), std::pair(DayFileKind::kFp8, ".fp8"),
                                  std::pair(DayFileKind::kFz8, ".fz8")}) {
    const DayFileBytes& b = day->file(kind);
    std::ofstream(base + ext, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Every port comes from its own `FreePort` call. The device port is kept for the generator; the
  // other listener ports are only written into the ini.
  const uint16_t station_port = testing::FreePort();
  s->device_port = testing::FreePort();
  std::ofstream(s->folder / "gatesvc.ini", std::ios::binary)
      << "[main]\r\nPortTeh=" << testing::FreePort() << "\r\nPortJ=" << testing::FreePort()
      << "\r\nPortDevice=" << s->device_port << "\r\nPortCommand=" << testing::FreePort()
      // Every device of the generator comes from 127.0.0.1.
      << "\r\nMaxDeviceConnectionsPerPeer=" << 20000
      << "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << station_port << "\r\n";
  s->station = std::make_unique<ChildProcess>(
      settings.stationsim,
      std::vector<std::string>{"--port", std::to_string(station_port), "--station", "scale", "--objects",
                               std::to_string(kObjects), "--technicians", std::to_string(kTechnicians),
                               "--no-day-journal"},
      s->folder, "stationsim.out");
  // gatesvc is started only after stationsim listens, and its first replication is timed from the
  // link's connection.
  if (!s->station->WaitForOutput("listening on", std::chrono::seconds(120))) return false;
  s->gatesvc = std::make_unique<ChildProcess>(settings.gatesvc, std::vector<std::string>{"--headless"}, s->folder,
                                              "gatesvc.out");
  const double first = s->AwaitReplication();
  if (first < 0) return false;
  std::printf("gatesvc replicated the station in %.2f s (first connection)\n", first);
  return true;
}

}  // namespace

// The command name may hold spaces or parentheses, so parsing starts after the last ')'. Fields
// are split on single spaces from two characters past it. `fields[0]` is the state (field 3), so
// utime (14) and stime (15) are indices 11 and 12. For example, utime 250 plus stime 50 at 100
// ticks per second gives 3.0 s. Returns 0 if the file is unreadable or too short.
double StatCpuSeconds(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command: state(3) ... utime(14) stime(15).
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
}

namespace {

// VmRSS is given in kB; `atol` skips the leading blanks and stops at " kB". Returns -1 if the line
// is absent, for example when the process has exited.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// CPU seconds of each thread of a process, summed by thread name.
std::map<std::string, double> ThreadCpu(pid_t pid) {
  std::map<std::string, double> cpu;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    cpu[name] += StatCpuSeconds((task.path() / "stat").string());
  }
  return cpu;
}

// " name N %" for each thread name with at least half a percent of one core
// between the two readings.
std::string ThreadShares(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                         double wall) {
  std::string text;
  for (const auto& [name, seconds] : after) {
    const auto b = before.find(name);
    const double share = (seconds - (b == before.end() ? 0 : b->second)) / wall * 100;
    if (share >= 0.5) text += " " + name + " " + std::to_string(static_cast<int>(share + 0.5)) + " %";
  }
  return text;
}

// One server's devices and the figures of its rounds.
struct Side {
  std::string name;
  pid_t pid = -1;
  uint16_t port = 0;
  std::string core_stat;
  std::unique_ptr<DeviceLoad> devices;
  std::vector<double> p50, p99, p999, scheduled_p99, seen_p99, type4_p99, rate, core_cpu, busiest_generator;
  std::vector<double> peak_rate, peak_core_cpu, peak_busiest_generator;
};

// Connects the devices of `side` and has each answered once, so that every
// phone's list is in the core's cache, as in a service that has been
// running. The generator may not hold both servers' devices at once (the
// descriptor limit), so each round connects afresh.
void Connect(Side* side, const DeviceWork& work, int threads, bool report) {
  side->devices = std::make_unique<DeviceLoad>(threads, DeviceLoad::FrameLength);
  for (const Bytes& p : work.type1) side->devices->Add(p, 0);
  for (const Bytes& p : work.type4) side->devices->Add(p, 1);
  const long rss_before = ResidentKiB(side->pid);
  const KernelSocketMemory kernel_before = ReadKernelSocketMemory();
  const double seconds = side->devices->ConnectAll(side->port, 32);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss_after = ResidentKiB(side->pid);
  const KernelSocketMemory kernel_after = ReadKernelSocketMemory();
  const bool primed = side->devices->Prime(std::chrono::seconds(60));
  const int n = side->devices->connected();
  if (!report && primed && side->devices->failed() == 0) return;
  std::printf("%s: %d connections (%d failed) opened in %.1f s, %s\n", side->name.c_str(), n,
              side->devices->failed(), seconds, primed ? "each answered once" : "NOT ALL ANSWERED A FIRST PACKET");
  if (n > 0) {
    const double user = static_cast<double>(rss_after - rss_before) / n;
    // Both ends of each connection are on this machine and cost the kernel
    // alike: half of the growth is the server's.
    const double slab = static_cast<double>(kernel_after.slab_bytes - kernel_before.slab_bytes) / 2 / n / 1024;
    const double buffers =
        static_cast<double>(kernel_after.buffer_bytes - kernel_before.buffer_bytes) / 2 / n / 1024;
    std::printf("  memory per idle connection: %.2f KiB resident in the process, %.2f KiB of the kernel's socket,"
                " inode, file, dentry and epoll objects, %.2f KiB of socket buffers: %.2f KiB in all%s\n",
                user, slab, buffers, user + slab + buffers, kernel_after.readable ? "" : " (slabinfo not readable)");
  }
}

// Needs `side->devices` connected and primed by `Connect`. Groups 0 and 1 run with the periods
// {1.0, 5.0} s, after 2 s of warm-up.
void OpenLoopRound(Side* side, int seconds) {
  const double core_start = StatCpuSeconds(side->core_stat);
  const std::map<std::string, double> threads_start = ThreadCpu(side->pid);
  const auto wall_start = Clock::now();
  const auto measure = std::chrono::seconds(seconds);
  DeviceLoad::OpenLoopResult r = side->devices->RunOpenLoop({1.0, 5.0}, std::chrono::seconds(2), measure);
  // Wall time includes the warm-up, so the CPU shares are averaged over it as well. The answer
  // rate divides only by the measured seconds.
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double core_cpu = (StatCpuSeconds(side->core_stat) - core_start) / wall;
  const std::string threads = ThreadShares(threads_start, ThreadCpu(side->pid), wall);
  const Percentiles server = PercentilesOf(r.groups[0].server_us);
  const Percentiles scheduled = PercentilesOf(r.groups[0].scheduled_us);
  const Percentiles seen = PercentilesOf(r.groups[0].seen_us);
  const Percentiles lateness = PercentilesOf(r.groups[0].lateness_us);
  const Percentiles type4 = PercentilesOf(r.groups[1].server_us);
  // Example: 10000 type-1 devices and 1000 type-4 devices over 20 s, answering 200000 and 4000
  // packets, give 204000 / 20 = 10200 answers/s.
  const double rate = static_cast<double>(server.count + type4.count) / static_cast<double>(seconds);
  std::printf("  %-10s type 1 %6zu answers: server %s\n", side->name.c_str(), server.count, Describe(server).c_str());
  std::printf("  %-10s        from the scheduled send %s; seen by the generator p99 %.3f ms;"
              " send lateness p99 %.3f ms\n",
              "", Describe(scheduled).c_str(), seen.p99, lateness.p99);
  std::printf("  %-10s type 4 %6zu answers: server %s\n", "", type4.count, Describe(type4).c_str());
  std::printf("  %-10s %.0f answers/s, core thread %.1f %% of one core, generator %.0f %% (busiest thread %.0f %%),"
              " skipped %ld, errors %ld\n",
              "", rate, core_cpu * 100, r.generator_cpu * 100, r.busiest_thread_cpu * 100, r.skipped, r.errors);
  std::printf("  %-10s threads of the server (share of one core):%s\n", "", threads.c_str());
  side->p50.push_back(server.p50);
  side->p99.push_back(server.p99);
  side->p999.push_back(server.p999);
  side->scheduled_p99.push_back(scheduled.p99);
  side->seen_p99.push_back(seen.p99);
  side->type4_p99.push_back(type4.p99);
  side->rate.push_back(rate);
  // `core_cpu` is a fraction of one core; it is stored as a percentage, as are the generator
  // figures.
  side->core_cpu.push_back(core_cpu * 100);
  side->busiest_generator.push_back(r.busiest_thread_cpu * 100);
}

// Uses a `DeviceLoad` of its own with every packet in group 0, rather than `side->devices`. It
// connects, primes, runs the closed loop for 1 s of warm-up plus `peak_seconds`, then closes.
void PeakRound(Side* side, const std::vector<Bytes>& packets, const RealCoreSettings& settings) {
  DeviceLoad peak(settings.generator_threads, DeviceLoad::FrameLength);
  for (const Bytes& p : packets) peak.Add(p, 0);
  peak.ConnectAll(side->port, 32);
  peak.Prime(std::chrono::seconds(60));
  const double core_start = StatCpuSeconds(side->core_stat);
  const std::map<std::string, double> threads_start = ThreadCpu(side->pid);
  const auto wall_start = Clock::now();
  const DeviceLoad::ClosedLoopResult r =
      peak.RunClosedLoop(std::chrono::seconds(1), std::chrono::seconds(settings.peak_seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double core_cpu = (StatCpuSeconds(side->core_stat) - core_start) / wall * 100;
  const std::string threads = ThreadShares(threads_start, ThreadCpu(side->pid), wall);
  peak.CloseAll();
  std::printf("  %-10s %.0f answers/s, core thread %.0f %% of one core, busiest generator thread %.0f %%, errors %ld;"
              " server threads:%s\n",
              side->name.c_str(), r.answers_per_second, core_cpu, r.busiest_thread_cpu * 100, r.errors, threads.c_str());
  side->peak_rate.push_back(r.answers_per_second);
  side->peak_core_cpu.push_back(core_cpu);
  side->peak_busiest_generator.push_back(r.busiest_thread_cpu * 100);
}

}  // namespace

// Order of work: starting the service, an idle replication, one reporting connection per server,
// open-loop rounds, an optional loaded replication, then closed-loop rounds. Each server's devices
// are closed before the other's connect.
void RunRealCore(const RealCoreSettings& settings, const std::function<EchoCoreServer()>& start_echo_core) {
  std::printf("real core: gatesvc with a scaled station (%d objects, %d technicians), %zu journal entries;"
              " %d generator threads\n",
              kObjects, kTechnicians, kJournalEntries, settings.generator_threads);
  ScaleOptions scale;
  scale.object_count = kObjects;
  scale.technician_count = kTechnicians;
  const DeviceWork work = WorkOf(GenerateScaleStation(scale), settings.type1_devices, settings.type4_devices);

  Service service;
  // On failure the `Service` destructor still stops whatever started and removes the folder.
  if (!StartService(settings, &service)) {
    std::fprintf(stderr, "gatesvc or stationsim did not come up; see %s\n", service.folder.c_str());
    return;
  }
  // The first replication was timed in `StartService`. This second one, with no devices, is the
  // idle figure that the loaded replication is compared with.
  const double idle_replication = service.Rereplicate();
  std::printf("replication of the whole station, no devices:       %.2f s\n", idle_replication);

  const EchoCoreServer echo_server = start_echo_core();
  Side real;
  real.name = "gatesvc";
  real.pid = service.gatesvc->pid();
  real.port = service.device_port;
  // The core thread is looked up once. If no "datab" thread exists, every core CPU figure for that
  // side reads 0.
  real.core_stat = CoreThreadStat(real.pid);
  Side echo;
  echo.name = "echo core";
  echo.pid = echo_server.pid;
  echo.port = echo_server.port;
  echo.core_stat = CoreThreadStat(echo.pid);
  // These two reporting connections print the memory per connection, and each is closed right away
  // so that the generator never holds both servers' devices.
  Connect(&real, work, settings.generator_threads, true);
  real.devices->CloseAll();
  Connect(&echo, work, settings.generator_threads, true);
  echo.devices->CloseAll();

  // The open-loop load, the two servers taking turns (A B B A ...), so that
  // a change in the machine's load touches both alike.
  std::printf("open loop: type 1 once a second, type 4 every 5 s, %d rounds of %d s per server (2 s warm-up)\n",
              settings.rounds, settings.seconds);
  for (int round = 0; round < settings.rounds; ++round) {
    std::printf(" round %d\n", round + 1);
    // Even rounds start with gatesvc and odd rounds with the echo core, giving the order A B B A.
    Side* first = round % 2 == 0 ? &real : &echo;
    Side* second = round % 2 == 0 ? &echo : &real;
    for (Side* side : {first, second}) {
      Connect(side, work, settings.generator_threads, false);
      OpenLoopRound(side, settings.seconds);
      side->devices->CloseAll();
    }
  }
  std::printf("summary over the rounds, min / median / max (ms unless said):\n");
  for (Side* side : {&real, &echo}) {
    std::printf("  %s\n", side->name.c_str());
    std::printf("    type 1 server p50     %s\n", MinMedianMax(side->p50, "%.3f").c_str());
    std::printf("    type 1 server p99     %s\n", MinMedianMax(side->p99, "%.3f").c_str());
    std::printf("    type 1 server p99.9   %s\n", MinMedianMax(side->p999, "%.3f").c_str());
    std::printf("    type 1 scheduled p99  %s\n", MinMedianMax(side->scheduled_p99, "%.3f").c_str());
    std::printf("    type 1 seen p99       %s\n", MinMedianMax(side->seen_p99, "%.3f").c_str());
    std::printf("    type 4 server p99     %s\n", MinMedianMax(side->type4_p99, "%.3f").c_str());
    std::printf("    answers/s             %s\n", MinMedianMax(side->rate, "%.0f").c_str());
    std::printf("    core thread CPU %%     %s\n", MinMedianMax(side->core_cpu, "%.1f").c_str());
    std::printf("    busiest generator thread CPU %% %s\n", MinMedianMax(side->busiest_generator, "%.0f").c_str());
  }

  if (settings.replication) {
    Connect(&real, work, settings.generator_threads, false);
    // Starts at -2, so a value left unset differs from the -1 that `AwaitReplication` returns on
    // timeout.
    std::atomic<double> loaded_replication{-2};
    std::thread replicate([&] {
      // Example: with 20 s rounds the disconnect is sent 2 + 5 = 7 s after the round begins, about
      // a quarter of the way into the measurement.
      std::this_thread::sleep_for(std::chrono::seconds(2) + std::chrono::seconds(settings.seconds) / 4);
      loaded_replication = service.Rereplicate();
    });
    std::printf("gatesvc with a whole replication in the middle:\n");
    OpenLoopRound(&real, settings.seconds);
    real.devices->CloseAll();
    // Joined before printing, so the replication time has been stored.
    replicate.join();
    std::printf("  replication of the whole station under the load: %.2f s (%.2f s with no devices)\n",
                loaded_replication.load(), idle_replication);
  }

  // Closed loop: what each core sustains with a generator that can saturate.
  const std::vector<Bytes> packets(
      work.type1.begin(),
      work.type1.begin() + static_cast<ptrdiff_t>(std::min<size_t>(work.type1.size(), static_cast<size_t>(settings.peak_connections))));
  std::printf("closed loop: %zu type-1 devices, %d generator threads, %d rounds of %d s per server\n", packets.size(),
              settings.generator_threads, settings.rounds, settings.peak_seconds);
  for (int round = 0; round < settings.rounds; ++round) {
    Side* first = round % 2 == 0 ? &real : &echo;
    Side* second = round % 2 == 0 ? &echo : &real;
    PeakRound(first, packets, settings);
    PeakRound(second, packets, settings);
  }
  for (Side* side : {&real, &echo}) {
    std::printf("  %-10s %s answers/s, core thread %s %%, busiest generator thread %s %%\n", side->name.c_str(),
                MinMedianMax(side->peak_rate, "%.0f").c_str(), MinMedianMax(side->peak_core_cpu, "%.0f").c_str(),
                MinMedianMax(side->peak_busiest_generator, "%.0f").c_str());
  }
  // `stop` is called only if the starter supplied one.
  if (echo_server.stop) echo_server.stop();
}

}  // namespace gate
