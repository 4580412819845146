// The personal cabinet of the real `gatesvc` program, replicating the demo
// station from `stationsim`: LK_GetObjects over HTTP on PortJ, and "udu"
// texts sent by the `gatecmd` client through the command server to the core.
// Each reply is compared byte for byte with the reply of an endpoint in this
// process over the same demo station (whose exact forms
// cabinet_endpoint_test.cc pins).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gatesvc/cabinet/cabinet_endpoint.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/cp1251.h"
#include "platform/date_time.h"
#include "tests/gatesvc/cabinet/cabinet_station.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/test_support.h"
#include "tools/station_data/demo_station.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;
using testing::HttpExchange;
using testing::TempFolder;

constexpr char kFactory[] = "ООО Охрана-Тверь";  // UTF-8; the ini holds it in Windows-1251

std::string LkGetObjects(std::string_view phone) {
  return "{\"command\":\"LK_GetObjects\",\"Phone\":\"" + std::string(phone) + "\"}";
}

// The demo station in this process.
class Reference {
 public:
  Reference() {
    for (const StationTable& t : BuildDemoStation(NowLocal()).tables) {
      EXPECT_TRUE(testing::PublishTable(registry_, t));
    }
  }
  std::string Http(const std::string& text) { return endpoint_.HandleAllowed(text); }
  std::string Queue(const std::string& user, const std::string& password) {
    return endpoint_
        .AnswerQueueRequest("{\"$c$\":\"udu\",\"user\":\"" + user + "\",\"pass\":\"" + password +
                            "\",\"command\":\"getobj\"}")
        .value_or("(no answer)");
  }

 private:
  TableRegistry registry_;
  CabinetEndpoint endpoint_{&registry_, {Ansi(kFactory), ""}};
};

class CabinetProcessTest : public ::testing::Test {
 protected:
  // gatesvc in the folder with `peers` as CabinetPeers (none when empty),
  // replicating from `station_port`.
  void StartGatesvc(uint16_t station_port, const std::string& peers) {
    cabinet_port_ = FreePort();
    command_port_ = FreePort();
    folder_.Write("gatesvc.ini", "[main]\r\nFactory=" + Ansi(kFactory) + "\r\nPortTeh=" + std::to_string(FreePort()) +
                                     "\r\nPortJ=" + std::to_string(cabinet_port_) +
                                     "\r\nPortDevice=" + std::to_string(FreePort()) +
                                     "\r\nPortCommand=" + std::to_string(command_port_) +
                                     (peers.empty() ? "" : "\r\nCabinetPeers=" + peers) +
                                     "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" +
                                     std::to_string(station_port) + "\r\n");
    gatesvc_ = testing::StartChild(GATESVC_PATH, {"--headless"}, folder_.path(), "gatesvc.out");
    ASSERT_GT(gatesvc_->pid(), 0);
  }

  std::string Post(const std::string& body) {
    const testing::HttpReply r = HttpExchange(cabinet_port_, "POST", "/", body);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    return r.body;
  }

  // Runs gatecmd udu with `args`; its exit status and standard output.
  std::pair<int, std::string> Gatecmd(std::vector<std::string> args) {
    std::vector<std::string> all = {"--port", std::to_string(command_port_), "udu"};
    all.insert(all.end(), args.begin(), args.end());
    testing::ChildOptions options;
    options.folder = folder_.path();
    options.stdout_file = "gatecmd.out";
    options.stderr_file = "gatecmd.err";
    testing::ChildProcess gatecmd(GATECMD_PATH, all, options);
    const int status = gatecmd.WaitExit(30s).value_or(-1);
    return {status, folder_.Read("gatecmd.out")};
  }

  // Waits until data.log holds `text`.
  bool LogHas(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Cp1251ToUtf8(folder_.Read("data.log")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempFolder folder_;
  uint16_t cabinet_port_ = 0;
  uint16_t command_port_ = 0;
  std::unique_ptr<testing::ChildProcess> station_;
  std::unique_ptr<testing::ChildProcess> gatesvc_;
};

TEST_F(CabinetProcessTest, ObjectsOverHttpAndThroughTheCommandServer) {
  Reference reference;
  const uint16_t station_port = FreePort();
  station_ = testing::StartChild(GATE_STATIONSIM_PATH,
                                 {"--port", std::to_string(station_port), "--no-day-journal"},
                                 folder_.path(), "stationsim.out");
  ASSERT_TRUE(station_->WaitForOutput("listening on")) << station_->Stdout();
  StartGatesvc(station_port, "");
  ASSERT_TRUE(station_->WaitForOutput("link loaded table zadachp")) << station_->Stdout();
  // The open port is a warning in the log.
  EXPECT_TRUE(LogHas("warning: CabinetPeers is not set"));

  // smirnova: three objects, one in alarm, one in state 2; orlov: two.
  const std::string smirnova = reference.Http(LkGetObjects("70000000001"));
  ASSERT_NE(smirnova.find("\"statuss\":\"Тревога\"\r\n\"status\":\"1\""), std::string::npos) << smirnova;
  ASSERT_NE(smirnova.find("\"statuss\":\"\"\r\n\"status\":\"2\""), std::string::npos) << smirnova;
  for (int i = 0; i < 200 && Post(LkGetObjects("70000000001")) != smirnova; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Post(LkGetObjects("70000000001")), smirnova);
  EXPECT_EQ(Post("{\"command\":\"LK_GetObjects\",\"Phone\":70000000002}"), reference.Http(LkGetObjects("70000000002")));
  EXPECT_EQ(Post("{\"command\":\"LK_GetObjects\",\"Phone\":\"70000000009\"}"), "");
  EXPECT_EQ(Post("{\"command\":\"GetObjectsObsl\",\"Phone\":\"70000000001\"}"), "");
  // A technician's phone: the kind is not checked on this way.
  EXPECT_EQ(Post(LkGetObjects("79161000001")), reference.Http(LkGetObjects("79161000001")));

  // gatecmd prints the answer in UTF-8.
  auto [status, answer] = Gatecmd({"--user", "smirnova", "--pass", "4321"});
  ASSERT_EQ(status, 0) << folder_.Read("gatecmd.err");
  EXPECT_EQ(answer, Cp1251ToUtf8(reference.Queue("smirnova", "4321")) + "\n");
  EXPECT_NE(answer.find(std::string("\"count\":\"3\",\"factory\":\"") + kFactory + "\",\"obj1\":{"),
            std::string::npos)
      << answer;
  auto [orlov_status, orlov] = Gatecmd({"--user", "orlov", "--pass", "7777", "--command", "getobj"});
  ASSERT_EQ(orlov_status, 0);
  EXPECT_EQ(orlov, Cp1251ToUtf8(reference.Queue("orlov", "7777")) + "\n");
  // A technician and a wrong password fail the queue login.
  EXPECT_EQ(Gatecmd({"--user", "ivanov", "--pass", "1234"}).second, "{\"result\":\"error\"}\n");
  EXPECT_EQ(Gatecmd({"--user", "smirnova", "--pass", "4322"}).second, "{\"result\":\"error\"}\n");
}

TEST_F(CabinetProcessTest, APeerOutsideCabinetPeersIsRefusedAndLogged) {
  // No station: the refusal comes before any table is looked at.
  StartGatesvc(FreePort(), "10.9.9.9, 192.168.0.0/16");
  testing::HttpReply r;
  for (int i = 0; i < 200 && !(r = HttpExchange(cabinet_port_, "POST", "/", LkGetObjects("70000000001"))).ok; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r.ok) << gatesvc_->Stdout();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(LogHas("personal-cabinet request from 127.0.0.1 refused: not in CabinetPeers"));
  EXPECT_EQ(Cp1251ToUtf8(folder_.Read("data.log")).find("warning: CabinetPeers is not set"), std::string::npos);
}

}  // namespace
}  // namespace gate
