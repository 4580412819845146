// The request, assignment and end-of-maintenance commands of the real
// `gatesvc` program, asked over HTTP, against the station simulator's message
// server run in this process over the demo station (so that the test sees
// every change image as the station receives it, and can take the link's
// login away or stall its replies), with the recording double of the
// station's library in place of `libmarvosdk.so`.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gatesvc/link/message_kind.h"
#include "platform/cp1251.h"
#include "platform/md5_text.h"
#include "tables/change_images.h"
#include "tests/platform/marvosdk_double_calls.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/test_support.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/stationsim/station_host.h"
#include "tools/stationsim/station_server.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::DoubleCall;
using testing::FreePort;
using testing::HttpExchange;
using testing::ReadDoubleCalls;
using testing::TempFolder;


// The body is built by plain concatenation with no escaping, so arguments must not hold quotes or
// backslashes, and rest must begin with its own comma.
std::string Json(std::string_view command, std::string_view user, std::string_view password,
                 std::string_view rest = "") {
  return "{\"command\":\"" + std::string(command) + "\",\"user\":\"" + std::string(user) + "\",\"password\":\"" +
         std::string(password) + "\"" + std::string(rest) + "}";
}
// Key(17) gives ,"n_abs":"17"; the key is sent as a decimal string, as the endpoint's requests
// carry it.
std::string Key(int32_t key) { return ",\"n_abs\":\"" + std::to_string(key) + "\""; }

// The block of a list entry with the key, from its "{" line to its "}" line.
std::string BlockOf(const std::string& list, int32_t key) {
  // The opening brace, CRLF and the closing quote and comma after the key are all matched, so key
  // 12 cannot match the block of key 123. An absent key gives an empty string; otherwise the block
  // runs through the following "}\r\n" inclusive, which is what the + 3 covers.
  const size_t start = list.find("{\r\n\"n_abs\":\"" + std::to_string(key) + "\",");
  if (start == std::string::npos) return {};
  return list.substr(start, list.find("}\r\n", start) + 3 - start);
}

// done is called at least once, even with a zero limit, then every 20 ms. Once the deadline has
// passed it is not called again and the result is false.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class TechEditProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The demo station is searched before it is moved into the host, because the keys found here
    // are all the tests keep of it.
    Station station = BuildDemoStation(NowLocal());
    StationTable& zayavki = *station.Find("zayavki");
    StationTable& zadachp = *station.Find("zadachp");
    for (int32_t i = 0; i < zayavki.record_count(); ++i) {
      const std::string& login = zayavki.Text(zayavki_field::kTechnician, i);
      if (login == "ivanov") ivanov_requests_.push_back(zayavki.Key(i));
      if (login == "petrov" && petrov_request_ == 0) petrov_request_ = zayavki.Key(i);
    }
    for (int32_t i = 0; i < zadachp.record_count(); ++i) {
      if (zadachp.Text(zadachp_field::kTechnician, i) == "ivanov") ivanov_assignments_.push_back(zadachp.Key(i));
    }
    // The tests use the first three of ivanov's requests and his first assignment, so the demo
    // station must supply at least these.
    ASSERT_GE(ivanov_requests_.size(), 3u);
    ASSERT_GE(ivanov_assignments_.size(), 2u);
    // One request whose receipt is not confirmed but which is done (2).
    zayavki.SetInteger(zayavki_field::kTechState, zayavki.FindKey(ivanov_requests_[1]), 2);

    host_ = std::make_unique<StationHost>(std::move(station));
    host_->Attach(&server_);
    ASSERT_TRUE(server_.Start());

    std::filesystem::create_directories(folder_.path() / "temp");
    // The program loads its station library from this path, which StationLibraryPath below names.
    // Later cases remove the link or point it at another file to provoke load failures.
    std::filesystem::create_symlink(MARVOSDK_DOUBLE_PATH, library());
    tech_port_ = FreePort();
    // Every port the program listens on gets a free port, though only PortTeh is asked here.
    // ServerHost points the link at the in-process simulator. PUD is written in CP1251, and the
    // double's call log later expects the MD5 of those same bytes.
    folder_.Write("gatesvc.ini", "[main]\r\nPortTeh=" + std::to_string(tech_port_) +
                                     "\r\nPortJ=" + std::to_string(FreePort()) +
                                     "\r\nPortDevice=" + std::to_string(FreePort()) +
                                     "\r\nPortCommand=" + std::to_string(FreePort()) + "\r\nPUD=" + Ansi("секрет") +
                                     "\r\nStationLibraryPath=" + library().string() +
                                     "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" +
                                     std::to_string(server_.port()) + "\r\n");
    // These variables must be set before StartChild so the child inherits them: the double writes
    // its calls to calls.txt and takes its behaviour from the file that SetMode writes.
    setenv("MARVOSDK_DOUBLE_LOG", calls().c_str(), 1);
    setenv("MARVOSDK_DOUBLE_MODE_FILE", (folder_.path() / "mode").c_str(), 1);
    unsetenv("MARVOSDK_DOUBLE_MODE");
    gatesvc_ = testing::StartChild(GATESVC_PATH, {"--headless"}, folder_.path(), "gatesvc.out");
    // Serving once the assignments (the last table) are in.
    ASSERT_TRUE(Eventually([&] {
      const testing::HttpReply r = HttpExchange(tech_port_, "POST", "/", Json("GetPoruch", "ivanov", "1234"));
      // r.ok only says the HTTP exchange worked; the first assignment's block appears only once
      // the program holds the station's tables.
      return r.ok && !BlockOf(r.body, ivanov_assignments_[0]).empty();
    })) << gatesvc_->Stdout();
  }

  std::filesystem::path library() const { return folder_.path() / "libmarvosdk.so"; }
  std::filesystem::path calls() const { return folder_.path() / "calls.txt"; }
  void SetMode(const std::string& mode) { folder_.Write("mode", mode); }

  std::string Post(const std::string& body) {
    const testing::HttpReply r = HttpExchange(tech_port_, "POST", "/", body);
    // EXPECT rather than ASSERT, so a failed exchange still returns its body, which is empty; the
    // link-down test compares exactly those empty replies.
    EXPECT_TRUE(r.ok);
    return r.body;
  }
  std::string Requests() { return Post(Json("GetZayavki", "ivanov", "1234")); }
  std::string Assignments() { return Post(Json("GetPoruch", "ivanov", "1234")); }

  // The change images the station has received, decoded.
  std::vector<ChangeImage> Edits() const {
    std::vector<ChangeImage> out;
    for (const ReceivedMessage& m : server_.received()) {
      if (m.kind != KindValue(MessageKind::kEditRecord)) continue;
      ChangeImage image;
      ReadChangeImage(m.body, true,
                      [this](std::string_view name) -> const FieldDescriptor* {
                        for (const StationField& f : fields_) {
                          if (f.name == name) return &f;
                        }
                        return nullptr;
                      },
                      &image);
      out.push_back(std::move(image));
    }
    return out;
  }
  bool WaitForEdits(size_t n) {
    // Only kEditRecord messages count, so login traffic cannot satisfy the wait. n is the running
    // total since the server started, not a count of new images.
    return server_.WaitUntil([&] { return server_.received_count(MessageKind::kEditRecord) >= n; }, 20s);
  }

  TempFolder folder_;
  StationServer server_;
  std::unique_ptr<StationHost> host_;
  std::unique_ptr<testing::ChildProcess> gatesvc_;
  uint16_t tech_port_ = 0;
  std::vector<int32_t> ivanov_requests_;
  std::vector<int32_t> ivanov_assignments_;
  int32_t petrov_request_ = 0;
  // Fields of both edited tables; their names do not clash in width.
  std::vector<StationField> fields_ = [] {
    std::vector<StationField> f = StationFieldsOf("zayavki");
    for (const StationField& p : StationFieldsOf("zadachp")) f.push_back(p);
    return f;
  }();
};

TEST_F(TechEditProcessTest, EachEditReachesTheStationAndComesBackInTheList) {
  const int32_t a = ivanov_requests_[0];  // state 0
  const int32_t b = ivanov_requests_[1];  // state 2
  const int32_t c = ivanov_assignments_[0];
  // The result sent is 900 KiB, and the case expects the image to carry only its first 255
  // characters.
  const std::string long_result(900 * 1024, 'x');
  // One case is a request together with the table, key and exact entries its image must hold.
  // after_echo is text that must appear in the list entry once the station has sent the record
  // back.
  const struct Case {
    std::string request;
    std::string table;
    int32_t key;
    std::vector<std::pair<std::string, std::string>> texts;  // field -> text
    std::vector<std::pair<std::string, int64_t>> integers;   // field -> integer
    std::vector<std::string> dated;                         // date-time fields set to now
    bool requests_list;
    std::string after_echo;  // in the entry's block once the station sent the record back
  } cases[] = {
      {Json("PZayavka", "ivanov", "1234", Key(a)), "zayavki", a, {}, {{"sttech", 1}}, {}, true, "\"sttech\":\"1\","},
      {Json("PZayavka", "ivanov", "1234", Key(b)), "zayavki", b, {}, {{"sttech", 3}}, {}, true, "\"sttech\":\"3\","},
      {Json("PZayavka", "ivanov", "1234", Key(b)), "zayavki", b, {}, {{"sttech", 3}}, {}, true, "\"sttech\":\"3\","},
      {Json("RZayavka", "ivanov", "1234", Key(a) + ",\"rezzay\":\"\""), "zayavki", a, {{"rez", ""}}, {{"sttech", 3}},
       {}, true, "\"sttech\":\"3\",\r\n\"rez\":\"\"\r\n"},
      {Json("RZayavka", "ivanov", "1234", Key(a) + ",\"rezzay\":\"" + long_result + "\""), "zayavki", a,
       {{"rez", std::string(255, 'x')}}, {{"sttech", 3}}, {}, true, "\"rez\":\"" + std::string(255, 'x') + "\""},
      {Json("PPoruch", "ivanov", "1234", Key(c)), "zadachp", c, {}, {}, {"dt_pol"}, false, "\"poluch\":\""},
      {Json("RPoruch", "ivanov", "1234", Key(c) + ",\"rezpor\":\"" + Ansi("Готово") + "\""), "zadachp", c,
       {{"rez", Ansi("Готово")}}, {}, {"dt_rez"}, false, "\"rez\":\"" + Ansi("Готово") + "\","},
  };
  // Each case must add exactly one image, the repeated edit of b included, so sending the same
  // change twice is expected to send it twice.
  size_t edits = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request.substr(0, 120));
    // Another technician's record first: answered ok, never sent (the link
    // sends in order, so the next image the station gets is the case's own).
    EXPECT_EQ(Post(Json("PZayavka", "ivanov", "1234", Key(petrov_request_))), "{\"rez\":\"ok\"}");
    // before is read ahead of the post so that any dated field must fall between it and the moment
    // of checking. DateTime counts days, so 1.0 / 86400 below is one second of slack.
    const DateTime before = NowLocal();
    EXPECT_EQ(Post(k.request), "{\"rez\":\"ok\"}");
    ASSERT_TRUE(WaitForEdits(++edits));
    const ChangeImage image = Edits().back();
    EXPECT_EQ(image.table_name, k.table);
    EXPECT_EQ(image.key, k.key);
    // Requiring the exact count of entries means no field beyond the listed ones may be sent.
    EXPECT_EQ(image.entries.size(), k.texts.size() + k.integers.size() + k.dated.size());
    for (const auto& [name, value] : image.entries) {
      for (const auto& [field, text] : k.texts) {
        if (field == name) {
          EXPECT_EQ(value.text, text) << name;
        }
      }
      for (const auto& [field, integer] : k.integers) {
        if (field == name) {
          EXPECT_EQ(value.integer, integer) << name;
        }
      }
      for (const std::string& field : k.dated) {
        if (field == name) {
          EXPECT_GE(value.number, before - 1.0 / 86400) << name;
          EXPECT_LE(value.number, NowLocal() + 1.0 / 86400) << name;
        }
      }
    }
    EXPECT_TRUE(Eventually([&] {
      const std::string block = BlockOf(k.requests_list ? Requests() : Assignments(), k.key);
      // Besides the echoed value, the entry must not show an empty "poluch", which rules out a
      // block read before the station's record came back.
      return block.find(k.after_echo) != std::string::npos && block.find("\"poluch\":\"\",") == std::string::npos;
    })) << BlockOf(k.requests_list ? Requests() : Assignments(), k.key);
  }
  // Bad input: keys missing or not numbers answer ok and send nothing; a
  // body of 10 MiB is refused before the endpoint.
  EXPECT_EQ(Post(Json("PZayavka", "ivanov", "1234")), "{\"rez\":\"ok\"}");
  // "1x" is not a number: the request is answered ok, yet the final count shows it sent nothing.
  EXPECT_EQ(Post(Json("RPoruch", "ivanov", "1234", ",\"n_abs\":\"1x\",\"rezpor\":\"y\"")), "{\"rez\":\"ok\"}");
  const testing::HttpReply large = HttpExchange(
      tech_port_, "POST", "/", Json("RZayavka", "ivanov", "1234", Key(a) + ",\"rezzay\":\"" + std::string(10 << 20, 'z') + "\""));
  // A 10 MiB body either breaks the exchange or gets an empty reply; either way no image may
  // follow from it.
  EXPECT_TRUE(!large.ok || large.body.empty());
  // The next image must be this one, which shows that none of the three bad requests above
  // produced an image.
  EXPECT_EQ(Post(Json("PZayavka", "ivanov", "1234", Key(ivanov_requests_[2]))), "{\"rez\":\"ok\"}");
  ASSERT_TRUE(WaitForEdits(++edits));
  EXPECT_EQ(Edits().back().key, ivanov_requests_[2]);
  EXPECT_EQ(server_.received_count(MessageKind::kEditRecord), edits);
}

TEST_F(TechEditProcessTest, LinkDownAndQueueFullGiveEmptyRepliesAndNoChange) {
  const int32_t a = ivanov_requests_[0];
  const int32_t b = ivanov_requests_[1];
  // Taken while the link is up; comparing against it later shows that the refused edits never
  // reached the station's copy of b.
  const std::string before = BlockOf(Requests(), b);
  // The station stops answering the login: the link is not logged in.
  server_.SetAnswerHello(false);
  // With hello unanswered, the queued disconnect leaves the link unable to log back in. A second
  // hello shows the link has lost its login and tried again.
  server_.QueueReply(MessageKind::kDisconnect, {});
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.received_count(MessageKind::kHello) >= 2; }, 20s));
  // While the link is not logged in, edit commands get an empty body instead of {"rez":"ok"}.
  EXPECT_EQ(Post(Json("PZayavka", "ivanov", "1234", Key(b))), "");
  EXPECT_EQ(Post(Json("RPoruch", "ivanov", "1234", Key(ivanov_assignments_[0]) + ",\"rezpor\":\"x\"")), "");
  // Lists still answer from the tables already held, and give the same text twice in a row.
  EXPECT_EQ(Requests(), Requests());
  EXPECT_EQ(BlockOf(Requests(), b), before);
  server_.SetAnswerHello(true);
  // Retried for up to 30 s because logging back in takes a while after hello is answered again.
  ASSERT_TRUE(Eventually([&] { return Post(Json("PZayavka", "ivanov", "1234", Key(a))) == "{\"rez\":\"ok\"}"; }, 30s));
  ASSERT_TRUE(WaitForEdits(1));

  // The station holds its next reply back: the link waits, its queue of
  // 1000 messages fills, and the edit after that is refused.
  const size_t received = server_.received().size();
  server_.QueueFault({FaultKind::kDelayReply, 8000ms});
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.received().size() > received; }, 5s));
  size_t taken = 0;
  std::string reply;
  while (taken < 1100 && (reply = Post(Json("PZayavka", "ivanov", "1234", Key(a)))) == "{\"rez\":\"ok\"}") ++taken;
  EXPECT_EQ(reply, "");
  EXPECT_LE(taken, 1000u);
  // While the queue is full, an edit of another record is refused as well.
  EXPECT_EQ(Post(Json("PZayavka", "ivanov", "1234", Key(b))), "");
  // Once the link drains its queue, every taken edit has arrived and the
  // refused one never does.
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.received_count(MessageKind::kEditRecord) >= 1 + taken; }, 60s));
  // An ok here means the queue has room again, and its image brings the total to 2 + taken.
  ASSERT_TRUE(Eventually([&] { return Post(Json("PZayavka", "ivanov", "1234", Key(ivanov_requests_[2]))) == "{\"rez\":\"ok\"}"; }));
  ASSERT_TRUE(WaitForEdits(2 + taken));
  // b was refused both while the link was down and while the queue was full, so no image of it may
  // exist.
  for (const ChangeImage& image : Edits()) EXPECT_NE(image.key, b);
  EXPECT_EQ(BlockOf(Requests(), b), before);
  EXPECT_NE(gatesvc_->Stdout().find("not sent: the link is not logged in"), std::string::npos);
  EXPECT_NE(gatesvc_->Stdout().find("not sent: the link's queue did not take the change"), std::string::npos);
}

TEST_F(TechEditProcessTest, EndOfMaintenanceAndInstructionReachTheLibrary) {
  // The double is expected to receive the MD5 of the CP1251 bytes of PUD, in upper-case hex.
  const std::string md5 = Md5UpperHex(Ansi("секрет"));
  // End of maintenance answers with an empty body even when it works, so its effect shows only in
  // the double's call log. The number 0010001 reaches the library as 10001.
  EXPECT_EQ(Post(Json("EndObsl", "ivanov", "1234",
                      ",\"number\":\"0010001\",\"zam\":\"" + Ansi("Замечаний нет") +
                          "\",\"zamy\":\"1\",\"instr\":\"yes\",\"instrtime\":\"12:30\"")),
            "");
  EXPECT_EQ(Post(Json("EndInstr", "ivanov", "1234", ",\"number\":\"10013\"")), "");
  // sidorova instructs 10003, which ivanov maintains: neither ends the other's part.
  EXPECT_EQ(Post(Json("EndObsl", "sidorova", "2468", ",\"number\":\"10003\",\"instr\":\"1\"")), "");
  EXPECT_EQ(Post(Json("EndInstr", "ivanov", "1234", ",\"number\":\"10003\"")), "");
  // Exactly two calls are logged; neither request about 10003 produced a call.
  EXPECT_EQ(ReadDoubleCalls(calls()),
            (std::vector<DoubleCall>{{"D_SetObslEx", "result-empty", "127.0.0.1", "8201", md5, "10001", "00:00:00",
                                      "ivanov", "0", "0", "ivanov", "Замечаний нет", "ivanov", "0", "12:30"},
                                     {"D_SetInstr", "result-empty", "127.0.0.1", "8201", md5, "10013", "00:00:00",
                                      "ivanov", "ivanov"}}));

  // Two at once from two connections: both are inside the library together.
  std::filesystem::remove(calls());
  SetMode("meet");
  // The other request runs on its own thread and connection. Every logged call must end with
  // "met", so the test fails if the calls go into the library one after the other.
  std::thread other([&] { Post(Json("EndObsl", "ivanov", "1234", ",\"number\":\"10002\"")); });
  Post(Json("EndObsl", "ivanov", "1234", ",\"number\":\"10003\""));
  other.join();
  const std::vector<DoubleCall> both = ReadDoubleCalls(calls());
  ASSERT_EQ(both.size(), 2u);
  for (const DoubleCall& call : both) EXPECT_EQ(call.back(), "met");

  // A call that did not happen is logged.
  const struct {
    std::string mode;
    std::optional<std::filesystem::path> target;  // nullopt: no library
    std::string line;
  } failures[] = {
      {"throw", MARVOSDK_DOUBLE_PATH, "EndObsl of object 10005 by ivanov did not reach the station: D_SetObslEx"},
      {"fail", MARVOSDK_DOUBLE_PATH, "answered 7: " + Ansi("станция недоступна")},
      {"ok", MARVOSDK_WITHOUT_FUNCTIONS_PATH, "does not export D_SetObslEx"},
      {"ok", std::nullopt, "cannot load " + library().string()},
  };
  for (const auto& f : failures) {
    SetMode(f.mode);
    // The link is removed and made again for each case, so a missing library in one case does not
    // carry into the next.
    std::filesystem::remove(library());
    if (f.target) std::filesystem::create_symlink(*f.target, library());
    EXPECT_EQ(Post(Json("EndObsl", "ivanov", "1234", ",\"number\":\"10005\"")), "");
    // data.log is in CP1251, so both sides are turned into UTF-8 before the search. The log is
    // polled because the line need not be written by the time the reply arrives.
    EXPECT_TRUE(Eventually([&] { return Cp1251ToUtf8(folder_.Read("data.log")).find(Cp1251ToUtf8(f.line)) != std::string::npos; }, 5s))
        << f.line;
  }
}

}  // namespace
}  // namespace gate
