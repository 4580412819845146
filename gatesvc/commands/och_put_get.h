#pragma once

// `OchPutGet`: the request/answer mailbox between the JSON command server's
// connections and the service core thread `datab`.
//
// A connection posts a request (`PutRequest`) and gets a slot number and the
// request's sequence; the core takes pending requests oldest first
// (`TakeRequest`) and stores an answer for each (`PutAnswer`); the
// connection fetches it (`GetAnswer`) or, when it gives up waiting, frees the
// slot (`ReleaseSlot`). A slot cycles free -> posted -> taken -> answered ->
// free; `ReleaseSlot` frees it in any state.
//
// Answers are tied to their request: `PutAnswer` names the slot and the
// request's sequence, so an answer that comes after its requester gave up is
// dropped, also when a new request has reused the slot meanwhile.
//
// Nobody polls. The `request_posted` callback runs after every posted
// request (the core's wake-up); the `answered` callback given with a request
// runs once when its answer is stored. Both run on the calling thread after
// the mailbox lock has been released, and must be quick.
//
// Thread-safe: every operation runs whole under the mailbox lock; nothing
// else (no callback, no allocation beyond copying the bytes) is done under it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/mutex.h"

namespace gate {

// A request as the core takes it.
struct MailboxRequest {
  int64_t slot = -1;
  int64_t sequence = -1;
  std::string text;  // Windows-1251 bytes
  // The requester's address, for the login throttle of what the request
  // asks ("10.0.0.5"; empty when unknown).
  std::string peer;
};

// Where a posted request lives: the slot and its sequence.
struct MailboxTicket {
  int64_t slot = -1;
  int64_t sequence = -1;
  bool ok() const { return slot >= 0; }
};

class OchPutGet {
 public:
  using Callback = std::function<void()>;

  explicit OchPutGet(size_t capacity = 5000, Callback request_posted = {});
  OchPutGet(const OchPutGet&) = delete;
  OchPutGet& operator=(const OchPutGet&) = delete;

  size_t capacity() const { return capacity_; }

  // Posts `bytes` into the lowest free slot. A ticket with slot -1 when every
  // slot is taken. `answered` runs once when the answer has been stored.
  MailboxTicket PutRequest(ByteSpan bytes, Callback answered = {}, std::string_view peer = {})
      EXCLUDES(mu_);
  // The oldest posted request not yet taken; false when there is none.
  bool TakeRequest(MailboxRequest* request) EXCLUDES(mu_);
  // Stores the answer of the request (slot, sequence). False, and nothing
  // stored, when that request is no longer waiting (its requester has
  // released the slot, or the request was answered already).
  bool PutAnswer(ByteSpan bytes, int64_t slot, int64_t sequence) EXCLUDES(mu_);
  // The answer of the request, freeing its slot; false while there is none
  // (and at once for a ticket whose slot is negative or too large).
  bool GetAnswer(const MailboxTicket& ticket, Bytes* answer) EXCLUDES(mu_);
  // Frees the slot of the request whatever its state (the requester gives
  // up). A ticket whose request no longer holds the slot changes nothing.
  void ReleaseSlot(const MailboxTicket& ticket) EXCLUDES(mu_);

  // Slots holding a request or an answer.
  size_t OccupiedForTest() const EXCLUDES(mu_);
  // The same, kept as requests come and go (for the metrics; any thread).
  size_t occupied() const { return occupied_.load(std::memory_order_relaxed); }

 private:
  enum class SlotState : uint8_t { kFree, kPosted, kTaken, kAnswered };
  struct Slot {
    SlotState state = SlotState::kFree;
    int64_t sequence = -1;
    Bytes data;  // the request, then the answer
    std::string peer;
    Callback answered;
  };

  bool Holds(const MailboxTicket& ticket) const REQUIRES(mu_);
  void Free(Slot* slot) REQUIRES(mu_);

  const size_t capacity_;
  const Callback request_posted_;

  mutable Mutex mu_;
  std::vector<Slot> slots_ GUARDED_BY(mu_);
  int64_t put_counter_ GUARDED_BY(mu_) = 0;
  // Posted requests in the order they came; entries whose slot has been
  // released or reused meanwhile are skipped when taken.
  std::deque<MailboxTicket> posted_ GUARDED_BY(mu_);
  // No slot below this one is free (a hint for PutRequest's scan).
  size_t lowest_free_ GUARDED_BY(mu_) = 0;
  std::atomic<size_t> occupied_{0};
};

}  // namespace gate
