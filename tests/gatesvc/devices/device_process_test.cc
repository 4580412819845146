// The device answers of the real `gatesvc` program, replicating the demo
// station from `stationsim`, with today's day journal in its "temp" folder,
// asked by the device client `gatedev` and by many device connections at
// once. Each printout is compared with the printout of the answer a device
// step in this process builds over the same demo station and journal (the
// frames' exact bytes are pinned by device_step_test.cc); the time under
// maintenance, which depends on the moment the simulator started, is masked.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "gatesvc/devices/answer_frame.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/devices/device_step.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/sockets/device_packet.h"
#include "platform/cp1251.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/reference_station.h"
#include "tests/test_support/test_support.h"
#include "tools/devclient/answer_text.h"
#include "tools/devclient/device_client.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FreePort;
using testing::TempFolder;

constexpr uint64_t kSmirnova = 70000000001;  // customer: 10004, 10005, 10006
constexpr uint64_t kIvanov = 79161000001;    // technician
constexpr uint64_t kNobody = 71234567890;

std::string MaskElapsed(const std::string& text) {
  static const std::regex kElapsed("in maintenance for [0-9]+:[0-5][0-9]:[0-5][0-9]");
  return std::regex_replace(text, kElapsed, "in maintenance for H:mm:ss");
}

// Late-evening events, after every maintenance start of the demo station.
JournalWriter DemoJournal() {
  JournalWriter w;
  auto add = [&w](int h, int m, int s, int32_t object, uint16_t class_code, std::string name,
                  int32_t user, uint8_t flags = 0x20) {
    JournalWriterEvent e;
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
  add(23, 59, 58, 10001, 7, "flag 0x04: not for devices", 4, 0x24);
  add(23, 59, 59, 10001, 6, Ansi("Последнее"), 5);
  return w;
}

const std::string& Factory() {
  static const std::string kFactory = Ansi("ООО «Тест»");
  return kFactory;
}

// The demo station and the same journal in this process, and a device step
// over them.
class Reference {
 public:
  explicit Reference(const JournalWriter& journal) : station_(journal) {}

  // The printout gatedev gives for the packet's answers, one per packet.
  std::string Printout(uint8_t type, uint64_t phone, const Bytes& body, int times = 1) {
    std::string out;
    for (int n = 1; n <= times; ++n) {
      if (times > 1) out += "packet " + std::to_string(n) + ":\n";
      sent_.clear();
      step_.Serve(WriteCorePacket(Guid{}, {type, phone, body}));
      const Bytes frame(sent_.at(0).begin() + 16, sent_.at(0).end());
      DecodedAnswer a;
      EXPECT_TRUE(ReadAnswerFrame(frame, type, &a));
      out += DescribeAnswer(a, type);
    }
    return MaskElapsed(out);
  }

 private:
  testing::ReferenceStation station_;
  std::vector<Bytes> sent_;
  DeviceStep step_{station_.registry(), station_.journal_index(), Factory(),
                   DeviceStep::Hooks{.send_packet =
                                         [this](ByteSpan e) {
                                           sent_.emplace_back(e.begin(), e.end());
                                           return true;
                                         },
                                     .relay = {},
                                     .log = {},
                                     .clock = {}}};
};

class DeviceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.path() / "temp");
    const auto day = journal_.Snapshot(DayFiles::BaseNameFor(NowLocal()));
    const std::string base = (folder_.path() / "temp" / day->base_name).string();
    for (const auto& [kind, ext] : {std::pair(DayFileKind::kFm8, ".fm8"), std::pair(DayFileKind::kFp8, ".fp8"),
                                    std::pair(DayFileKind::kFz8, ".fz8")}) {
      const DayFileBytes& b = day->file(kind);
      std::ofstream(base + ext, std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    const uint16_t station_port = FreePort();
    device_port_ = FreePort();
    folder_.Write("gatesvc.ini", "[main]\r\nPortTeh=" + std::to_string(FreePort()) +
                                     "\r\nPortJ=" + std::to_string(FreePort()) +
                                     "\r\nPortDevice=" + std::to_string(device_port_) +
                                     "\r\nPortCommand=" + std::to_string(FreePort()) + "\r\nFactory=" +
                                     Factory() + "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" +
                                     std::to_string(station_port) + "\r\n");
    station_ = std::make_unique<ChildProcess>(
        GATE_STATIONSIM_PATH, std::vector<std::string>{"--port", std::to_string(station_port), "--no-day-journal"},
        folder_.path(), "stationsim.out");
    ASSERT_TRUE(station_->WaitForOutput("listening on")) << station_->Output();
    gatesvc_ = std::make_unique<ChildProcess>(GATESVC_PATH, std::vector<std::string>{"--headless"},
                                              folder_.path(), "gatesvc.out");
    ASSERT_TRUE(station_->WaitForOutput("link loaded table zadachp")) << station_->Output();
    // Every table is in once the technician's list is complete.
    const std::string expected = reference_.Printout(3, kIvanov, {});
    std::string got;
    for (int i = 0; i < 100 && (got = Gatedev({std::to_string(kIvanov), "tech-objects"})) != expected; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(got, expected) << gatesvc_->Output();
  }

  std::string Gatedev(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), {"--port", std::to_string(device_port_), "--wait", "1"});
    std::string out;
    const int rc = testing::RunProgram(GATEDEV_PATH, std::move(args), folder_.path(), &out);
    if (status != nullptr) *status = rc;
    return MaskElapsed(out);
  }

  std::unique_ptr<DeviceClient> Connect() {
    auto client = std::make_unique<DeviceClient>();
    std::string error;
    EXPECT_TRUE(client->Connect("127.0.0.1", device_port_, 5s, &error)) << error;
    return client;
  }

  TempFolder folder_;
  JournalWriter journal_ = DemoJournal();
  Reference reference_{journal_};
  uint16_t device_port_ = 0;
  std::unique_ptr<ChildProcess> station_;
  std::unique_ptr<ChildProcess> gatesvc_;
};

TEST_F(DeviceProcessTest, TheDeviceClientGetsTheAnswersOfTheStation) {
  const std::string phone = std::to_string(kSmirnova);
  const std::string ivanov = std::to_string(kIvanov);
  struct Case {
    std::vector<std::string> args;
    uint8_t type;
    uint64_t phone;
    Bytes body;
    int times = 1;
  };
  const Case cases[] = {
      {{phone, "objects"}, 1, kSmirnova, DeviceBodyObjects(false)},
      // The second of two identical polls asking for changes only: kind 5.
      {{"--times", "2", phone, "objects", "--changes-only"}, 1, kSmirnova, DeviceBodyObjects(true), 2},
      {{ivanov, "journal", "10001", "0"}, 4, kIvanov, DeviceBodyJournal(10001, 0)},
      {{ivanov, "journal", "10001", "1"}, 4, kIvanov, DeviceBodyJournal(10001, 1)},
      {{ivanov, "journal", "10001", "3"}, 4, kIvanov, DeviceBodyJournal(10001, 3)},
      {{ivanov, "journal", "11034"}, 4, kIvanov, DeviceBodyJournal(11034, 0)},
      {{ivanov, "journal", "10060"}, 4, kIvanov, DeviceBodyJournal(10060, 0)},  // maintenance ended
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(Gatedev(c.args, &status), reference_.Printout(c.type, c.phone, c.body, c.times)) << c.args.back();
    EXPECT_EQ(status, 0);
  }
  // What the reference pins: the journal keeps what the device rule keeps.
  const std::string journal = Gatedev({ivanov, "journal", "10001"});
  EXPECT_NE(journal.find("count 3"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("repeat within 20 s"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("not for devices"), std::string::npos) << journal;
  EXPECT_NE(journal.find("zone block"), std::string::npos) << journal;

  // A command goes to the station, whose answer comes back as kind 2.
  int status = -1;
  const std::string command = Gatedev({phone, "command", "10004", "0A0B0C"}, &status);
  EXPECT_EQ(status, 0) << command;
  EXPECT_NE(command.find("answer kind 2"), std::string::npos) << command;
  EXPECT_NE(command.find("as text: Команда 0A0B0C принята, объект 10004"), std::string::npos) << command;
  EXPECT_TRUE(station_->WaitForOutput("device command for object 10004 from 70000000001, answered"));

  // Packets that get no answer.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{phone, "tech-objects"}, {std::to_string(kNobody), "objects"},
        {phone, "command", "10001"}}) {
    EXPECT_EQ(Gatedev(args, &status), "no answer within 1 s\n") << args.back();
    EXPECT_EQ(status, 1);
  }
}

// The station's answers to many commands in flight at once each reach the
// connection that sent the command.
TEST_F(DeviceProcessTest, StationAnswersReachTheirOwnConnections) {
  constexpr int kConnections = 24;
  std::vector<std::unique_ptr<DeviceClient>> clients;
  for (int i = 0; i < kConnections; ++i) clients.push_back(Connect());
  for (int i = 0; i < kConnections; ++i) {
    const uint8_t b = static_cast<uint8_t>(i);
    // Every third connection asks for the technician's objects instead.
    const Bytes packet = i % 3 == 2 ? WriteDevicePacket({3, kIvanov, {}})
                                    : WriteDevicePacket({2, kSmirnova, DeviceBodyCommand({b, b, b}, 10004)});
    ASSERT_TRUE(clients[static_cast<size_t>(i)]->SendRaw(packet));
  }
  for (int i = 0; i < kConnections; ++i) {
    Bytes frame;
    ASSERT_EQ(clients[static_cast<size_t>(i)]->ReadFrame(10s, &frame), DeviceClient::Result::kFrame) << i;
    DecodedAnswer a;
    ASSERT_TRUE(ReadAnswerFrame(frame, i % 3 == 2 ? 3 : 2, &a));
    if (i % 3 == 2) {
      EXPECT_EQ(a.kind, 3);
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", i, i, i);
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.count, 1);
    const std::string text(a.station_bytes.begin() + 1, a.station_bytes.end());
    EXPECT_EQ(text, Ansi("Команда ") + hex + Ansi(" принята, объект 10004")) << i;
  }
}

// An unanswered packet releases its connection at once: the next packet on
// it is answered without waiting for the service's answer time-out.
TEST_F(DeviceProcessTest, AnUnansweredPacketDoesNotHoldItsConnection) {
  auto client = Connect();
  Bytes frame;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client->Exchange(WriteDevicePacket({1, kNobody, DeviceBodyObjects(false)}), 300ms, &frame),
            DeviceClient::Result::kNoAnswer);
  EXPECT_EQ(client->Exchange(WriteDevicePacket({3, kSmirnova, {}}), 300ms, &frame),
            DeviceClient::Result::kNoAnswer);
  ASSERT_EQ(client->Exchange(WriteDevicePacket({3, kIvanov, {}}), 10s, &frame), DeviceClient::Result::kFrame);
  // Far below the 30-second answer wait a held connection would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  DecodedAnswer a;
  ASSERT_TRUE(ReadAnswerFrame(frame, 3, &a));
  EXPECT_EQ(a.heading, Ansi("Техник - ivanov"));
}

}  // namespace
}  // namespace gate
