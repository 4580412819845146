#pragma once

// A ring of byte arrays with a fixed number of slots (10 000 in the packet
// server), one for packets from the devices to the core and one for the
// core's answers. A put into a full ring is refused and the entry dropped;
// nothing grows. Entries come out in the order they went in.
//
// Thread-safe: each ring has its own lock, held only while one entry (or a
// batch, for TakeMany) is moved in or out.

#include <cstddef>
#include <vector>

#include "common/bytes.h"
#include "common/mutex.h"

namespace gate {

class PacketRing {
 public:
  explicit PacketRing(size_t capacity);
  PacketRing(const PacketRing&) = delete;
  PacketRing& operator=(const PacketRing&) = delete;

  // False when the ring is full; the entry is then dropped.
  bool Put(Bytes entry) EXCLUDES(mu_);
  // False when the ring is empty; otherwise the oldest entry.
  bool Take(Bytes* entry) EXCLUDES(mu_);
  // Appends up to `max` of the oldest entries to `*entries` under one hold of
  // the lock; returns how many.
  size_t TakeMany(std::vector<Bytes>* entries, size_t max) EXCLUDES(mu_);

  size_t capacity() const { return capacity_; }
  size_t size() const EXCLUDES(mu_);

 private:
  bool TakeLocked(Bytes* entry) REQUIRES(mu_);

  const size_t capacity_;
  mutable Mutex mu_;
  std::vector<Bytes> slots_ GUARDED_BY(mu_);
  size_t write_ GUARDED_BY(mu_) = 0;
  size_t read_ GUARDED_BY(mu_) = 0;
  bool full_ GUARDED_BY(mu_) = false;
};

}  // namespace gate
