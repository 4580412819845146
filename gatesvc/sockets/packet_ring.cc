#include "gatesvc/sockets/packet_ring.h"

#include <algorithm>
#include <utility>

namespace gate {

// A ring needs at least one slot to tell full from empty.
PacketRing::PacketRing(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), slots_(capacity_) {}

bool PacketRing::Put(Bytes entry) {
  MutexLock lock(&mu_);
  if (full_) return false;
  slots_[write_] = std::move(entry);
  write_ = (write_ + 1) % capacity_;
  full_ = write_ == read_;
  return true;
}

bool PacketRing::TakeLocked(Bytes* entry) {
  if (read_ == write_ && !full_) return false;
  // Moving out empties the slot, so a taken entry holds no memory in the ring.
  *entry = std::move(slots_[read_]);
  slots_[read_] = Bytes();
  read_ = (read_ + 1) % capacity_;
  full_ = false;
  return true;
}

bool PacketRing::Take(Bytes* entry) {
  MutexLock lock(&mu_);
  return TakeLocked(entry);
}

size_t PacketRing::TakeMany(std::vector<Bytes>* entries, size_t max) {
  MutexLock lock(&mu_);
  size_t taken = 0;
  Bytes entry;
  while (taken < max && TakeLocked(&entry)) {
    entries->push_back(std::move(entry));
    ++taken;
  }
  return taken;
}

size_t PacketRing::size() const {
  MutexLock lock(&mu_);
  if (full_) return capacity_;
  return (write_ + capacity_ - read_) % capacity_;
}

}  // namespace gate
