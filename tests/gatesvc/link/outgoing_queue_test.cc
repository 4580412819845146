// The outgoing ring: order, sequence numbers, and the 1001st message.

#include "gatesvc/link/outgoing_queue.h"

#include <gtest/gtest.h>

#include "gatesvc/link/message.h"

namespace gate {
namespace {

// Decodes a queued message and returns its header sequence number, failing the test if decoding
// fails.
uint64_t SequenceOf(const Bytes& message) {
  MessageView view;
  EXPECT_TRUE(DecodeMessage(message, &view).ok());
  return view.header.sequence;
}

// Sequence numbers are handed out at push time and messages come out oldest first.
TEST(OutgoingQueueTest, FifoWithRisingSequenceNumbers) {
  OutgoingQueue q;
  EXPECT_EQ(q.next_sequence(), 0u);
  ASSERT_TRUE(q.Push(1, Bytes{1}));
  ASSERT_TRUE(q.Push(2, Bytes{2, 2}));
  Bytes m;
  ASSERT_TRUE(q.Pop(&m));
  EXPECT_EQ(SequenceOf(m), 0u);
  // A popped message is the header followed by the pushed body, here one byte.
  EXPECT_EQ(m.size(), kMessageHeaderSize + 1);
  // A push made between pops still takes number 2, after the two earlier pushes.
  ASSERT_TRUE(q.Push(3, {}));
  ASSERT_TRUE(q.Pop(&m));
  EXPECT_EQ(SequenceOf(m), 1u);
  ASSERT_TRUE(q.Pop(&m));
  EXPECT_EQ(SequenceOf(m), 2u);
  // Pop on an empty queue returns false.
  EXPECT_FALSE(q.Pop(&m));
  EXPECT_EQ(q.size(), 0u);
}

TEST(OutgoingQueueTest, ThousandAndFirstMessageIsDropped) {
  OutgoingQueue q;
  for (size_t i = 0; i < OutgoingQueue::kCapacity; ++i) ASSERT_TRUE(q.Push(7, Bytes{1}));
  EXPECT_EQ(q.size(), 1000u);
  // A push into a full queue fails, and the queue keeps its 1000 messages.
  EXPECT_FALSE(q.Push(7, Bytes{2}));
  // The dropped message used up its number.
  EXPECT_EQ(q.next_sequence(), 1001u);
  Bytes m;
  for (uint64_t i = 0; i < OutgoingQueue::kCapacity; ++i) {
    ASSERT_TRUE(q.Pop(&m));
    // The 1000 kept messages come out numbered 0 to 999.
    EXPECT_EQ(SequenceOf(m), i);
  }
  EXPECT_FALSE(q.Pop(&m));
  // The ring wraps around cleanly.
  ASSERT_TRUE(q.Push(7, {}));
  ASSERT_TRUE(q.Pop(&m));
  // Number 1000 went to the dropped message, so the next message is 1001 and the sequence has a
  // gap.
  EXPECT_EQ(SequenceOf(m), 1001u);
}

}  // namespace
}  // namespace gate
