/*
 * Exercises a bounded first-in-first-out queue of byte strings. Put refuses entries once the count
 * given to the constructor is held. Take and TakeMany hand entries back in the order they were
 * put, and size counts what is held. The tests fill the ring to its limit, check that refused
 * entries are dropped rather than kept back, and cycle a ring of three so its positions wrap.
 */
#include "gatesvc/sockets/packet_ring.h"

#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

// Two little-endian bytes of n, so every n below 65536 gives a distinct entry; Entry(10002) is
// {0x12, 0x27}.
Bytes Entry(int n) { return Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}; }

TEST(PacketRingTest, EmptyRingGivesNothing) {
  PacketRing ring(10000);
  Bytes entry{1, 2, 3};
  EXPECT_FALSE(ring.Take(&entry));
  EXPECT_EQ(ring.size(), 0u);
}

TEST(PacketRingTest, TenThousandUnansweredPutsThenRefusalUntilOneIsTaken) {
  PacketRing ring(10000);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(ring.Put(Entry(i))) << i;
  EXPECT_EQ(ring.size(), 10000u);
  EXPECT_FALSE(ring.Put(Entry(10000)));
  EXPECT_FALSE(ring.Put(Entry(10001)));

  Bytes entry;
  ASSERT_TRUE(ring.Take(&entry));
  EXPECT_EQ(entry, Entry(0));
  EXPECT_TRUE(ring.Put(Entry(10002)));
  EXPECT_FALSE(ring.Put(Entry(10003)));

  // The refused entries are gone; the rest comes out in order.
  for (int i = 1; i < 10000; ++i) {
    ASSERT_TRUE(ring.Take(&entry));
    ASSERT_EQ(entry, Entry(i));
  }
  ASSERT_TRUE(ring.Take(&entry));
  EXPECT_EQ(entry, Entry(10002));
  EXPECT_FALSE(ring.Take(&entry));
}

TEST(PacketRingTest, OrderHoldsAcrossTheWrap) {
  PacketRing ring(3);
  int put = 0;
  int taken = 0;
  Bytes entry;
  // Round 0 puts 3 entries and each later round puts 2, while every round takes 2, so after ten
  // rounds 21 were put and 20 taken and only Entry(20) is left.
  for (int round = 0; round < 10; ++round) {
    while (ring.Put(Entry(put))) ++put;
    EXPECT_EQ(ring.size(), 3u);
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(ring.Take(&entry));
      EXPECT_EQ(entry, Entry(taken++));
    }
  }
  std::vector<Bytes> rest;
  EXPECT_EQ(ring.TakeMany(&rest, 100), 1u);
  EXPECT_EQ(rest, std::vector<Bytes>{Entry(taken)});
  EXPECT_EQ(ring.size(), 0u);
}

TEST(PacketRingTest, TakeManyStopsAtItsLimit) {
  PacketRing ring(10);
  for (int i = 0; i < 7; ++i) ring.Put(Entry(i));
  std::vector<Bytes> taken;
  EXPECT_EQ(ring.TakeMany(&taken, 5), 5u);
  EXPECT_EQ(ring.TakeMany(&taken, 5), 2u);
  ASSERT_EQ(taken.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(taken[i], Entry(i));
}

}  // namespace
}  // namespace gate
