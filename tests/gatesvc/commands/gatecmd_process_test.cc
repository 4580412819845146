// The real gatesvc, headless in a temporary folder, and the gatecmd client
// against its command server: upload, download, registration.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "tests/gatesvc/commands/commands_test_support.h"
#include "tests/test_support/child_process.h"
#include "tools/cmdclient/command_client.h"

extern char** environ;

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::Folder;

// An acceptor bound to port 0 gets a port picked by the system. It closes on return, leaving the
// number for the service to use.
uint16_t FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::tcp::v4(), 0});
  return a.local_endpoint().port();
}

// `program` in `folder`, its standard output in `out` and its standard error
// in `out` + ".err" there.
std::unique_ptr<testing::ChildProcess> Spawn(const Folder& folder, const std::string& program,
                                             std::vector<std::string> args, const std::string& out) {
  return std::make_unique<testing::ChildProcess>(
      program, std::move(args),
      testing::ChildOptions{.folder = folder.path(), .stdout_file = out, .stderr_file = out + ".err"});
}

class GatecmdProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    command_port_ = FreePort();
    // Only the command port gets a real number in the ini. FilePassword must match the --pud that
    // Gatecmd passes, and FileFolder names the files folder created next.
    folder_.Write("gatesvc.ini",
                  "[main]\r\nPortTeh=0\r\nPortJ=0\r\nPortDevice=0\r\nPortCommand=" +
                      std::to_string(command_port_) +
                      "\r\nFileFolder=files\r\nFilePassword=pw\r\n[ServerHost]\r\n"
                      "Address=127.0.0.1\r\nPort=" + std::to_string(FreePort()) + "\r\n");
    std::filesystem::create_directories(folder_.path() / "files");
    gatesvc_ = Spawn(folder_, GATESVC_PATH, {"--headless"}, "gatesvc.out");
    ASSERT_GT(gatesvc_->pid(), 0);
    // Serving once the command port accepts a connection.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms with a 1 s connect timeout for up to 10 s. On timeout it prints the
    // service's error output.
    for (;;) {
      CommandClient probe(1s);
      if (probe.Connect("127.0.0.1", command_port_)) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << folder_.Read("gatesvc.out.err");
      std::this_thread::sleep_for(20ms);
    }
  }
  void TearDown() override {
    if (gatesvc_) {
      // The service must stop with exit status 0.
      EXPECT_EQ(gatesvc_->Stop(), 0);
    }
  }

  // Runs gatecmd against the service; its exit status and standard output.
  std::pair<int, std::string> Gatecmd(std::vector<std::string> args) {
    // Every run gets the command port and password first. Each run rewrites gatecmd.out, which is
    // read right after its exit.
    std::vector<std::string> all = {"--port", std::to_string(command_port_), "--pud", "pw"};
    all.insert(all.end(), args.begin(), args.end());
    const auto gatecmd = Spawn(folder_, GATECMD_PATH, all, "gatecmd.out");
    // A gatecmd that does not exit within 60 s counts as status -1.
    const int status = gatecmd->WaitExit(60s).value_or(-1);
    return {status, folder_.Read("gatecmd.out")};
  }

  Folder folder_;
  uint16_t command_port_ = 0;
  std::unique_ptr<testing::ChildProcess> gatesvc_;
};

TEST_F(GatecmdProcessTest, UploadDownloadAndRegister) {
  std::string contents(200000, '\0');
  // The multiplier 31 is odd, so every 256 consecutive bytes take all 256 values, NUL included.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31 + 7);
  folder_.Write("local.bin", contents);

  // The server fills in the "$GUID$" placeholder and gatecmd prints the stored name and a line
  // break. The length check counts the prefix, 36 characters for the placeholder, ".bin" and the
  // break.
  auto [put_status, stored] = Gatecmd({"put", "local.bin", "--server-name", "in\\$GUID$.bin"});
  ASSERT_EQ(put_status, 0) << folder_.Read("gatecmd.out.err");
  ASSERT_EQ(stored.size(), std::string("in\\2024\\03\\15\\").size() + 36 + 4 + 1) << stored;
  stored.pop_back();  // the line break
  std::string host = "files/" + stored;
  // Stored names use backslashes and are relative to the files folder, so they are converted to
  // find the file on the host.
  std::replace(host.begin(), host.end(), '\\', '/');
  EXPECT_TRUE(folder_.Read(host) == contents);

  // A fixed name twice, the second time with a backup: the first copy
  // becomes ".bak".
  auto [first_status, first] = Gatecmd({"put", "local.bin", "--server-name", "in\\fixed.bin"});
  ASSERT_EQ(first_status, 0);
  first.pop_back();
  folder_.Write("second.bin", "second");
  auto [again_status, again] =
      Gatecmd({"put", "second.bin", "--server-name", "in\\fixed.bin", "--backup"});
  ASSERT_EQ(again_status, 0);
  again.pop_back();
  // A fixed name is stored as given both times.
  EXPECT_EQ(again, first);
  stored = again;
  host = "files/" + stored;
  std::replace(host.begin(), host.end(), '\\', '/');
  EXPECT_EQ(folder_.Read(host), "second");
  EXPECT_TRUE(folder_.Read(host + ".bak") == contents);

  // The chunk size is larger than the 6-byte file. The reply gives the name and size as strings.
  auto [get_status, reply] = Gatecmd({"get", stored, "copy.bin", "--chunk", "4096"});
  ASSERT_EQ(get_status, 0) << folder_.Read("gatecmd.out.err");
  EXPECT_EQ(reply, R"({"$c$":"getfile","filename":")" + stored + R"(","filesize":"6"})" "\n");
  EXPECT_EQ(folder_.Read("copy.bin"), "second");

  auto [missing_status, missing] = Gatecmd({"get", "nothing.bin", "x.bin"});
  // A missing file makes gatecmd exit with 1 and write the server's reply to its error output.
  EXPECT_EQ(missing_status, 1);
  EXPECT_NE(folder_.Read("gatecmd.out.err").find(R"({"re":"filenotfound"})"), std::string::npos);

  auto [reg_status, reg] = Gatecmd({"reg", "station-1", "--keepalive", "2", "--every", "0.1"});
  ASSERT_EQ(reg_status, 0) << folder_.Read("gatecmd.out.err");
  // The output is a 37-character first line followed by one ok reply for each of the 2 keepalives.
  ASSERT_EQ(reg.size(), 37 + 2 * std::string("{\"re\":\"ok\"}\n").size()) << reg;
  EXPECT_EQ(reg.substr(37), "{\"re\":\"ok\"}\n{\"re\":\"ok\"}\n");

  // The service's data.log in its folder records the uploads it stored.
  EXPECT_NE(folder_.Read("data.log").find("stored"), std::string::npos);
}

}  // namespace
}  // namespace gate
