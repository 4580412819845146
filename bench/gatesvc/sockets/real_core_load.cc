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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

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

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;

constexpr int32_t kObjects = 20000;
constexpr int32_t kTechnicians = 100;
constexpr size_t kJournalEntries = 1'000'000;

// What the devices send: the phones of the cabinet users, and each
// technician's phone with the objects he maintains.
struct DeviceWork {
  std::vector<Bytes> type1;
  std::vector<Bytes> type4;
};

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
    if ((objects->Blob(object_field::kStateFlags, i)[0] & object_field::kUnderMaintenanceBit) == 0) continue;
    const std::string login(objects->Text(object_field::kMaintenance, i));
    if (!login.starts_with("tech")) continue;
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

// --- devices that read whole answer frames ----------------------------------

struct FrameDevice {
  FrameDevice(asio::io_context& io, Bytes p, int g) : socket(io), packet(std::move(p)), group(g) {}
  tcp::socket socket;
  Bytes packet;
  int group;
  std::array<uint8_t, 5> head{};
  Bytes rest;
  Clock::time_point sent_at{};
  bool connected = false;
  bool in_flight = false;
};

class FrameDevices {
 public:
  explicit FrameDevices(asio::io_context& io) : io_(io) {}

  void Add(const std::vector<Bytes>& packets, int group) {
    for (const Bytes& p : packets) devices_.push_back(std::make_unique<FrameDevice>(io_, p, group));
  }

  double ConnectAll(uint16_t port) {
    const auto start = Clock::now();
    endpoint_ = tcp::endpoint(asio::ip::address_v4::loopback(), port);
    for (int i = 0; i < 32; ++i) ConnectNext();
    io_.run();
    io_.restart();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // Each device sends one packet and waits for its answer: every connection
  // is then accepted by the server (one the listen queue held back would
  // show seconds of latency) and every phone's list is in the core's cache,
  // as in a service that has been running. False when answers are missing
  // after `limit`.
  bool Prime(std::chrono::seconds limit) {
    measure_from_ = Clock::time_point::max();
    const uint64_t before = answers_;
    size_t sent = 0;
    for (auto& d : devices_) {
      if (!d->connected) continue;
      Send(*d);
      ++sent;
    }
    const auto deadline = Clock::now() + limit;
    while (answers_ - before < sent && Clock::now() < deadline && errors_ == 0) {
      io_.run_for(std::chrono::milliseconds(100));
    }
    io_.restart();
    return answers_ - before == sent;
  }

  // Open loop: each device of group g sends once every periods[g], spread
  // evenly; round trips of packets sent after the warm-up are kept per group.
  void RunOpenLoop(const std::vector<double>& periods, std::chrono::seconds warmup, std::chrono::seconds measure) {
    std::vector<std::vector<FrameDevice*>> groups(periods.size());
    for (auto& d : devices_) groups[static_cast<size_t>(d->group)].push_back(d.get());
    const auto start = Clock::now();
    measure_from_ = start + warmup;
    const auto end = measure_from_ + measure;
    std::vector<size_t> next(groups.size(), 0);
    std::vector<Clock::time_point> due(groups.size(), start);
    asio::steady_timer ticker(io_);
    std::function<void()> tick = [&] {
      const auto now = Clock::now();
      if (now >= end) return;
      for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].empty()) continue;
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(periods[g] / static_cast<double>(groups[g].size())));
        while (due[g] <= now) {
          Send(*groups[g][next[g]]);
          next[g] = (next[g] + 1) % groups[g].size();
          due[g] += interval;
        }
      }
      ticker.expires_after(std::chrono::milliseconds(1));
      ticker.async_wait([&](boost::system::error_code) { tick(); });
    };
    tick();
    io_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(end - start) + std::chrono::milliseconds(500));
    io_.restart();
  }

  // Closed loop over every device; answers per second.
  double RunClosedLoop(std::chrono::seconds warmup, std::chrono::seconds measure) {
    closed_loop_ = true;
    for (auto& d : devices_) Send(*d);
    io_.run_for(warmup);
    const uint64_t before = answers_;
    const auto start = Clock::now();
    io_.run_for(measure);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t after = answers_;
    closed_loop_ = false;
    CloseAll();
    io_.run_for(std::chrono::milliseconds(200));
    io_.restart();
    return static_cast<double>(after - before) / seconds;
  }

  void CloseAll() {
    stopping_ = true;
    for (auto& d : devices_) d->socket.close();
  }

  std::vector<uint32_t>& round_trips_us(int group) { return rtt_[static_cast<size_t>(group)]; }
  int connected() const { return connected_; }
  int failed() const { return failed_; }
  long skipped() const { return skipped_; }
  long errors() const { return errors_; }

 private:
  void ConnectNext() {
    if (next_connect_ >= devices_.size()) return;
    FrameDevice& d = *devices_[next_connect_++];
    d.socket.async_connect(endpoint_, [this, &d](boost::system::error_code ec) {
      if (ec) {
        ++failed_;
      } else {
        d.connected = true;
        d.socket.set_option(tcp::no_delay(true));
        ++connected_;
      }
      ConnectNext();
    });
  }

  void Send(FrameDevice& d) {
    if (!d.connected) return;
    if (d.in_flight) {
      ++skipped_;
      return;
    }
    d.in_flight = true;
    d.sent_at = Clock::now();
    boost::system::error_code ec;
    asio::write(d.socket, asio::buffer(d.packet), ec);
    if (ec) {
      ++errors_;
      d.connected = false;
      return;
    }
    // The head gives L; the frame is L + 6 bytes long.
    asio::async_read(d.socket, asio::buffer(d.head), [this, &d](boost::system::error_code e, size_t) {
      if (e) return Failed(d);
      const size_t length = (size_t{d.head[1]} << 24) | (size_t{d.head[2]} << 16) | (size_t{d.head[3]} << 8) | d.head[4];
      d.rest.resize(length + 1);
      asio::async_read(d.socket, asio::buffer(d.rest), [this, &d](boost::system::error_code e2, size_t) {
        if (e2) return Failed(d);
        d.in_flight = false;
        ++answers_;
        if (closed_loop_) {
          Send(d);
        } else if (d.sent_at >= measure_from_) {
          rtt_[static_cast<size_t>(d.group)].push_back(static_cast<uint32_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - d.sent_at).count()));
        }
      });
    });
  }
  void Failed(FrameDevice& d) {
    d.in_flight = false;
    d.connected = false;
    if (!stopping_) ++errors_;
  }

  asio::io_context& io_;
  std::vector<std::unique_ptr<FrameDevice>> devices_;
  tcp::endpoint endpoint_;
  size_t next_connect_ = 0;
  int connected_ = 0;
  int failed_ = 0;
  bool closed_loop_ = false;
  bool stopping_ = false;
  Clock::time_point measure_from_{};
  std::array<std::vector<uint32_t>, 2> rtt_;
  uint64_t answers_ = 0;
  long skipped_ = 0;
  long errors_ = 0;
};

double Percentile(std::vector<uint32_t>& values, double p) {
  if (values.empty()) return 0;
  const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(k), values.end());
  return values[k] / 1000.0;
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

  ~Service() {
    gatesvc.reset();
    station.reset();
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
  double Rereplicate() {
    station->SendLine("disconnect");
    return AwaitReplication();
  }
};

bool StartService(const RealCoreSettings& settings, Service* s) {
  s->folder = std::filesystem::temp_directory_path() / ("fast_server_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(s->folder / "temp");
  JournalGeneratorOptions journal_options;
  journal_options.events = kJournalEntries;
  journal_options.first_object = 1;
  journal_options.objects = kObjects;
  JournalWriter writer;
  for (JournalWriterEvent& e : GenerateJournalEvents(journal_options)) {
    e.object = ScaleObjectNumber(e.object);
    writer.Add(e);
  }
  const auto day = writer.Snapshot(DayFiles::BaseNameFor(NowLocal()));
  const std::string base = (s->folder / "temp" / day->base_name).string();
  for (const auto& [kind, ext] : {std::pair(DayFileKind::kFm8, ".fm8"), std::pair(DayFileKind::kFp8, ".fp8"),
                                  std::pair(DayFileKind::kFz8, ".fz8")}) {
    const DayFileBytes& b = day->file(kind);
    std::ofstream(base + ext, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  const uint16_t station_port = testing::FreePort();
  s->device_port = testing::FreePort();
  std::ofstream(s->folder / "gatesvc.ini", std::ios::binary)
      << "[main]\r\nPortTeh=" << testing::FreePort() << "\r\nPortJ=" << testing::FreePort()
      << "\r\nPortDevice=" << s->device_port << "\r\nPortCommand=" << testing::FreePort()
      << "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << station_port << "\r\n";
  s->station = std::make_unique<ChildProcess>(
      settings.stationsim,
      std::vector<std::string>{"--port", std::to_string(station_port), "--station", "scale", "--objects",
                               std::to_string(kObjects), "--technicians", std::to_string(kTechnicians),
                               "--no-day-journal"},
      s->folder, "stationsim.out");
  if (!s->station->WaitForOutput("listening on", std::chrono::seconds(120))) return false;
  s->gatesvc = std::make_unique<ChildProcess>(settings.gatesvc, std::vector<std::string>{"--headless"}, s->folder,
                                              "gatesvc.out");
  const double first = s->AwaitReplication();
  if (first < 0) return false;
  std::printf("gatesvc replicated the station in %.2f s (first connection)\n", first);
  return true;
}

}  // namespace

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

void RunRealCore(const RealCoreSettings& settings) {
  std::printf("real core: gatesvc with a scaled station (%d objects, %d technicians), %zu journal entries\n",
              kObjects, kTechnicians, kJournalEntries);
  ScaleOptions scale;
  scale.object_count = kObjects;
  scale.technician_count = kTechnicians;
  const DeviceWork work = WorkOf(GenerateScaleStation(scale), settings.type1_devices, settings.type4_devices);

  Service service;
  if (!StartService(settings, &service)) {
    std::fprintf(stderr, "gatesvc or stationsim did not come up; see %s\n", service.folder.c_str());
    return;
  }
  const pid_t pid = service.gatesvc->pid();
  const std::string core_stat = CoreThreadStat(pid);
  const std::string process_stat = "/proc/" + std::to_string(pid) + "/stat";
  const double idle_replication = service.Rereplicate();
  std::printf("replication of the whole station, no devices:       %.2f s\n", idle_replication);

  // The open-loop load: once steady, then while the station drops the link
  // and the service replicates everything again with the devices asking.
  asio::io_context io(1);
  FrameDevices devices(io);
  devices.Add(work.type1, 0);
  devices.Add(work.type4, 1);
  const double connect_seconds = devices.ConnectAll(service.device_port);
  const bool primed = devices.Prime(std::chrono::seconds(60));
  std::printf("open loop: %d connections (%d failed) opened in %.1f s, %s; type 1 once a second, type 4 every 5 s\n",
              devices.connected(), devices.failed(), connect_seconds,
              primed ? "each answered once" : "NOT ALL ANSWERED A FIRST PACKET");
  for (const bool replicating : {false, true}) {
    const auto warmup = std::chrono::seconds(3);
    const auto measure = std::chrono::seconds(settings.seconds);
    std::atomic<double> loaded_replication{-2};
    std::thread replicate;
    if (replicating) {
      replicate = std::thread([&] {
        std::this_thread::sleep_for(warmup + measure / 4);
        loaded_replication = service.Rereplicate();
      });
    }
    const double core_start = StatCpuSeconds(core_stat);
    const double process_start = StatCpuSeconds(process_stat);
    const auto wall_start = Clock::now();
    devices.RunOpenLoop({1.0, 5.0}, warmup, measure);
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double core_cpu = (StatCpuSeconds(core_stat) - core_start) / wall;
    const double process_cpu = (StatCpuSeconds(process_stat) - process_start) / wall;
    if (replicate.joinable()) replicate.join();

    std::printf("  %s, %d s:\n", replicating ? "with a whole replication in the middle" : "steady", settings.seconds);
    const char* names[] = {"type 1 (changes only)", "type 4 (journal)"};
    for (int g = 0; g < 2; ++g) {
      auto& rtt = devices.round_trips_us(g);
      const size_t n = rtt.size();
      const double p50 = Percentile(rtt, 0.50);
      const double p99 = Percentile(rtt, 0.99);
      const double p999 = Percentile(rtt, 0.999);
      const double max = rtt.empty() ? 0 : *std::max_element(rtt.begin(), rtt.end()) / 1000.0;
      std::printf("    %-22s %7zu answers: p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms\n", names[g], n,
                  p50, p99, p999, max);
      rtt.clear();
    }
    std::printf("    sends skipped (answer still pending): %ld, errors: %ld\n", devices.skipped(), devices.errors());
    std::printf("    CPU: core thread datab %.1f %% of one core, whole gatesvc %.1f %%%s\n", core_cpu * 100,
                process_cpu * 100, core_stat.empty() ? " (core thread not found)" : "");
    if (replicating) {
      std::printf("    replication of the whole station under the load: %.2f s (%.2f s with no devices)\n",
                  loaded_replication.load(), idle_replication);
    }
  }
  devices.CloseAll();

  // Closed loop: what the core sustains.
  {
    asio::io_context peak_io(1);
    FrameDevices peak(peak_io);
    std::vector<Bytes> packets(work.type1.begin(), work.type1.begin() + std::min<size_t>(work.type1.size(), static_cast<size_t>(settings.peak_connections)));
    peak.Add(packets, 0);
    peak.ConnectAll(service.device_port);
    peak.Prime(std::chrono::seconds(60));
    const double core_start = StatCpuSeconds(core_stat);
    const auto wall_start = Clock::now();
    const double rate = peak.RunClosedLoop(std::chrono::seconds(1), std::chrono::seconds(settings.peak_seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    std::printf("closed loop: %zu type-1 devices, %.0f answers/s, core thread %.0f %% of one core, errors %ld\n",
                packets.size(), rate, (StatCpuSeconds(core_stat) - core_start) / wall * 100, peak.errors());
  }
}

}  // namespace gate
