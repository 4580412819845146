// Starts the real gatesvc program headless in a temporary folder.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support/child_process.h"
#include "tests/test_support/notify_socket.h"
#include "tests/test_support/prometheus_text.h"
#include "tests/test_support/test_support.h"

extern char** environ;

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;
using testing::HeldPort;
using testing::ExpectPrometheusText;
using testing::HttpExchange;
using testing::SampleValue;
using testing::TempFolder;

// The program headless in `folder`, its standard output and error in files
// there; `without_display` starts it with no display in its environment.
class GatesvcProcess : public testing::ChildProcess {
 public:
  GatesvcProcess(const TempFolder& folder, std::vector<std::string> args,
                 bool without_display = false)
      : ChildProcess(GATESVC_PATH, std::move(args),
                     testing::ChildOptions{.folder = folder.path(),
                                           .without_display = without_display}) {}
};

// True once `port` answers an HTTP request, within `limit`.
bool WaitServing(uint16_t port, testing::ChildProcess& p, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HttpExchange(port, "GET", "/").ok) return true;
    if (!p.running()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void ExpectEmptyReplies(uint16_t port) {
  for (const char* method : {"GET", "POST", "HEAD"}) {
    SCOPED_TRACE(std::string(method) + " on " + std::to_string(port));
    const auto reply = HttpExchange(port, method, "/some/path?a=1", method[0] == 'P' ? "x" : "");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
  }
}

// Four different ports that were free a moment ago: all are held at once
// while they are chosen, so none is handed out twice.
struct Ports {
  Ports() {
    HeldPort a(false), b(false), c(false), d(false);
    teh = a.port();
    j = b.port();
    device = c.port();
    command = d.port();
  }
  uint16_t teh, j, device, command;
};

std::string IniFor(const Ports& p, uint16_t station) {
  return "[main]\r\nPortTeh=" + std::to_string(p.teh) + "\r\nPortJ=" + std::to_string(p.j) +
         "\r\nPortDevice=" + std::to_string(p.device) + "\r\nPortCommand=" +
         std::to_string(p.command) + "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" +
         std::to_string(station) + "\r\n";
}

TEST(GatesvcProcessTest, ServesIdlesQuietlyAndStopsOnSigterm) {
  TempFolder folder;
  HeldPort station(false);  // refuses: the link keeps retrying
  Ports ports;
  folder.Write("gatesvc.ini", IniFor(ports, station.port()));
  GatesvcProcess gatesvc(folder, {"--headless"});
  ASSERT_GT(gatesvc.pid(), 0);
  ASSERT_TRUE(WaitServing(ports.teh, gatesvc)) << gatesvc.Stderr();
  ExpectEmptyReplies(ports.teh);
  ExpectEmptyReplies(ports.j);

  const double cpu_before = gatesvc.CpuSeconds();
  std::this_thread::sleep_for(3s);
  const double cpu_used = gatesvc.CpuSeconds() - cpu_before;
  EXPECT_TRUE(gatesvc.running());
  EXPECT_LT(cpu_used, 0.02 * 3) << "processor seconds over 3 s";

  ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
  EXPECT_EQ(gatesvc.WaitExit(2s), std::optional<int>(0)) << gatesvc.Stderr();
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "temp"));
  EXPECT_NE(folder.Read("data.log").find("started"), std::string::npos);
  EXPECT_NE(gatesvc.Stderr().find("started"), std::string::npos);
  // The program never writes its configuration.
  EXPECT_EQ(folder.Read("gatesvc.ini"), IniFor(ports, station.port()));
}

// Log rotation: "data.log" is moved away and the service told with SIGHUP;
// its later lines go to a new "data.log".
TEST(GatesvcProcessTest, SighupOpensTheLogAnew) {
  TempFolder folder;
  HeldPort station(false);
  Ports ports;
  folder.Write("gatesvc.ini", IniFor(ports, station.port()));
  GatesvcProcess gatesvc(folder, {"--headless"});
  ASSERT_TRUE(WaitServing(ports.j, gatesvc)) << gatesvc.Stderr();
  for (int i = 0; i < 500 && folder.Read("data.log").find(" started") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::filesystem::rename(folder.path() / "data.log", folder.path() / "data.log.1");
  // Pending together, SIGHUP (1) is taken before SIGTERM (15).
  ASSERT_EQ(kill(gatesvc.pid(), SIGHUP), 0);
  ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
  EXPECT_EQ(gatesvc.WaitExit(5s), std::optional<int>(0)) << gatesvc.Stderr();
  EXPECT_NE(folder.Read("data.log.1").find(" started"), std::string::npos);
  EXPECT_EQ(folder.Read("data.log.1").find("stopping on SIGTERM"), std::string::npos);
  EXPECT_NE(folder.Read("data.log").find("stopping on SIGTERM"), std::string::npos);
}

TEST(GatesvcProcessTest, SigintStopsItToo) {
  TempFolder folder;
  HeldPort station(false);
  Ports ports;
  folder.Write("gatesvc.ini", IniFor(ports, station.port()));
  GatesvcProcess gatesvc(folder, {"--headless"});
  ASSERT_TRUE(WaitServing(ports.teh, gatesvc)) << gatesvc.Stderr();
  ASSERT_EQ(kill(gatesvc.pid(), SIGINT), 0);
  EXPECT_EQ(gatesvc.WaitExit(2s), std::optional<int>(0)) << gatesvc.Stderr();
}

// Bytes waiting in a pipe.
int PipeBytes(int read_end) {
  int n = 0;
  ioctl(read_end, FIONREAD, &n);
  return n;
}

// Whoever reads the service's standard error may stop reading (a stalled
// journal, a full pipe): the log lines it is then given must hold up neither
// the replication, which logs each table it loads, nor the endpoints.
TEST(GatesvcProcessTest, AFullStandardErrorPipeHoldsUpNeitherTablesNorRequests) {
  TempFolder folder;
  Ports ports;
  const uint16_t station_port = FreePort();
  folder.Write("gatesvc.ini", IniFor(ports, station_port));
  // A pipe that is full before the service starts, and is never read.
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
  fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
  const std::string filler(4096, '.');
  while (write(pipe_ends[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(pipe_ends[1], F_SETFL, 0);  // the service gets a blocking pipe
  ASSERT_GE(PipeBytes(pipe_ends[0]), 4096);
  testing::ChildProcess gatesvc(
      GATESVC_PATH, {"--headless"},
      testing::ChildOptions{.folder = folder.path(), .stderr_fd = pipe_ends[1]});
  close(pipe_ends[1]);
  ASSERT_TRUE(WaitServing(ports.teh, gatesvc));

  // The station's tables are loaded (and logged) while the pipe stays full.
  testing::ChildProcess station(
      GATE_STATIONSIM_PATH, {"--port", std::to_string(station_port), "--no-day-journal"},
      testing::ChildOptions{.folder = folder.path(), .stdout_file = "stationsim.out",
                            .stderr_file = "stationsim.out"});
  const std::string request = R"({"command":"GetObjectsObsl","user":"ivanov","password":"1234"})";
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (reply.find("10001") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    reply = HttpExchange(ports.teh, "POST", "/", request).body;
    if (reply.find("10001") == std::string::npos) std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(reply.find("10001"), std::string::npos) << reply;
  EXPECT_TRUE(gatesvc.running());
  close(pipe_ends[0]);
}

#if defined(__SANITIZE_ADDRESS__)
#define GATE_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GATE_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef GATE_TEST_UNDER_ASAN
#define GATE_TEST_UNDER_ASAN 0
#endif

// Virtual memory of a process, in bytes (VmSize).
uint64_t VirtualBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// A station too large for the memory the service may have: every load
// fails for want of memory, and each failure is a clear log line and a new
// connection, never the end of the process.
TEST(GatesvcProcessTest, AStationTooLargeForItsMemoryIsLoggedAndSurvived) {
#if GATE_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
  TempFolder folder;
  Ports ports;
  const uint16_t station_port = FreePort();
  folder.Write("gatesvc.ini", IniFor(ports, station_port));
  GatesvcProcess gatesvc(folder, {"--headless"});
  ASSERT_TRUE(WaitServing(ports.teh, gatesvc)) << gatesvc.Stderr();
  // As `ulimit -v` would, with 150 MB to spare beyond what it uses idle; the
  // station's "object" image alone is larger.
  const rlimit limit{VirtualBytes(gatesvc.pid()) + (150u << 20), VirtualBytes(gatesvc.pid()) + (150u << 20)};
  ASSERT_EQ(prlimit(gatesvc.pid(), RLIMIT_AS, &limit, nullptr), 0);
  testing::ChildProcess station(
      GATE_STATIONSIM_PATH,
      {"--port", std::to_string(station_port), "--station", "scale", "--objects", "50000", "--no-day-journal"},
      testing::ChildOptions{.folder = folder.path(), .stdout_file = "stationsim.out",
                            .stderr_file = "stationsim.out"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (folder.Read("data.log").find("link step failed (out of memory), connecting anew") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && gatesvc.running()) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(folder.Read("data.log").find("link step failed (out of memory), connecting anew"), std::string::npos)
      << folder.Read("data.log");
  ASSERT_TRUE(gatesvc.running()) << gatesvc.Stderr();
  ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
  EXPECT_EQ(gatesvc.WaitExit(10s), std::optional<int>(0)) << gatesvc.Stderr();
#endif
}

TEST(GatesvcProcessTest, RunsHeadlessByItselfWithoutADisplay) {
  TempFolder folder;
  HeldPort station(false);
  Ports ports;
  folder.Write("gatesvc.ini", IniFor(ports, station.port()));
  GatesvcProcess gatesvc(folder, {}, /*without_display=*/true);
  ASSERT_TRUE(WaitServing(ports.j, gatesvc)) << gatesvc.Stderr();
  // A window would be ended by the signal; headless mode stops with 0.
  ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
  EXPECT_EQ(gatesvc.WaitExit(2s), std::optional<int>(0)) << gatesvc.Stderr();
}

TEST(GatesvcProcessTest, PortHeldByAnotherSocketEndsItWithAClearMessage) {
  struct Case {
    const char* key;
    bool technician;
  } cases[] = {{"PortTeh", true}, {"PortJ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TempFolder folder;
    HeldPort station(false);
    HeldPort busy(true);
    Ports ports;
    (c.technician ? ports.teh : ports.j) = busy.port();
    folder.Write("gatesvc.ini", IniFor(ports, station.port()));
    GatesvcProcess gatesvc(folder, {"--headless"});
    const auto status = gatesvc.WaitExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const std::string err = gatesvc.Stderr();
    EXPECT_NE(err.find(c.key), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(busy.port())), std::string::npos) << err;
    EXPECT_NE(folder.Read("data.log").find(std::to_string(busy.port())), std::string::npos);
  }
}

// Without "gatesvc.ini" the endpoints take their default ports 12001 and
// 8202; a non-numeric PortTeh falls back to 12001. Skipped where something
// (a demo) holds those ports already.
TEST(GatesvcProcessTest, DefaultPortsWithoutConfigurationAndForANonNumericPortTeh) {
  for (uint16_t port : {12001, 8202, 12000, 8300}) {
    if (!testing::PortIsFree(port)) GTEST_SKIP() << "port " << port << " is in use here";
  }
  {
    TempFolder folder;
    GatesvcProcess gatesvc(folder, {"--headless"});
    ASSERT_TRUE(WaitServing(12001, gatesvc)) << gatesvc.Stderr();
    ExpectEmptyReplies(12001);
    ExpectEmptyReplies(8202);
    ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
    EXPECT_EQ(gatesvc.WaitExit(2s), std::optional<int>(0)) << gatesvc.Stderr();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "gatesvc.ini"));
  }
  {
    TempFolder folder;
    HeldPort station(false);
    const uint16_t j = FreePort();
    folder.Write("gatesvc.ini", "[main]\nPortTeh=twelve\nPortJ=" + std::to_string(j) +
                                    "\n[ServerHost]\nPort=" + std::to_string(station.port()) +
                                    "\n");
    GatesvcProcess gatesvc(folder, {"--headless"});
    ASSERT_TRUE(WaitServing(12001, gatesvc)) << gatesvc.Stderr();
    ExpectEmptyReplies(j);
    ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
    EXPECT_EQ(gatesvc.WaitExit(2s), std::optional<int>(0)) << gatesvc.Stderr();
  }
}

// `--folder` names the working folder: the configuration is read there and
// "data.log" and "temp/" are made there, whatever the current directory is.
TEST(GatesvcProcessTest, FolderOptionNamesTheWorkingFolder) {
  TempFolder started_in;
  TempFolder folder;
  HeldPort station(false);
  Ports ports;
  folder.Write("gatesvc.ini", IniFor(ports, station.port()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--headless", "--folder", folder.path().string()},
        std::vector<std::string>{"--headless", "--folder=" + folder.path().string()}}) {
    SCOPED_TRACE(args[1]);
    GatesvcProcess gatesvc(started_in, args);
    ASSERT_TRUE(WaitServing(ports.teh, gatesvc)) << gatesvc.Stderr();
    ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
    EXPECT_EQ(gatesvc.WaitExit(2s), std::optional<int>(0)) << gatesvc.Stderr();
    EXPECT_NE(folder.Read("data.log").find("started"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "temp"));
    EXPECT_FALSE(std::filesystem::exists(started_in.path() / "data.log"));
    EXPECT_FALSE(std::filesystem::exists(started_in.path() / "temp"));
  }
  // A folder that does not exist ends it at once with the reason.
  GatesvcProcess missing(started_in, {"--headless", "--folder", (folder.path() / "nowhere").string()});
  EXPECT_EQ(missing.WaitExit(5s), std::optional<int>(1));
  EXPECT_NE(missing.Stderr().find("nowhere"), std::string::npos);
  GatesvcProcess no_value(started_in, {"--headless", "--folder"});
  EXPECT_EQ(no_value.WaitExit(5s), std::optional<int>(2));
}

// True when something accepts a TCP connection on 127.0.0.1:port.
bool Accepts(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Under systemd (`Type=notify`, `WatchdogSec=`): READY=1 comes only when
// every port listens, and WATCHDOG=1 keeps coming while the core answers.
TEST(GatesvcProcessTest, TellsSystemdItIsReadyAndFeedsTheWatchdog) {
  TempFolder folder;
  HeldPort station(false);
  Ports ports;
  folder.Write("gatesvc.ini", IniFor(ports, station.port()));
  testing::NotifySocket notify(folder.path() / "notify");
  ASSERT_TRUE(notify.bound()) << notify.path();
  testing::ChildProcess gatesvc(
      GATESVC_PATH, {"--headless"},
      testing::ChildOptions{.folder = folder.path(),
                            .extra_env = {"NOTIFY_SOCKET=" + notify.path(),
                                          "WATCHDOG_USEC=300000"}});
  const auto ready = notify.Receive(10s);
  ASSERT_EQ(ready, std::optional<std::string>("READY=1")) << gatesvc.Stderr();
  for (uint16_t port : {ports.teh, ports.j, ports.device, ports.command}) {
    EXPECT_TRUE(Accepts(port)) << port;
  }
  // A period of 300 ms: fed every 100 ms or so.
  int fed = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (fed < 3 && std::chrono::steady_clock::now() < deadline) {
    const auto message = notify.Receive(1s);
    if (message == std::optional<std::string>("WATCHDOG=1")) ++fed;
  }
  EXPECT_EQ(fed, 3);
  ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
  EXPECT_EQ(gatesvc.WaitExit(2s), std::optional<int>(0)) << gatesvc.Stderr();
}

// The sample's value once it is at least `at_least`: the core records a
// handling time just after the answer has left, so a client may see the
// answer first.
double WaitForSample(uint16_t metrics_port, const std::string& name_and_labels, double at_least) {
  double value = -1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    value = SampleValue(HttpExchange(metrics_port, "GET", "/metrics").body, name_and_labels);
    if (value >= at_least) break;
    std::this_thread::sleep_for(20ms);
  }
  return value;
}

constexpr char kTechObjectsCount[] =
    R"(gatesvc_http_request_duration_seconds_count{endpoint="technician",command="GetObjectsObsl"})";
constexpr char kTechOtherCount[] =
    R"(gatesvc_http_request_duration_seconds_count{endpoint="technician",command="other"})";
constexpr char kMailboxGetobjCount[] =
    R"(gatesvc_mailbox_request_duration_seconds_count{command="getobj"})";
constexpr char kDeviceObjectsCount[] = R"(gatesvc_device_packet_duration_seconds_count{type="1"})";

// The operators' port: metrics that move with the traffic, liveness, and
// readiness only once the station has served its tables.
TEST(GatesvcProcessTest, MetricsHealthAndReadinessOnPortMetrics) {
  TempFolder folder;
  Ports ports;
  const uint16_t station_port = FreePort();
  const uint16_t metrics_port = FreePort();
  folder.Write("gatesvc.ini", "[main]\r\nPortMetrics=" + std::to_string(metrics_port) + "\r\n" +
                                  IniFor(ports, station_port).substr(8));
  GatesvcProcess gatesvc(folder, {"--headless", "--folder", folder.path().string()});
  ASSERT_TRUE(WaitServing(metrics_port, gatesvc)) << gatesvc.Stderr();

  const auto metrics = HttpExchange(metrics_port, "GET", "/metrics");
  ASSERT_EQ(metrics.status, 200);
  ExpectPrometheusText(metrics.body);
  EXPECT_EQ(SampleValue(metrics.body, "gatesvc_link_logged_in"), 0);
  const double before =
      SampleValue(metrics.body, R"(gatesvc_http_requests_total{endpoint="technician"})");
  EXPECT_GE(before, 0);

  EXPECT_EQ(HttpExchange(metrics_port, "GET", "/healthz").status, 200);
  const auto not_ready = HttpExchange(metrics_port, "GET", "/readyz");
  EXPECT_EQ(not_ready.status, 503);
  EXPECT_NE(not_ready.body.find("message server"), std::string::npos) << not_ready.body;
  EXPECT_EQ(std::count(not_ready.body.begin(), not_ready.body.end(), '\n'), 1);
  EXPECT_EQ(HttpExchange(metrics_port, "GET", "/other").status, 404);

  // A technician request moves its command's histogram; a command nobody
  // knows moves "other" and adds no series of its own.
  EXPECT_EQ(SampleValue(metrics.body, kTechObjectsCount), 0) << metrics.body;
  ASSERT_TRUE(HttpExchange(ports.teh, "POST", "/", R"({"command":"GetObjectsObsl"})").ok);
  ASSERT_TRUE(HttpExchange(ports.teh, "POST", "/", R"({"command":"NoSuchCommand"})").ok);
  const auto after = HttpExchange(metrics_port, "GET", "/metrics").body;
  ExpectPrometheusText(after);
  EXPECT_EQ(SampleValue(after, R"(gatesvc_http_requests_total{endpoint="technician"})"),
            before + 2);
  EXPECT_EQ(SampleValue(after, kTechObjectsCount), 1) << after;
  EXPECT_EQ(SampleValue(after, kTechOtherCount), 1) << after;
  EXPECT_EQ(after.find("NoSuchCommand"), std::string::npos);

  // A command server request moves the mailbox's histogram.
  std::string udu_out;
  EXPECT_EQ(testing::RunProgram(GATECMD_PATH,
                                {"--port", std::to_string(ports.command), "udu", "--user", "u",
                                 "--pass", "p", "--command", "getobj"},
                                folder.path(), &udu_out),
            0)
      << udu_out;
  EXPECT_EQ(WaitForSample(metrics_port, kMailboxGetobjCount, 1), 1);

  testing::ChildProcess station(
      GATE_STATIONSIM_PATH, {"--port", std::to_string(station_port), "--no-day-journal"},
      testing::ChildOptions{.folder = folder.path(), .stdout_file = "stationsim.out",
                            .stderr_file = "stationsim.out"});
  testing::HttpReply ready;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    ready = HttpExchange(metrics_port, "GET", "/readyz");
    if (ready.status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(ready.status, 200) << ready.body;
  const auto loaded = HttpExchange(metrics_port, "GET", "/metrics").body;
  ExpectPrometheusText(loaded);
  EXPECT_EQ(SampleValue(loaded, "gatesvc_link_logged_in"), 1);
  EXPECT_GE(SampleValue(loaded, "gatesvc_link_connects_total"), 1);
  EXPECT_GT(SampleValue(loaded, R"(gatesvc_table_records{table="object"})"), 0) << loaded;
  EXPECT_GE(SampleValue(loaded, "gatesvc_table_change_age_seconds"), 0);

  // A device packet moves the packet counter.
  EXPECT_GT(SampleValue(loaded, R"(gatesvc_link_messages_total{direction="received"})"), 0);
  EXPECT_GT(SampleValue(loaded, R"(gatesvc_link_bytes_total{direction="sent"})"), 0);
  EXPECT_EQ(SampleValue(loaded, "gatesvc_link_queue_dropped_total"), 0);
  EXPECT_EQ(SampleValue(loaded, "gatesvc_mailbox_depth"), 0);
  EXPECT_EQ(SampleValue(loaded, "gatesvc_device_connections"), 0);
  EXPECT_GE(SampleValue(loaded, R"(gatesvc_day_journal_bytes{file="fp8"})"), 0);
  EXPECT_GE(SampleValue(loaded, "gatesvc_journal_index_entries"), 0);
  const double packets = SampleValue(loaded, "gatesvc_device_packets_in_total");
  const double packets_out = SampleValue(loaded, "gatesvc_device_packets_out_total");
  std::string out;
  testing::RunProgram(GATEDEV_PATH,
                      {"--port", std::to_string(ports.device), "--wait", "2", "79990000001", "objects"},
                      folder.path(), &out);
  const auto served = HttpExchange(metrics_port, "GET", "/metrics").body;
  EXPECT_EQ(SampleValue(served, "gatesvc_device_packets_in_total"), packets + 1) << out;
  EXPECT_EQ(SampleValue(served, "gatesvc_device_packets_out_total"), packets_out + 1) << out;
  EXPECT_EQ(WaitForSample(metrics_port, kDeviceObjectsCount, 1), 1);
  ASSERT_EQ(kill(gatesvc.pid(), SIGTERM), 0);
  EXPECT_EQ(gatesvc.WaitExit(5s), std::optional<int>(0)) << gatesvc.Stderr();
}

TEST(GatesvcProcessTest, HelpVersionAndUnknownOptions) {
  TempFolder folder;
  {
    GatesvcProcess p(folder, {"--version"});
    EXPECT_EQ(p.WaitExit(5s), std::optional<int>(0));
    EXPECT_EQ(p.Stdout(), std::string("gatesvc ") + GATE_VERSION_TEXT + "\n");
  }
  {
    GatesvcProcess p(folder, {"--help"});
    EXPECT_EQ(p.WaitExit(5s), std::optional<int>(0));
    EXPECT_NE(p.Stdout().find("--headless"), std::string::npos);
  }
  {
    GatesvcProcess p(folder, {"--bogus"});
    EXPECT_EQ(p.WaitExit(5s), std::optional<int>(2));
    EXPECT_NE(p.Stderr().find("--bogus"), std::string::npos);
  }
  // None of them starts the service.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "data.log"));
}

}  // namespace
}  // namespace gate
