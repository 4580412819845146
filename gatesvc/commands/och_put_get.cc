/*
 * Keeps requests and answers in a fixed vector of slots guarded by one mutex, with a queue of
 * tickets that records the order of posting. A ticket pairs a slot index with a sequence from a
 * counter that only rises, so Holds rejects a ticket once its slot has been freed or reused.
 * PutRequest fills a slot and queues its ticket, and TakeRequest pops tickets until one still
 * names a posted slot. PutAnswer stores the answer over the request bytes, and GetAnswer or
 * ReleaseSlot frees the slot.
 */
#include "gatesvc/commands/och_put_get.h"

#include <utility>

namespace gate {

OchPutGet::OchPutGet(size_t capacity, Callback request_posted)
    : capacity_(capacity), request_posted_(std::move(request_posted)), slots_(capacity) {}

bool OchPutGet::Holds(const MailboxTicket& ticket) const {
  if (ticket.slot < 0 || static_cast<uint64_t>(ticket.slot) >= slots_.size()) return false;
  const Slot& s = slots_[static_cast<size_t>(ticket.slot)];
  return s.state != SlotState::kFree && s.sequence == ticket.sequence;
}

void OchPutGet::Free(Slot* slot) {
  slot->state = SlotState::kFree;
  slot->sequence = -1;
  // Swapping with an empty vector releases the buffer's memory, not only its contents.
  Bytes().swap(slot->data);
  slot->answered = nullptr;
  occupied_.fetch_sub(1, std::memory_order_relaxed);
  const size_t index = static_cast<size_t>(slot - slots_.data());
  // Keeps the hint true: a freed slot below it becomes the new start of PutRequest's scan.
  if (index < lowest_free_) lowest_free_ = index;
}

MailboxTicket OchPutGet::PutRequest(ByteSpan bytes, Callback answered, std::string_view peer) {
  MailboxTicket ticket;
  {
    MutexLock lock(&mu_);
    size_t i = lowest_free_;
    while (i < slots_.size() && slots_[i].state != SlotState::kFree) ++i;
    // When every slot is taken, the hint moves to the end, so later scans start there until a slot
    // is freed.
    if (i == slots_.size()) {
      lowest_free_ = i;
      return ticket;
    }
    // Every slot below i is in use and i is now taken, so i + 1 is the lowest slot that may be
    // free.
    lowest_free_ = i + 1;
    Slot& s = slots_[i];
    s.state = SlotState::kPosted;
    // The counter is incremented first, so the first sequence is 1 and no sequence repeats.
    s.sequence = ++put_counter_;
    s.data.assign(bytes.begin(), bytes.end());
    s.peer = std::string(peer);
    s.answered = std::move(answered);
    ticket = {static_cast<int64_t>(i), s.sequence};
    occupied_.fetch_add(1, std::memory_order_relaxed);
    // Without a core that takes them, released requests leave stale entries
    // behind; at most `capacity` entries can be live, so dropping the stale
    // ones whenever twice that many have gathered keeps the queue bounded.
    if (posted_.size() >= 2 * slots_.size()) {
      std::erase_if(posted_, [this](const MailboxTicket& t) REQUIRES(mu_) {
        return !Holds(t) || slots_[static_cast<size_t>(t.slot)].state != SlotState::kPosted;
      });
    }
    posted_.push_back(ticket);
  }
  if (request_posted_) request_posted_();
  return ticket;
}

bool OchPutGet::TakeRequest(MailboxRequest* request) {
  MutexLock lock(&mu_);
  while (!posted_.empty()) {
    const MailboxTicket ticket = posted_.front();
    posted_.pop_front();
    if (!Holds(ticket)) continue;  // released (and maybe reused) meanwhile
    Slot& s = slots_[static_cast<size_t>(ticket.slot)];
    if (s.state != SlotState::kPosted) continue;
    s.state = SlotState::kTaken;
    request->slot = ticket.slot;
    request->sequence = ticket.sequence;
    request->text.assign(s.data.begin(), s.data.end());
    // The peer text is moved out and the request bytes are released, since the slot now waits only
    // for its answer.
    request->peer = std::move(s.peer);
    s.peer.clear();
    Bytes().swap(s.data);
    return true;
  }
  return false;
}

bool OchPutGet::PutAnswer(ByteSpan bytes, int64_t slot, int64_t sequence) {
  Callback answered;
  {
    MutexLock lock(&mu_);
    const MailboxTicket ticket{slot, sequence};
    if (!Holds(ticket)) return false;
    Slot& s = slots_[static_cast<size_t>(slot)];
    // An answer may come while the request is still posted, before TakeRequest; a slot that is
    // already answered refuses a second answer.
    if (s.state != SlotState::kTaken && s.state != SlotState::kPosted) return false;
    s.data.assign(bytes.begin(), bytes.end());
    s.state = SlotState::kAnswered;
    answered = std::move(s.answered);
    s.answered = nullptr;
  }
  if (answered) answered();
  return true;
}

bool OchPutGet::GetAnswer(const MailboxTicket& ticket, Bytes* answer) {
  if (ticket.slot < 0) return false;
  MutexLock lock(&mu_);
  if (!Holds(ticket)) return false;
  Slot& s = slots_[static_cast<size_t>(ticket.slot)];
  if (s.state != SlotState::kAnswered) return false;
  *answer = std::move(s.data);
  Free(&s);
  return true;
}

void OchPutGet::ReleaseSlot(const MailboxTicket& ticket) {
  Callback dropped;
  {
    MutexLock lock(&mu_);
    if (!Holds(ticket)) return;
    Slot& s = slots_[static_cast<size_t>(ticket.slot)];
    // The callback may hold the requester alive; it is destroyed outside
    // the lock.
    dropped = std::move(s.answered);
    Free(&s);
  }
}

size_t OchPutGet::OccupiedForTest() const {
  MutexLock lock(&mu_);
  size_t n = 0;
  // Counts the slot states directly, as a check on the relaxed counter occupied_.
  for (const Slot& s : slots_) n += s.state != SlotState::kFree ? 1 : 0;
  return n;
}

}  // namespace gate
