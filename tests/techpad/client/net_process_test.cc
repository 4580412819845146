// The network thread with the libcurl client against the real `gatesvc`
// replicating the demo station from `stationsim`, on the real clock (the
// polls come every 5 s, so these tests take some seconds).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "techpad/client/curl_http_client.h"
#include "techpad/client/messages.h"
#include "techpad/client/net.h"
#include "tests/techpad/client/demo_service.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/test_support.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;


std::string Code(CommandCode code, int32_t value = 0, std::string text = {}) {
  Command c;
  c.code = code;
  c.value = value;
  c.text = std::move(text);
  return WriteCommand(c);
}

class NetProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    tech_port_ = service_.tech_port();
    net_ = std::make_unique<net>(std::make_unique<CurlHttpClient>(), &results_);
  }

  std::string Next(std::chrono::milliseconds limit = 15s) {
    std::string m;
    EXPECT_TRUE(results_.TakeWait(&m, limit));
    return m;
  }

  testing::DemoService service_;
  std::string tech_port_;
  MessageRing results_;
  std::unique_ptr<net> net_;
};

TEST_F(NetProcessTest, PollsCommandsAndAServerThatIsDown) {
  // First the service cannot be reached: result 255, and commands wait.
  const std::string closed_port = std::to_string(FreePort());
  net_->SetSettings(NetSettings{"127.0.0.1", closed_port, "ivanov", "1234"});
  net_->Start();
  net_->SetEnabled(true);
  EXPECT_EQ(Next(), PollResult(false));
  net_->PutCommand(Code(CommandCode::kGetEventsEObsl, 0, "10001"));
  net_->PutCommand(Code(CommandCode::kGetC3KartObsl, 0, "10001"));
  EXPECT_EQ(net_->PendingCommandsForTest(), 2u);

  // The right port: the next poll connects (result 1, then 0) and the
  // commands go one after the other.
  net_->SetSettings(NetSettings{"127.0.0.1", tech_port_, "ivanov", "1234"});
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<TechObject> objects;
  ASSERT_TRUE(ReadObjectListResult(Next(), &objects));
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 3s);  // the 5 s rhythm, not at once
  bool found = false;
  for (const TechObject& o : objects) found = found || (o.number == "10001" && o.obsl == 1);
  EXPECT_TRUE(found);
  EXPECT_EQ(Next(), PollResult(true));

  std::string number;
  TechEventsReply events;
  ASSERT_TRUE(ReadEventsResult(Next(), &number, &events));
  EXPECT_EQ(number, "10001");
  EXPECT_FALSE(events.time_o.empty());
  std::vector<TechCardRow> rows;
  ASSERT_TRUE(ReadCardResult(Next(), &number, &rows));
  EXPECT_FALSE(rows.empty());
  EXPECT_EQ(net_->PendingCommandsForTest(), 0u);

  // A number not under maintenance: the reply holds no object.
  net_->PutCommand(Code(CommandCode::kGetC3KartObsl, 0, "99999"));
  ASSERT_TRUE(ReadCardResult(Next(), &number, &rows));
  EXPECT_EQ(number, "99999");
  EXPECT_TRUE(rows.empty());

  // A refused login answers empty: no object list, the state stays.
  net_->SetSettings(NetSettings{"127.0.0.1", tech_port_, "ivanov", "wrong"});
  EXPECT_EQ(Next(), PollResult(true));
}

}  // namespace
}  // namespace gate
