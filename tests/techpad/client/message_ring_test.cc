/*
 * Tests for MessageRing: an empty ring, a full ring that drops new puts, first-in-first-out order
 * while the put and take indexes wrap, and the wake-up callback with the waiting take.
 */
#include "techpad/client/message_ring.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace gate {
namespace {

TEST(MessageRingTest, EmptyRingGivesNothing) {
  MessageRing ring;
  std::string m = "untouched";
  EXPECT_TRUE(ring.Empty());
  // A failed Take leaves the output string as it was.
  EXPECT_FALSE(ring.Take(&m));
  EXPECT_EQ(m, "untouched");
}

TEST(MessageRingTest, FullRingDropsPutsAndTakesInOrder) {
  MessageRing ring;
  for (size_t i = 0; i < MessageRing::kSlots; ++i) ASSERT_TRUE(ring.Put(std::to_string(i))) << i;
  EXPECT_EQ(ring.Count(), MessageRing::kSlots);
  EXPECT_FALSE(ring.Put("dropped"));
  std::string m;
  ASSERT_TRUE(ring.Take(&m));
  EXPECT_EQ(m, "0");
  // One slot free again: the put index has wrapped onto it.
  EXPECT_TRUE(ring.Put("1000"));
  EXPECT_FALSE(ring.Put("dropped"));
  // The last pass expects "1000", the message put after the first take, so this test assumes
  // kSlots is 1000.
  for (size_t i = 1; i <= MessageRing::kSlots; ++i) {
    ASSERT_TRUE(ring.Take(&m));
    EXPECT_EQ(m, std::to_string(i));
  }
  EXPECT_FALSE(ring.Take(&m));
  EXPECT_TRUE(ring.Empty());
}

TEST(MessageRingTest, IndexesWrapManyTimes) {
  MessageRing ring;
  std::string m;
  // 2500 passes of two puts and two takes push both indexes round the ring several times; i % 251
  // varies the first byte, including a zero byte.
  for (int i = 0; i < 2500; ++i) {
    ASSERT_TRUE(ring.Put(std::string(1, static_cast<char>(i % 251)) + "x"));
    ASSERT_TRUE(ring.Put(""));  // an empty message is a message too
    ASSERT_TRUE(ring.Take(&m));
    EXPECT_EQ(m, std::string(1, static_cast<char>(i % 251)) + "x");
    ASSERT_TRUE(ring.Take(&m));
    EXPECT_EQ(m, "");
  }
  EXPECT_TRUE(ring.Empty());
}

TEST(MessageRingTest, WakeUpAfterEachPutAndWaitingTake) {
  MessageRing ring;
  int wakes = 0;
  // The callback runs once for each Put, so the single put from the producer must count exactly
  // one wake.
  ring.SetOnPut([&wakes] { ++wakes; });
  std::thread producer([&ring] { ring.Put("late"); });
  std::string m;
  EXPECT_TRUE(ring.TakeWait(&m, std::chrono::seconds(10)));
  EXPECT_EQ(m, "late");
  producer.join();
  EXPECT_EQ(wakes, 1);
  // On an empty ring TakeWait gives false once its limit has passed.
  EXPECT_FALSE(ring.TakeWait(&m, std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace gate
