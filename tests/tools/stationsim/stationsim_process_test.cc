// `gatesvc` and `stationsim` as processes: the service, started headless in
// a folder of its own with "gatesvc.ini" pointing at the simulator, loads
// the demo station's nine tables and answers a technician from them; when
// the simulator goes away and comes back on the same port, the service
// connects again and loads the tables again.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "gatesvc/link/link_socket.h"
#include "tests/test_support/child_process.h"
#include "tools/station_data/station_schema.h"

namespace gate {
namespace {

using std::chrono::milliseconds;


uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  close(fd);
  return ntohs(at.sin_port);
}

std::string HttpPost(uint16_t port, const std::string& body) {
  LinkSocket socket(nullptr);
  if (!socket.Connect("127.0.0.1", port, milliseconds(2000))) return {};
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (!socket.SendAll(AsByteSpan(request))) return {};
  std::string reply;
  uint8_t chunk[4096];
  while (socket.WaitReadable(milliseconds(3000)) == WaitResult::kReady) {
    const ptrdiff_t n = socket.Receive(chunk, sizeof chunk);
    if (n == -2) continue;
    if (n <= 0) break;
    reply.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
  }
  return reply;
}

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("gate_processes_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  ~ProcessTest() override {
    std::error_code ec;
    if (!getenv("GATE_KEEP")) std::filesystem::remove_all(folder_, ec);
  }

  void WriteIni(uint16_t station_port) {
    tech_port_ = FreePort();
    std::ofstream ini(folder_ / "gatesvc.ini", std::ios::binary);
    ini << "[main]\r\nPortTeh=" << tech_port_ << "\r\nPortJ=" << FreePort()
        << "\r\nPortDevice=" << FreePort() << "\r\nPortCommand=" << FreePort()
        << "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << station_port
        << "\r\nPacketSize=64000\r\nCompression=0\r\n";
  }

  std::unique_ptr<testing::ChildProcess> StartStation(uint16_t port, const char* output) {
    return testing::StartChild(GATE_STATIONSIM_PATH, {"--port", std::to_string(port)}, folder_, output);
  }

  std::filesystem::path folder_;
  uint16_t tech_port_ = 0;
};

TEST_F(ProcessTest, GatesvcReplicatesTheDemoStationAndReconnects) {
  const uint16_t station_port = FreePort();
  WriteIni(station_port);
  std::unique_ptr<testing::ChildProcess> station = StartStation(station_port, "stationsim1.out");
  ASSERT_TRUE(station->WaitForOutput("listening on")) << station->Stdout();
  const auto gatesvc_process = testing::StartChild(GATESVC_PATH, {"--headless"}, folder_, "gatesvc.out");
  testing::ChildProcess& gatesvc = *gatesvc_process;

  // The nine tables, in the station's order, each answered with TableLoaded.
  ASSERT_TRUE(station->WaitForOutput("link loaded table zadachp")) << station->Stdout();
  const std::string out = station->Stdout();
  size_t at = 0;
  for (std::string_view name : StationTableNames()) {
    at = out.find("link loaded table " + std::string(name), at);
    EXPECT_NE(at, std::string::npos) << name;
  }
  // The technician's objects come from the replicated tables.
  std::string reply;
  for (int i = 0; i < 50 && reply.find("10001") == std::string::npos; ++i) {
    reply = HttpPost(tech_port_, R"({"command":"GetObjectsObsl","user":"ivanov","password":"1234"})");
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_NE(reply.find("10001"), std::string::npos) << reply;

  // The station goes away: the link notices, and connects to the new one
  // within the 5 s spacing of its attempts.
  EXPECT_EQ(station->Stop(), 0);
  std::unique_ptr<testing::ChildProcess> again = StartStation(station_port, "stationsim2.out");
  ASSERT_TRUE(again->WaitForOutput("link loaded table zadachp", 1, milliseconds(45000)))
      << again->Stdout();
  EXPECT_EQ(gatesvc.Stop(), 0) << gatesvc.Stdout();
}

}  // namespace
}  // namespace gate
