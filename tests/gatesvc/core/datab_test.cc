/*
 * Starts a datab core in-process on a temporary folder whose "gatesvc.ini" gives port 0 for every
 * listener, so the system picks each port. The message server is pointed at a held port that
 * refuses connections. Each test writes the configuration and builds the core through MakeCore,
 * which also opens a fresh service log in that folder. It then calls Start and checks ports,
 * registry, endpoints, the main loop or the day files, and the registry and technician endpoint
 * are read as null both before Start and after Stop.
 */
#include "gatesvc/core/datab.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "gatesvc/core/service_log.h"
#include "gatesvc/technician/tech_endpoint.h"
#include "gatesvc/link/link_thread.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/cp1251.h"
#include "tests/test_support/test_support.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::HeldPort;
using testing::HttpExchange;
using testing::TempFolder;

class DatabTest : public ::testing::Test {
 protected:
  // Every port the system's choice, and a message server that refuses.
  std::string Ini(const std::string& main_extra = "") const {
    // main_extra is spliced in before "[ServerHost]", so any extra keys the caller gives land in
    // the [main] section.
    return "[main]\nPortTeh=0\nPortJ=0\nPortDevice=0\nPortCommand=0\n" + main_extra +
           "[ServerHost]\nAddress=127.0.0.1\nPort=" + std::to_string(station_.port()) + "\n";
  }

  // The folder is always overwritten with the fixture's, whatever the caller set. The core
  // receives only a raw pointer to the log, which the fixture owns and keeps until the next
  // MakeCore call or the end of the test.
  std::unique_ptr<datab> MakeCore(DatabOptions options = {}) {
    options.folder = folder_.path();
    log_ = std::make_unique<ServiceLog>(folder_.path() / kServiceLogFile, false);
    return std::make_unique<datab>(options, log_.get());
  }

  TempFolder folder_;
  // Held without listening, so the core's link is refused here and keeps retrying; no table ever
  // arrives from it.
  HeldPort station_{false};
  std::unique_ptr<ServiceLog> log_;
};

TEST_F(DatabTest, BothEndpointsGiveTheEmptyReplyToEveryMethodAndPath) {
  folder_.Write("gatesvc.ini", Ini());
  auto core = MakeCore();
  std::string error;
  ASSERT_TRUE(core->Start(&error)) << error;
  EXPECT_TRUE(core->serving());
  ASSERT_NE(core->technician_port(), 0);
  ASSERT_NE(core->cabinet_port(), 0);
  EXPECT_NE(core->technician_port(), core->cabinet_port());
  EXPECT_NE(core->device_port(), 0);
  for (uint16_t port : {core->technician_port(), core->cabinet_port()}) {
    for (const char* method : {"GET", "POST", "HEAD"}) {
      for (const char* target : {"/", "/any/path?x=1"}) {
        SCOPED_TRACE(std::string(method) + " " + target + " on " + std::to_string(port));
        // Only POST carries a body; GET and HEAD are sent with none.
        const auto reply = HttpExchange(port, method, target, method[0] == 'P' ? "<GetX/>" : "");
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.content_length, "0");
      }
    }
  }
  // Start creates the "temp" folder under the working folder.
  EXPECT_TRUE(std::filesystem::is_directory(folder_.path() / "temp"));
  core->Stop();
  EXPECT_FALSE(core->serving());
  // A second Stop on a core already stopped must be accepted.
  core->Stop();
}

TEST_F(DatabTest, RegistryLivesFromStartToStopWithEveryPositionUnset) {
  folder_.Write("gatesvc.ini", Ini());
  auto core = MakeCore();
  // The registry exists only between Start and Stop.
  EXPECT_EQ(core->registry(), nullptr);
  std::string error;
  ASSERT_TRUE(core->Start(&error)) << error;
  TableRegistry* registry = core->registry();
  ASSERT_NE(registry, nullptr);
  ASSERT_NE(core->technician_endpoint(), nullptr);
  EXPECT_EQ(&core->technician_endpoint()->registry(), registry);
  {
    RecursiveMutexLock lock(registry->table_lock());
    EXPECT_EQ(registry->size(), 0u);
    // Every known table position reads -1 because the refusing message server never delivers a
    // table.
    for (size_t i = 0; i < kKnownTableCount; ++i) {
      EXPECT_EQ(registry->position(static_cast<KnownTable>(i)), -1);
    }
  }
  core->Stop();
  EXPECT_EQ(core->registry(), nullptr);
  EXPECT_EQ(core->technician_endpoint(), nullptr);
}

TEST_F(DatabTest, EndpointsReceiveTheRequestTextOfTheirPort) {
  folder_.Write("gatesvc.ini", Ini());
  auto core = MakeCore();
  core->SetTechnicianEndpoint([](std::string_view text) { return "teh:" + std::string(text); });
  core->SetCabinetEndpoint([](std::string_view text) { return "lk:" + std::string(text); });
  std::string error;
  ASSERT_TRUE(core->Start(&error)) << error;
  // The technician endpoint is given the body followed by the query after '&': "body" and "q=1"
  // become "body&q=1". The cabinet GET has no body, so it receives the query alone.
  EXPECT_EQ(HttpExchange(core->technician_port(), "POST", "/?q=1", "body").body, "teh:body&q=1");
  EXPECT_EQ(HttpExchange(core->cabinet_port(), "GET", "/x?tel=7900").body, "lk:tel=7900");
}

TEST_F(DatabTest, ConfigurationValuesAreKept) {
  folder_.Write("gatesvc.ini",
                "[main]\nPortTeh=0\nPortJ=0\nPortDevice=0\nPortCommand=0\nFactory=Acme\nPUD=pw\n[ServerHost]\nAddress=10.1.2.3\n"
                "Port=" + std::to_string(station_.port()) + "\n");
  auto core = MakeCore();
  std::string error;
  ASSERT_TRUE(core->Start(&error)) << error;
  EXPECT_EQ(core->factory_name(), "Acme");
  EXPECT_EQ(core->remote_access_password(), "pw");
  EXPECT_EQ(core->server_host(), "10.1.2.3");
}

TEST_F(DatabTest, PortInUseFailsTheStartNamingThePortAndLeavesNothingRunning) {
  for (const char* key : {"PortDevice", "PortCommand", "PortTeh", "PortJ"}) {
    SCOPED_TRACE(key);
    HeldPort busy(true);
    // The three ports are held together so that they differ, then released at the block's end so
    // the core can bind them.
    uint16_t free_http, free_device, free_command;
    {
      HeldPort a(false), b(false), c(false);
      free_http = a.port();
      free_device = b.port();
      free_command = c.port();
    }
    // PortJ stays 0 (the system's choice) unless it is the key under test, so only one HTTP port
    // is fixed in advance.
    uint16_t teh = free_http, j = 0, device = free_device, command = free_command;
    if (std::string(key) == "PortDevice") device = busy.port();
    if (std::string(key) == "PortCommand") command = busy.port();
    if (std::string(key) == "PortTeh") teh = busy.port();
    if (std::string(key) == "PortJ") j = busy.port();
    folder_.Write("gatesvc.ini", "[main]\nPortTeh=" + std::to_string(teh) + "\nPortJ=" +
                                     std::to_string(j) + "\nPortDevice=" + std::to_string(device) +
                                     "\nPortCommand=" + std::to_string(command) +
                                     "\n[ServerHost]\nPort=" + std::to_string(station_.port()) +
                                     "\n");
    auto core = MakeCore();
    std::string error;
    EXPECT_FALSE(core->Start(&error));
    EXPECT_NE(error.find(key), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(busy.port())), std::string::npos) << error;
    EXPECT_FALSE(core->serving());
    EXPECT_EQ(core->link(), nullptr);
    EXPECT_EQ(core->packet_server(), nullptr);
    EXPECT_EQ(core->registry(), nullptr);
    // The busy port's number is written to data.log as well as to the returned reason.
    EXPECT_NE(folder_.Read("data.log").find(std::to_string(busy.port())), std::string::npos);
    // The packet server's own Russian text reads right both in the reason
    // (UTF-8, for standard error and the window) and in data.log
    // (Windows-1251).
    if (std::string(key) == "PortDevice") {
      EXPECT_NE(error.find("Ошибка при открытии порта сервера"), std::string::npos) << error;
      EXPECT_NE(folder_.Read("data.log").find(Ansi("Ошибка при открытии порта сервера")), std::string::npos);
    }
    // What did start is closed again.
    EXPECT_FALSE(HttpExchange(free_http, "GET", "/").ok);
    EXPECT_TRUE(testing::PortIsFree(free_device));
    EXPECT_TRUE(testing::PortIsFree(free_command));
  }
}

TEST_F(DatabTest, PortOutOfRangeFailsTheStart) {
  // 70000 is beyond the 16-bit port range, and the reason quotes the key and the value as written.
  folder_.Write("gatesvc.ini", "[main]\nPortTeh=0\nPortJ=70000\n");
  auto core = MakeCore();
  std::string error;
  EXPECT_FALSE(core->Start(&error));
  EXPECT_NE(error.find("PortJ=70000"), std::string::npos) << error;
}

TEST_F(DatabTest, MainLoopSleepsUntilWoken) {
  folder_.Write("gatesvc.ini", Ini());
  auto core = MakeCore();
  std::string error;
  ASSERT_TRUE(core->Start(&error)) << error;
  // With no Wake, 50 ms passes without a single pass of the main loop.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(core->pass_count(), 0u);
  core->Wake();
  // Waits at most 500 × 2 ms = 1 s for the single pass that Wake triggers.
  for (int i = 0; i < 500 && core->pass_count() == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(core->pass_count(), 1u);
  core->Stop();
}

// The watchdog's check: a serving core answers; a table lock that another
// thread keeps is reported by name, and so is a core that has stopped.
TEST_F(DatabTest, CheckAliveNamesATableLockThatIsNotReleased) {
  folder_.Write("gatesvc.ini", Ini());
  auto core = MakeCore();
  std::string error;
  ASSERT_TRUE(core->Start(&error)) << error;
  EXPECT_EQ(core->CheckAlive(2s), "");
  {
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      RecursiveMutexLock lock(core->registry()->table_lock());
      held.store(true);
      while (!release.load()) std::this_thread::sleep_for(1ms);
    });
    while (!held.load()) std::this_thread::yield();
    // The holder keeps the lock until release is set, so a 50 ms check cannot take it and names
    // the table lock.
    EXPECT_NE(core->CheckAlive(50ms).find("table lock"), std::string::npos);
    release.store(true);
    holder.join();
  }
  // After the holder thread has joined, the lock is free again and the check reports nothing.
  EXPECT_EQ(core->CheckAlive(2s), "");
  core->Stop();
  // A stopped core gives a non-empty reason.
  EXPECT_NE(core->CheckAlive(50ms), "");
}

TEST_F(DatabTest, ReloadDayFilesLoadsTheFilesOfToday) {
  folder_.Write("gatesvc.ini", Ini());
  std::filesystem::create_directories(folder_.path() / "temp");
  folder_.Write("temp/dv8_20080315.fp8", "data");
  DatabOptions options;
  // The fixed clock reads 2008-03-15 09:00, so today's base name is "dv8_20080315" and the fp8
  // file written above is the one loaded.
  options.clock = [] {
    DateTimeParts p;
    p.year = 2008;
    p.month = 3;
    p.day = 15;
    p.hour = 9;
    return EncodeDateTime(p);
  };
  auto core = MakeCore(options);
  // Nothing is loaded until ReloadDayFiles is called.
  EXPECT_FALSE(core->day_files().ready());
  core->ReloadDayFiles();
  EXPECT_TRUE(core->day_files().ready());
  const auto snap = core->day_files().Snapshot();
  EXPECT_EQ(snap->base_name, "dv8_20080315");
  EXPECT_EQ(std::string(snap->data().begin(), snap->data().end()), "data");
  EXPECT_TRUE(snap->names().empty());
}

TEST_F(DatabTest, IndicatorFollowsTheLinkAndStopEndsAConnectedLink) {
  // A message server that accepts the connection and never answers.
  HeldPort station(true);
  folder_.Write("gatesvc.ini", "[main]\nPortTeh=0\nPortJ=0\nPortDevice=0\nPortCommand=0\n[ServerHost]\nPort=" +
                                   std::to_string(station.port()) + "\n");
  auto core = MakeCore();
  std::mutex mu;
  std::vector<IndicatorState> seen;
  core->SetIndicatorObserver([&](IndicatorState s) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(s);
  });
  std::string error;
  ASSERT_TRUE(core->Start(&error)) << error;
  ASSERT_NE(core->link(), nullptr);
  bool connected = false;
  // Polls for up to 1000 × 2 ms = 2 s. The observer is called on another thread, so seen is read
  // under mu.
  for (int i = 0; i < 1000 && !connected; ++i) {
    std::this_thread::sleep_for(2ms);
    std::lock_guard<std::mutex> lock(mu);
    connected = !seen.empty() && seen.back().connected;
  }
  ASSERT_TRUE(connected);
  EXPECT_TRUE(core->indicator().connected);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(core->indicator().phase, seen.back().phase);
  }
  // Connecting reloads the day files and marks them ready: on the link's
  // thread, right after the indicator has shown the connection.
  bool ready = core->day_files().ready();
  // The day files are reloaded on the link's thread after the indicator reports the connection, so
  // they may not be ready yet and are polled for up to 2 s.
  for (int i = 0; i < 1000 && !ready; ++i) {
    std::this_thread::sleep_for(2ms);
    ready = core->day_files().ready();
  }
  EXPECT_TRUE(ready);
  const auto start = std::chrono::steady_clock::now();
  core->Stop();
  // Stop must end the connected link within 2 s, even though the server never answers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The observer captures mu and seen, which are locals of this test, so it is cleared before they
  // go out of scope.
  core->SetIndicatorObserver(nullptr);
}

}  // namespace
}  // namespace gate
