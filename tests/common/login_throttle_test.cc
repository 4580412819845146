/*
 * Exercises LoginThrottle, which counts failed logins per peer and name and also per peer, refuses
 * further attempts for a while once a count is reached, and writes one report line each time a
 * refusal starts. The fixture drives it with a clock it controls and collects the reports. It also
 * keeps the endpoint's order of calls: Allowed first, then Note only for attempts that got
 * through. Peers are grouped so that one IPv6 /64 counts once, and the memory cap and
 * LoginPeerScope are checked at the end.
 */
#include "common/login_throttle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottleTest()
      : throttle_(LoginThrottleOptions{}, [this](const std::string& line) { reports_.push_back(line); },
                  [this] { return now_; }) {}

  // One login as the endpoint does it: asked first, checked only when
  // allowed, the outcome noted. True when the login got through.
  bool Login(std::string_view peer, std::string_view user, bool right_password) {
    if (!throttle_.Allowed(peer, user)) return false;
    throttle_.Note(peer, user, right_password);
    return right_password;
  }
  void Guess(std::string_view peer, std::string_view user, int times) {
    for (int i = 0; i < times; ++i) Login(peer, user, false);
  }

  LoginThrottle::Clock::time_point now_{seconds(1000)};
  std::vector<std::string> reports_;
  // throttle_ is declared after now_ and reports_, so the clock and the report sink its callbacks
  // use are built before it.
  LoginThrottle throttle_;
};

TEST_F(LoginThrottleTest, FiveFailuresOfOneNameRefuseEvenTheRightPasswordFromThatPeer) {
  // Four failures leave the name allowed; the fifth starts a 30-second refusal.
  Guess("10.0.0.9", "tech0001", 4);
  EXPECT_TRUE(throttle_.Allowed("10.0.0.9", "tech0001"));
  Guess("10.0.0.9", "tech0001", 1);
  EXPECT_FALSE(Login("10.0.0.9", "tech0001", true));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("\"tech0001\" from 10.0.0.9 refused for 30 s"), std::string::npos);
  // Guesses during the throttle are not checked and start nothing new.
  Guess("10.0.0.9", "tech0001", 20);
  EXPECT_EQ(reports_.size(), 1u);
  // Exactly 30 s later the right password is accepted again.
  now_ += seconds(30);
  EXPECT_TRUE(Login("10.0.0.9", "tech0001", true));
}

TEST_F(LoginThrottleTest, TheRightPasswordFromAnotherPeerIsNeverRefused) {
  // A hundred failures from two other peers block only those peers for this name.
  Guess("10.0.0.9", "tech0001", 50);
  Guess("10.0.0.10", "tech0001", 50);
  EXPECT_TRUE(Login("192.168.1.5", "tech0001", true));
  EXPECT_TRUE(Login("192.168.1.5", "tech0001", true));
}

TEST_F(LoginThrottleTest, ManyNamesFromOnePeerThrottleThePeer) {
  // Nineteen failures under different names leave the peer open. The twentieth refuses any name
  // from it, while a neighbouring address is still allowed.
  for (int i = 0; i < 19; ++i) Login("10.0.0.9", "user" + std::to_string(i), false);
  EXPECT_TRUE(throttle_.Allowed("10.0.0.9", "someone"));
  Login("10.0.0.9", "user19", false);
  EXPECT_FALSE(throttle_.Allowed("10.0.0.9", "someone"));
  EXPECT_TRUE(throttle_.Allowed("10.0.0.8", "someone"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("logins from 10.0.0.9 refused"), std::string::npos);
}

TEST_F(LoginThrottleTest, FailuresSpreadBeyondTheWindowStartNothing) {
  for (int i = 0; i < 10; ++i) {
    Login("10.0.0.9", "tech0001", false);
    now_ += seconds(15);  // four failures a minute at most
  }
  // None of the ten spaced failures started a throttle, so nothing was reported.
  EXPECT_TRUE(throttle_.Allowed("10.0.0.9", "tech0001"));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LoginThrottleTest, EachNewThrottleLastsTwiceAsLongUpToTheLongest) {
  // Lengths double from 30 s and stop at 3600 s: 30·2^7 = 3840 would pass the cap, so the eighth
  // round and later ones last 3600 s.
  const int expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (const int length : expected) {
    Guess("10.0.0.9", "tech0001", 5);
    ASSERT_FALSE(throttle_.Allowed("10.0.0.9", "tech0001"));
    // Refused one second before the length runs out, allowed exactly when it does.
    now_ += seconds(length - 1);
    EXPECT_FALSE(throttle_.Allowed("10.0.0.9", "tech0001")) << length;
    now_ += seconds(1);
    EXPECT_TRUE(throttle_.Allowed("10.0.0.9", "tech0001")) << length;
  }
  EXPECT_EQ(throttle_.throttles_started(), std::size(expected));
}

TEST_F(LoginThrottleTest, AQuietHourForgetsEarlierThrottles) {
  Guess("10.0.0.9", "tech0001", 5);
  now_ += seconds(30);
  Guess("10.0.0.9", "tech0001", 5);  // 60 s
  // After more than an hour with no throttle, the next one is back to 30 s instead of 120 s.
  now_ += seconds(3600 + 60);
  Guess("10.0.0.9", "tech0001", 5);
  now_ += seconds(30);
  EXPECT_TRUE(throttle_.Allowed("10.0.0.9", "tech0001"));
}

TEST_F(LoginThrottleTest, ACorrectLoginClearsTheNamesFailuresButNotThePeers) {
  Guess("10.0.0.9", "tech0001", 4);
  EXPECT_TRUE(Login("10.0.0.9", "tech0001", true));
  // The correct login cleared the name's four failures, so four more still leave it short of five.
  Guess("10.0.0.9", "tech0001", 4);
  EXPECT_TRUE(throttle_.Allowed("10.0.0.9", "tech0001"));
  // A guesser with an account of his own cannot reset the peer's count.
  for (int i = 0; i < 12; ++i) {
    Login("10.0.0.9", "victim" + std::to_string(i % 3), false);
    Login("10.0.0.9", "mine", true);
  }
  // Failures from this peer reach 20 here: 8 on tech0001 and 12 on the victims, who get only 4
  // each. The correct logins in between did not reset the peer's count, so even "mine" is refused.
  EXPECT_FALSE(throttle_.Allowed("10.0.0.9", "mine"));
}

TEST_F(LoginThrottleTest, AddressesOfOneIpv6Slash64CountAsOnePeer) {
  for (int i = 0; i < 5; ++i) {
    // Five addresses in 2001:db8:1:2::/64 fail for one name; another address in that /64 is
    // refused, while the next /64 is not.
    Login("2001:db8:1:2::" + std::to_string(i + 1), "tech0001", false);
  }
  EXPECT_FALSE(throttle_.Allowed("2001:db8:1:2:ffff::7", "tech0001"));
  EXPECT_TRUE(throttle_.Allowed("2001:db8:1:3::1", "tech0001"));
}

TEST(LoginThrottleMemoryTest, KeysStayBoundedAndThrottledKeysSurvive) {
  LoginThrottle::Clock::time_point now{seconds(1000)};
  LoginThrottleOptions options;
  options.max_tracked = 100;
  LoginThrottle throttle(options, {}, [&] { return now; });
  // Five failures throttle this key before 5000 distinct peers each add one failure, against a cap
  // of 100 tracked keys.
  for (int i = 0; i < 5; ++i) throttle.Note("10.0.0.1", "tech0001", false);
  for (int i = 0; i < 5000; ++i) throttle.Note("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "x", false);
  // The table is trimmed to the cap, yet the throttled key is kept and still refuses.
  EXPECT_LE(throttle.tracked(), 100u);
  EXPECT_FALSE(throttle.Allowed("10.0.0.1", "tech0001"));
}

TEST(LoginThrottleReportTest, ControlCharactersInANameDoNotReachTheLog) {
  std::vector<std::string> reports;
  LoginThrottle throttle({}, [&](const std::string& line) { reports.push_back(line); });
  // The fifth failure starts a throttle whose report names the user; the CR and LF must not
  // appear, so the name cannot add a line of its own to the log.
  for (int i = 0; i < 5; ++i) throttle.Note("10.0.0.1", "a\r\nforged line", false);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].find_first_of("\r\n"), std::string::npos);
}

TEST(LoginPeerScopeTest, ScopesNestAndEndWithTheirBlock) {
  // Current answers the peer of the innermost live scope, and the empty string when none is open.
  EXPECT_EQ(LoginPeerScope::Current(), "");
  {
    LoginPeerScope outer("10.0.0.1");
    {
      LoginPeerScope inner("10.0.0.2");
      EXPECT_EQ(LoginPeerScope::Current(), "10.0.0.2");
    }
    EXPECT_EQ(LoginPeerScope::Current(), "10.0.0.1");
  }
  EXPECT_EQ(LoginPeerScope::Current(), "");
}

}  // namespace
}  // namespace gate
