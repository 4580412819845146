// The technician endpoint of the real `gatesvc` program, replicating the demo
// station from `stationsim`, with today's day journal in its "temp" folder,
// asked over HTTP. Each reply is compared byte for byte with the reply of an
// endpoint in this process over the same demo station and journal (the
// replies' exact forms are pinned by tech_endpoint_test.cc); the time under
// maintenance, which depends on the moment the simulator started, is masked.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/tech_protocol.h"
#include "gatesvc/technician/tech_endpoint.h"
#include "gatesvc/journal/day_files.h"
#include "platform/cp1251.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/reference_station.h"
#include "tests/test_support/test_support.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;
using testing::HttpExchange;
using testing::TempFolder;


std::string Xml(std::string_view command, std::string_view user, std::string_view password,
                int number, int count = -1) {
  return TechXmlRequest(command, {std::string(user), std::string(password)}, std::to_string(number),
                        count >= 0 ? std::optional<int32_t>(count) : std::nullopt);
}

std::string Objects(std::string_view user, std::string_view password) {
  return "{\"command\":\"GetObjectsObsl\",\"user\":\"" + std::string(user) + "\",\"password\":\"" +
         std::string(password) + "\"}";
}

// A literal with the NUL bytes it holds.
template <size_t N>
std::string Raw(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string MaskElapsed(const std::string& reply) {
  static const std::regex kElapsed("<TimeO>[0-9]+:[0-5][0-9]:[0-5][0-9]</TimeO>");
  return std::regex_replace(reply, kElapsed, "<TimeO>H:mm:ss</TimeO>");
}

// Events of the late evening, so that they follow every maintenance start of
// the demo station (which all lie before the simulator's start).
JournalWriter DemoJournal() {
  JournalWriter w;
  auto add = [&w](int h, int m, int s, int32_t object, uint16_t class_code, std::string name, int32_t user,
                  uint8_t flags = 0x20) {
    JournalWriterEvent e;
    e.code = 259;
    e.time = {static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s)};
    e.object = object;
    e.class_code = class_code;
    e.source = "64";
    e.user = user;
    e.name = std::move(name);
    e.flags = flags;
    w.Add(e);
  };
  add(23, 59, 40, 10001, 5, Ansi("Тревога зоны"), 1);
  add(23, 59, 41, 10002, 5, "other object", 1);
  add(23, 59, 45, 10001, 5, "repeat within 20 s", 1);
  add(23, 59, 50, 10001, 777, "class without a record", 2);
  add(23, 59, 52, 10001, 6, "flags without 0x20", 3, 0x04);
  add(23, 59, 58, 10001, 7, "A & B <c>", 4, 0x24);
  return w;
}

// The station in this process: the demo station and the same journal, and a
// technician endpoint over them that walks the day files.
class Reference {
 public:
  explicit Reference(const JournalWriter& journal) : station_(journal) {}
  std::string Handle(const std::string& text) { return MaskElapsed(endpoint_.Handle(text)); }

 private:
  testing::ReferenceStation station_;
  TechEndpoint endpoint_{station_.registry(), station_.day_files()};
};

class TechProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.path() / "temp");
    const std::string base = (folder_.path() / "temp" / DayFiles::BaseNameFor(NowLocal())).string();
    std::ofstream(base + ".fm8", std::ios::binary).write(reinterpret_cast<const char*>(journal_.names().data()),
                                                         static_cast<std::streamsize>(journal_.names().size()));
    std::ofstream(base + ".fp8", std::ios::binary).write(reinterpret_cast<const char*>(journal_.data().data()),
                                                         static_cast<std::streamsize>(journal_.data().size()));
    std::ofstream(base + ".fz8", std::ios::binary).write(reinterpret_cast<const char*>(journal_.index().data()),
                                                         static_cast<std::streamsize>(journal_.index().size()));
    const uint16_t station_port = FreePort();
    tech_port_ = FreePort();
    folder_.Write("gatesvc.ini", "[main]\r\nPortTeh=" + std::to_string(tech_port_) +
                                     "\r\nPortJ=" + std::to_string(FreePort()) +
                                     "\r\nPortDevice=" + std::to_string(FreePort()) +
                                     "\r\nPortCommand=" + std::to_string(FreePort()) +
                                     "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" +
                                     std::to_string(station_port) + "\r\n");
    // The simulator keeps its own journal out: gatesvc serves the one above.
    station_ = testing::StartChild(GATE_STATIONSIM_PATH,
                          {"--port", std::to_string(station_port), "--no-day-journal"},
                          folder_.path(), "stationsim.out");
    ASSERT_TRUE(station_->WaitForOutput("listening on")) << station_->Stdout();
    gatesvc_ = testing::StartChild(GATESVC_PATH, {"--headless"}, folder_.path(), "gatesvc.out");
    ASSERT_TRUE(station_->WaitForOutput("link loaded table zadachp")) << station_->Stdout();
    // The last table is in once the technician's list is complete.
    const std::string expected = reference_.Handle(Objects("ivanov", "1234"));
    for (int i = 0; i < 100 && Post(Objects("ivanov", "1234")) != expected; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Post(Objects("ivanov", "1234")), expected) << gatesvc_->Stdout();
  }

  std::string Post(const std::string& body) {
    const testing::HttpReply r = HttpExchange(tech_port_, "POST", "/", body);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    return MaskElapsed(r.body);
  }

  TempFolder folder_;
  JournalWriter journal_ = DemoJournal();
  Reference reference_{journal_};
  uint16_t tech_port_ = 0;
  std::unique_ptr<testing::ChildProcess> station_;
  std::unique_ptr<testing::ChildProcess> gatesvc_;
};

TEST_F(TechProcessTest, RepliesMatchTheStationByteForByte) {
  const std::string requests[] = {
      Objects("ivanov", "1234"),      // maintenance and instruction, many objects
      Objects("sidorova", "2468"),    // instruction on an object another maintains
      Objects("kozlov", "1111"),      // field 42 without "@#": none
      Xml("GetC3KartObsl", "ivanov", "1234", 10001),
      Xml("GetC3KartObsl", "petrov", "5678", 10034),
      Xml("GetC3KartObsl", "ivanov", "1234", 10060),  // maintenance ended
      Xml("GetEventsObsl", "ivanov", "1234", 10001, 0),
      Xml("GetEventsObsl", "ivanov", "1234", 10001, 1),
      Xml("GetEventsEObsl", "ivanov", "1234", 10001, 0),
      Xml("GetEventsEObsl", "ivanov", "1234", 10001, 20),
      Xml("GetEventsEObsl", "petrov", "5678", 11034, 0),  // kind 37, 1034 above its ten-thousand
      Xml("GetEventsEObsl", "ivanov", "1234", 10099, 0),  // deleted
  };
  for (const std::string& request : requests) {
    const std::string expected = reference_.Handle(request);
    EXPECT_FALSE(expected.empty()) << request;
    EXPECT_EQ(Post(request), expected) << request;
  }
  // What the reference pins: objects without commas, the repeaters, the
  // events kept, an unknown class, entities.
  const std::string objects = Post(Objects("ivanov", "1234"));
  EXPECT_NE(objects.find("\"obsl\":\"1\"}{\"name\":"), std::string::npos) << objects;
  EXPECT_EQ(Post(Objects("kozlov", "1111")), "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
  const std::string events = Post(Xml("GetEventsEObsl", "ivanov", "1234", 10001, 0));
  EXPECT_NE(events.find("  <Kestor>1</Kestor>\r\n  <R1Number>"), std::string::npos) << events;
  EXPECT_NE(events.find("  <Time>23:59:40</Time>\r\n  <ClassName>"), std::string::npos) << events;
  EXPECT_EQ(events.find("repeat within 20 s"), std::string::npos) << events;
  EXPECT_EQ(events.find("flags without 0x20"), std::string::npos) << events;
  EXPECT_NE(events.find("  <ClassName></ClassName>\r\n  <ClassCF>00000000</ClassCF>\r\n  <ClassCB>00000000</ClassCB>\r\n"
                        "  <Desc>class without a record</Desc>"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("  <Desc>A &amp; B &lt;c&gt;</Desc>"), std::string::npos) << events;
  EXPECT_NE(Post(Xml("GetC3KartObsl", "ivanov", "1234", 10001)).find(" <KParam>\r\n"), std::string::npos);
}

TEST_F(TechProcessTest, RefusedAndBadRequestsGetTheEmptyReply) {
  const std::string refused[] = {
      Objects("ivanov", "1234 "),
      Objects("Ivanov", "1234"),
      Objects("smirnova", "4321"),  // a cabinet customer
      Xml("GetEventsEObsl", "ivanov", "12345", 10001, 0),
      Xml("GetC3KartObsl", "petrov", "5678x", 10034),
      Xml("GetObjects", "ivanov", "1234", 10001),  // unknown root element
      "<GetC3KartObsl><User>ivanov</User><Password>1234</Password>",  // malformed
      "",
      Raw("<GetC3KartObsl><User>ivanov\0</User><Password>1234</Password><NumberObj>10001</NumberObj></GetC3KartObsl>"),
      Raw("{\"command\":\"GetObjectsObsl\",\"user\":\"ivanov\0\",\"password\":\"1234\"}"),
      "{\"command\":\"GetPoruc\",\"user\":\"ivanov\",\"password\":\"1234\"",  // cut inside the command
  };
  for (const std::string& body : refused) EXPECT_EQ(Post(body), "") << body;
  // GET, HEAD and any path: the same endpoint.
  const testing::HttpReply get = HttpExchange(tech_port_, "GET", "/any/path?" + Objects("kozlov", "1111"));
  EXPECT_EQ(get.body, "{\"command\":\"GetObjectsObsl\",\"data\":{}}");

  // A body of 10 MiB is refused with 413 as soon as its length is known,
  // before the endpoint sees it; the service goes on serving.
  EXPECT_EQ(testing::StatusForHead(tech_port_, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                   std::to_string(10 << 20) + "\r\n\r\n"),
            413);
  EXPECT_EQ(Post(Objects("kozlov", "1111")), "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
}

TEST_F(TechProcessTest, AClientSendingOneByteASecondHoldsNobodyUp) {
  std::atomic<bool> done{false};
  std::thread slow([&] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(tech_port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
      for (size_t i = 0; i < request.size() && !done.load(); ++i) {
        if (send(fd, request.data() + i, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(1s);
      }
    }
    close(fd);
  });
  std::this_thread::sleep_for(1500ms);
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Post(Objects("kozlov", "1111")), "{\"command\":\"GetObjectsObsl\",\"data\":{}}");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  done = true;
  slow.join();
}

TEST_F(TechProcessTest, AConfirmationComesBackFromTheSimulator) {
  // ivanov's first request has no confirmation yet (demo station).
  const std::string zayavki = "{\"command\":\"GetZayavki\",\"user\":\"ivanov\",\"password\":\"1234\"}";
  const std::string before = Post(zayavki);
  EXPECT_EQ(before, reference_.Handle(zayavki));
  const size_t start = before.find("\"n_abs\":\"");
  ASSERT_NE(start, std::string::npos) << before;
  const std::string key = before.substr(start + 9, before.find('"', start + 9) - start - 9);
  const std::string block_end = before.substr(start, before.find("}\r\n", start) - start);
  ASSERT_NE(block_end.find("\"sttech\":\"0\","), std::string::npos) << block_end;
  EXPECT_EQ(Post("{\"command\":\"PZayavka\",\"user\":\"ivanov\",\"password\":\"1234\",\"n_abs\":\"" + key + "\"}"),
            "{\"rez\":\"ok\"}");
  ASSERT_TRUE(station_->WaitForOutput("edit of table zayavki")) << station_->Stdout();
  std::string after;
  for (int i = 0; i < 200; ++i) {
    after = Post(zayavki);
    if (after.find("\"sttech\":\"1\",") < after.find("}\r\n", start)) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(after.find("\"sttech\":\"1\","), after.find("}\r\n", start)) << after;
}

}  // namespace
}  // namespace gate
