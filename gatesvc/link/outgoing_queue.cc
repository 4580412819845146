/*
 * A locked ring of encoded messages: Push encodes and stores at write_, and Pop hands out from
 * read_.
 */
#include "gatesvc/link/outgoing_queue.h"

#include "gatesvc/link/message.h"

namespace gate {

bool OutgoingQueue::Push(uint32_t kind, ByteSpan body) {
  MutexLock lock(&mu_);
  // The number is taken before the full check, so a dropped message still uses one.
  const uint64_t sequence = sequence_++;
  if (full_) return false;
  slots_[write_] = EncodeMessage(kind, sequence, body);
  write_ = (write_ + 1) % kCapacity;
  // Equal indices right after a write mean full, and full_ tells that apart from empty.
  full_ = write_ == read_;
  return true;
}

bool OutgoingQueue::Pop(Bytes* message) {
  MutexLock lock(&mu_);
  if (!full_ && read_ == write_) return false;
  message->swap(slots_[read_]);
  // The caller's old bytes, swapped into the slot, are freed here rather than kept.
  Bytes().swap(slots_[read_]);
  read_ = (read_ + 1) % kCapacity;
  full_ = false;
  return true;
}

size_t OutgoingQueue::size() const {
  MutexLock lock(&mu_);
  if (full_) return kCapacity;
  return (write_ + kCapacity - read_) % kCapacity;
}

uint64_t OutgoingQueue::next_sequence() const {
  MutexLock lock(&mu_);
  return sequence_;
}

}  // namespace gate
