// The network thread against an endpoint in memory, with a clock moved by
// hand: every wait of the thread is on its clock, so the tests move it and
// wait until the thread is idle again instead of sleeping.

#include "techpad/client/net.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/flatjson.h"
#include "techpad/client/messages.h"
#include "tests/techpad/client/fakes.h"

namespace gate {
namespace {

using namespace std::chrono_literals;

// The objects poll reply of the fake endpoint: one object, number 10001, under maintenance.
const std::string kObjectsReply =
    R"({"command":"GetObjectsObsl","data":{{"name":"Shop","address":"Main 1","number":"10001","instr":"0","obsl":"1"}}})";

// Names the command of a posted body: the JSON "command" field first, then the XML root tags of
// the two commands that are posted as XML, and "?" for anything else.
std::string CommandOf(const std::string& body) {
  const std::string json = JsonValue(body, "command");
  if (!json.empty()) return json;
  for (const char* root : {"GetC3KartObsl", "GetEventsEObsl"}) {
    if (body.find(std::string("<") + root + ">") != std::string::npos) return root;
  }
  return "?";
}

std::string Command1(CommandCode code, int32_t value = 0, std::string text = {}) {
  Command c;
  c.code = code;
  c.value = value;
  c.text = std::move(text);
  return WriteCommand(c);
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto http = std::make_unique<FakeHttpClient>();
    // The raw pointer is taken before ownership moves into the thread object; it stays valid while
    // net_ lives.
    http_ = http.get();
    http_->SetResponder([this](const std::string& body, std::string* reply) { return Respond(body, reply); });
    // The thread waits on clock_, which the test moves by hand.
    net_ = std::make_unique<net>(std::move(http), &results_, &clock_);
    net_->SetSettings(NetSettings{"127.0.0.1", "12001", "ivanov", "1234"});
    net_->Start();
  }

  // The endpoint: `up` decides whether the exchange works at all, `replies`
  // what each command answers (the objects poll by default).
  bool Respond(const std::string& body, std::string* reply) {
    // The lock is needed because Respond runs on the network thread while the test changes the
    // endpoint.
    std::lock_guard<std::mutex> lock(mu_);
    if (!up_) return false;
    const std::string command = CommandOf(body);
    // A command with no reply set still counts as a working exchange with an empty reply.
    if (command == "GetObjectsObsl") {
      *reply = objects_reply_;
    } else if (auto it = replies_.find(command); it != replies_.end()) {
      *reply = it->second;
    }
    // A hook runs during the exchange of its command, so a test can move the clock while the
    // thread is busy.
    if (auto it = on_post_.find(command); it != on_post_.end()) it->second();
    return true;
  }
  void ServerUp(bool up) {
    std::lock_guard<std::mutex> lock(mu_);
    up_ = up;
  }
  void Reply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mu_);
    if (command == "GetObjectsObsl") {
      objects_reply_ = reply;
    } else {
      replies_[command] = reply;
    }
  }

  // Waits until the thread has looked at everything and sleeps.
  void Idle() { ASSERT_TRUE(net_->WaitForStateForTest(net::State::kWaiting)); }
  // Advancing alone is not seen until the thread is woken; waiting for idle makes the thread's
  // posts and results visible before the test checks them.
  void Tick(uint32_t ms) {
    clock_.Advance(ms);
    net_->Wake();
    Idle();
  }
  void SwitchOn() {
    net_->SetEnabled(true);
    Idle();
  }
  // Drains the ring, so each call returns only results that arrived since the last one.
  std::vector<std::string> Results() {
    std::vector<std::string> all;
    std::string m;
    while (results_.Take(&m)) all.push_back(m);
    return all;
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> names;
    for (const std::string& body : http_->posts()) names.push_back(CommandOf(body));
    return names;
  }
  // Switching on polls at once: the first good poll gives the object list and then the poll
  // result.
  void Connect() {
    SwitchOn();
    ASSERT_EQ(Results(), (std::vector<std::string>{ObjectListResult(ReadObjectsObslReply(kObjectsReply)),
                                                   PollResult(true)}));
  }

  std::mutex mu_;
  bool up_ = true;
  std::string objects_reply_ = kObjectsReply;
  std::map<std::string, std::string> replies_;
  std::map<std::string, std::function<void()>> on_post_;

  // The clock starts well away from zero, so the first poll does not sit near the wrap of the
  // count.
  FakeTickClock clock_{100000};
  MessageRing results_;
  FakeHttpClient* http_ = nullptr;
  std::unique_ptr<net> net_;
};

TEST_F(NetTest, SwitchedOffSendsNothing) {
  Idle();
  // Even a minute later a switched-off thread posts nothing.
  Tick(60000);
  EXPECT_TRUE(http_->posts().empty());
  EXPECT_FALSE(net_->enabled());
}

TEST_F(NetTest, PollGivesResultOneThenZeroEveryFiveSeconds) {
  Connect();
  EXPECT_EQ(http_->posts()[0], R"({"command":"GetObjectsObsl","user":"ivanov","password":"1234"})");
  EXPECT_EQ(http_->urls()[0], "http://127.0.0.1:12001");
  std::vector<TechObject> objects;
  // Exactly 5000 ms is not enough: the interval has to be exceeded, as the next single millisecond
  // shows.
  Tick(5000);  // not yet: the interval must be passed
  EXPECT_EQ(http_->posts().size(), 1u);
  Tick(1);
  const std::vector<std::string> results = Results();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(ReadObjectListResult(results[0], &objects));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].number, "10001");
  EXPECT_EQ(objects[0].obsl, 1);
  EXPECT_EQ(results[1], PollResult(true));
}

TEST_F(NetTest, ServerDownGives255EveryFiveSecondsAndCommandsWaitThenGoOnePerPass) {
  ServerUp(false);
  SwitchOn();
  // A failed exchange gives the 255 result, and the commands put while the server is down are not
  // posted.
  EXPECT_EQ(Results(), std::vector<std::string>{PollResult(false)});
  net_->PutCommand(Command1(CommandCode::kGetZayavki));
  net_->PutCommand(Command1(CommandCode::kGetPoruch));
  Idle();
  Tick(5001);
  EXPECT_EQ(Results(), std::vector<std::string>{PollResult(false)});
  EXPECT_EQ(Commands(), (std::vector<std::string>{"GetObjectsObsl", "GetObjectsObsl"}));

  // The server comes back. The first command takes long enough for the next
  // poll to fall due: it runs in the same pass, before the second command.
  ServerUp(true);
  Reply("GetPoruch", "{\"n_abs\":\"1\"}");
  // The hook moves the clock by 5001 ms while GetZayavki is in flight, so the next poll falls due
  // between the two commands.
  on_post_["GetZayavki"] = [this] { clock_.Advance(5001); };
  Tick(5001);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"GetObjectsObsl", "GetObjectsObsl", "GetObjectsObsl",
                                                  "GetZayavki", "GetObjectsObsl", "GetPoruch"}));
  const std::vector<std::string> results = Results();
  // GetZayavki answered empty: no result 5; GetPoruch: result 6 with the reply.
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[1], PollResult(true));
  EXPECT_EQ(results[3], PollResult(true));
  EXPECT_EQ(results[4], AssignmentListResult("{\"n_abs\":\"1\"}"));
}

TEST_F(NetTest, EmptyObjectsReplyLeavesTheStateAsItWas) {
  Connect();
  Reply("GetObjectsObsl", "");
  Tick(5001);
  // An empty objects reply gives no object list, only the poll result of the state held.
  EXPECT_EQ(Results(), std::vector<std::string>{PollResult(true)});
  ServerUp(false);
  Tick(5001);
  EXPECT_EQ(Results(), std::vector<std::string>{PollResult(false)});
  ServerUp(true);
  Tick(5001);
  // The server is back but still answers the objects poll empty, so the state stays the failed one
  // from the previous pass.
  EXPECT_EQ(Results(), std::vector<std::string>{PollResult(false)});
  // An empty port is a failed exchange that never reaches the network.
  net_->SetSettings(NetSettings{"127.0.0.1", "", "ivanov", "1234"});
  Idle();
  // The post count taken here must not grow: the empty port fails before the client is called.
  const size_t posts = http_->posts().size();
  Tick(5001);
  EXPECT_EQ(http_->posts().size(), posts);
  EXPECT_EQ(Results(), std::vector<std::string>{PollResult(false)});
}

TEST_F(NetTest, ConfirmedRequestAsksForTheListTwoSecondsLater) {
  Connect();
  Reply("PZayavka", "{\"rez\":\"ok\"}");
  net_->PutCommand(Command1(CommandCode::kPZayavka, 17));
  // After a confirmed request the thread sleeps in its own state rather than waiting idle.
  ASSERT_TRUE(net_->WaitForStateForTest(net::State::kSleeping));
  // The command's value goes out as the text of "n_abs".
  EXPECT_EQ(http_->posts().back(), R"({"command":"PZayavka","user":"ivanov","password":"1234","n_abs":"17"})");
  // 1999 ms into the two-second sleep nothing new has been posted; one more millisecond brings the
  // list request.
  clock_.Advance(1999);
  net_->Wake();
  ASSERT_TRUE(net_->WaitForStateForTest(net::State::kSleeping));
  EXPECT_EQ(Commands().back(), "PZayavka");
  clock_.Advance(1);
  net_->Wake();
  Idle();
  EXPECT_EQ(Commands().back(), "GetZayavki");

  // The same for an assignment's result, which asks for the assignments.
  Reply("RPoruch", "{\"rez\":\"ok\"}");
  // The result text travels with the value 3, and the follow-up after two seconds is the
  // assignment list.
  net_->PutCommand(Command1(CommandCode::kRPoruch, 3, "done"));
  ASSERT_TRUE(net_->WaitForStateForTest(net::State::kSleeping));
  Tick(2000);
  EXPECT_EQ(Commands().back(), "GetPoruch");
}

TEST_F(NetTest, EndOfMaintenancePollsObjectsOneSecondLater) {
  Connect();
  Command end;
  end.code = CommandCode::kEndObsl;
  end.value = 10001;
  end.remarks_flag = 1;
  end.hour = 9;
  end.minute = 5;
  end.second = 7;
  end.text = "zone 3";
  // The service answers an empty body: no follow-up.
  net_->PutCommand(WriteCommand(end));
  Idle();
  // The flags, text and time bytes become the zamy, zam and instr fields, with the time written as
  // 9:05:07.
  EXPECT_EQ(http_->posts().back(),
            R"({"command":"EndObsl","user":"ivanov","password":"1234","number":"10001","zamy":"1","zam":"zone 3","instr":"0","instrtime":"9:05:07"})");
  // Only the first poll and EndObsl were posted, so an empty reply schedules nothing.
  EXPECT_EQ(Commands().size(), 2u);

  Reply("EndInstr", "done");
  net_->PutCommand(Command1(CommandCode::kEndInstr, 10001));
  ASSERT_TRUE(net_->WaitForStateForTest(net::State::kSleeping));
  // Drained so that back() below is the result of the follow-up poll.
  Results();
  // A reply to EndInstr puts the thread to sleep for one second, then the objects are polled.
  Tick(1000);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"GetObjectsObsl", "EndObsl", "EndInstr", "GetObjectsObsl"}));
  EXPECT_EQ(Results().back(), PollResult(true));
}

TEST_F(NetTest, XmlRepliesBecomeResultsOrNothing) {
  Connect();
  std::string events = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<ZTRMarvo>\r\n<Main>\r\n"
                       "  <TimeO>1:00:00</TimeO>\r\n  <Kestor>0</Kestor>\r\n</Main>\r\n<EventsEObsl>\r\n"
                       " <Event>\r\n  <Time>10:00:00</Time>\r\n  <Desc>" + std::string(300, 'd') +
                       "</Desc>\r\n  <Sm>9</Sm>\r\n </Event>\r\n</EventsEObsl>\r\n</ZTRMarvo>\r\n";
  // A reply with another root element gives no result, and neither does the malformed one below.
  Reply("GetEventsEObsl", "<?xml version=\"1.0\"?><Other><Main/></Other>");
  net_->PutCommand(Command1(CommandCode::kGetEventsEObsl, 0, "10001"));
  Idle();
  Reply("GetEventsEObsl", "<ZTRMarvo><Main>");  // not well-formed
  net_->PutCommand(Command1(CommandCode::kGetEventsEObsl, 0, "10001"));
  Idle();
  EXPECT_TRUE(Results().empty());

  Reply("GetEventsEObsl", events);
  net_->PutCommand(Command1(CommandCode::kGetEventsEObsl, 125, "10001"));
  Idle();
  // The command's value is sent as the Count element of the XML request.
  EXPECT_NE(http_->posts().back().find(" <Count>125</Count>\r\n"), std::string::npos);
  const std::vector<std::string> results = Results();
  ASSERT_EQ(results.size(), 1u);
  std::string number;
  TechEventsReply reply;
  ASSERT_TRUE(ReadEventsResult(results[0], &number, &reply));
  EXPECT_EQ(number, "10001");
  EXPECT_EQ(reply.time_o, "1:00:00");
  ASSERT_EQ(reply.events.size(), 1u);
  // The 300-byte description is cut to 255 bytes on its way into the result.
  EXPECT_EQ(reply.events[0].desc, std::string(255, 'd'));
  EXPECT_EQ(reply.events[0].sm, "9");

  Reply("GetC3KartObsl", "<ZTRMarvo><C3KartObsl><KParam><Zone>1</Zone></KParam></C3KartObsl></ZTRMarvo>");
  net_->PutCommand(Command1(CommandCode::kGetC3KartObsl, 0, "77"));
  Idle();
  std::vector<TechCardRow> rows;
  ASSERT_TRUE(ReadCardResult(Results().at(0), &number, &rows));
  EXPECT_EQ(number, "77");  // the command's number, not the reply's
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].zone, "1");
}

TEST_F(NetTest, RequestListFromGetZayavki) {
  Connect();
  // A JSON reply with CRLF line ends and a trailing comma still yields one request, with its
  // numbers read from their texts.
  Reply("GetZayavki", "{\r\n\"n_abs\":\"11\",\r\n\"number\":\"5\",\r\n\"object\":\"Shop\",\r\n\"sttech\":\"2\",\r\n}\r\n");
  net_->PutCommand(Command1(CommandCode::kGetZayavki));
  Idle();
  std::vector<TechZayavka> list;
  ASSERT_TRUE(ReadRequestListResult(Results().at(0), &list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].n_abs, 11);
  EXPECT_EQ(list[0].sttech, 2);
}

TEST_F(NetTest, TickWrapResetsTheLastPoll) {
  // The first poll happens at 0xFFFFF000, close to the maximum of the 32-bit count.
  clock_.Set(0xFFFFF000u);
  Connect();
  // Past the maximum: below the last poll, so the last poll counts as 0 and
  // the next one is due once the count passes 5000.
  clock_.Set(0x100);
  net_->Wake();
  Idle();
  EXPECT_EQ(http_->posts().size(), 1u);
  Tick(4901);
  EXPECT_EQ(http_->posts().size(), 2u);
  EXPECT_EQ(Results().back(), PollResult(true));
}

// The thread is woken out of its sleep on destruction: deleting it must not wait out the sleep.
TEST_F(NetTest, DestructionWhileSleepingEndsAtOnce) {
  Connect();
  Reply("PPoruch", "ok");
  net_->PutCommand(Command1(CommandCode::kPPoruch, 1));
  ASSERT_TRUE(net_->WaitForStateForTest(net::State::kSleeping));
  const auto t0 = std::chrono::steady_clock::now();
  net_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
}  // namespace gate
