#pragma once

// The link's outgoing queue: a ring of 1000 complete messages (header and
// body, uncompressed) and the 64-bit sequence counter, under one lock.
// Every queued message takes the next sequence number, starting at 0; a
// message that meets a full ring is dropped, and its number is used up all
// the same. The counter is never reset, so numbers keep rising across
// reconnects. All members are safe to call from any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/mutex.h"

namespace gate {

class OutgoingQueue {
 public:
  static constexpr size_t kCapacity = 1000;

  OutgoingQueue() = default;
  OutgoingQueue(const OutgoingQueue&) = delete;
  OutgoingQueue& operator=(const OutgoingQueue&) = delete;

  // Builds the message with the next sequence number and puts it into the
  // ring; false when the ring was full and the message was dropped.
  bool Push(uint32_t kind, ByteSpan body) EXCLUDES(mu_);

  // Takes the oldest message; false when the ring is empty.
  bool Pop(Bytes* message) EXCLUDES(mu_);

  size_t size() const EXCLUDES(mu_);
  // The number the next queued message will carry.
  uint64_t next_sequence() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::array<Bytes, kCapacity> slots_ GUARDED_BY(mu_);
  size_t read_ GUARDED_BY(mu_) = 0;
  size_t write_ GUARDED_BY(mu_) = 0;
  bool full_ GUARDED_BY(mu_) = false;
  uint64_t sequence_ GUARDED_BY(mu_) = 0;
};

}  // namespace gate
