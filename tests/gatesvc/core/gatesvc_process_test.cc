// Starts the real gatesvc program headless in a temporary folder.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support/test_support.h"

extern char** environ;

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;
using testing::HeldPort;
using testing::HttpExchange;
using testing::TempFolder;

// The program, its standard output and error going to files in the folder.
class GatesvcProcess {
 public:
  // `without_display` starts it with no DISPLAY, WAYLAND_DISPLAY or
  // QT_QPA_PLATFORM in its environment.
  GatesvcProcess(const TempFolder& folder, std::vector<std::string> args,
                 bool without_display = false)
      : folder_(folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (folder.path() / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder.path() / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    std::string program = GATESVC_PATH;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view var(*e);
      const bool display = var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY=") ||
                           var.starts_with("QT_QPA_PLATFORM=");
      if (!(without_display && display)) env.push_back(*e);
    }
    env.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~GatesvcProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The exit status once the program has ended within `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

  bool running() { return !WaitExit(0ms).has_value(); }

  // Processor time used so far, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name in parentheses; utime and stime are the
    // 14th and 15th fields of the line.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  std::string Stderr() const { return folder_.Read("stderr.txt"); }
  std::string Stdout() const { return folder_.Read("stdout.txt"); }

 private:
  const TempFolder& folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// True once `port` answers an HTTP request, within `limit`.
bool WaitServing(uint16_t port, GatesvcProcess& p, std::chrono::milliseconds limit = 10s) {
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
