/*
 * Exercises OchPutGet, a fixed-capacity mailbox. A requester's PutRequest takes the lowest free
 * slot and returns a ticket of slot and sequence. A core side takes each request once with
 * TakeRequest and answers it with PutAnswer. The requester then collects the answer with
 * GetAnswer, or gives up with ReleaseSlot. The sequence ties an answer to one use of a slot, so
 * the tests check that stale or foreign tickets and answers are refused once a slot is reused. The
 * optional callbacks count posts and answers, and the last tests drive the same cycle through
 * CommandWork, including from concurrent threads.
 */
#include "gatesvc/commands/och_put_get.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gatesvc/commands/command_work.h"

namespace gate {
namespace {

// Shortens the calls below: each string literal becomes the ByteSpan that PutRequest and PutAnswer
// take.
ByteSpan B(std::string_view s) { return AsByteSpan(s); }

// Slots are handed out lowest free first, not round robin: with 0, 1 and 2 taken and 1 released,
// the next request gets 1 and the one after gets 3.
TEST(OchPutGetTest, RequestsFillTheLowestFreeSlot) {
  OchPutGet box(5);
  EXPECT_EQ(box.PutRequest(B("a")).slot, 0);
  const MailboxTicket b = box.PutRequest(B("b"));
  EXPECT_EQ(b.slot, 1);
  EXPECT_EQ(box.PutRequest(B("c")).slot, 2);
  box.ReleaseSlot(b);
  EXPECT_EQ(box.PutRequest(B("d")).slot, 1);
  EXPECT_EQ(box.PutRequest(B("e")).slot, 3);
}

// With capacity 3 and all three slots held, a fourth request is refused, and freeing slot 1 makes
// exactly that slot the next one handed out.
TEST(OchPutGetTest, FullMailboxRefusesAndFreeingOneSlotAcceptsAgain) {
  OchPutGet box(3);
  MailboxTicket t[3];
  for (auto& ticket : t) ticket = box.PutRequest(B("x"));
  // A refused ticket reports !ok(), and GetAnswer on it must return false.
  const MailboxTicket refused = box.PutRequest(B("y"));
  EXPECT_FALSE(refused.ok());
  Bytes answer;
  EXPECT_FALSE(box.GetAnswer(refused, &answer));
  box.ReleaseSlot(t[1]);
  EXPECT_EQ(box.PutRequest(B("z")).slot, 1);
}

TEST(OchPutGetTest, RequestAnswerCycle) {
  int posted = 0;
  // The constructor's callback runs once for each accepted PutRequest; the callback passed to
  // PutRequest runs when that request is answered.
  OchPutGet box(4, [&] { ++posted; });
  int answered = 0;
  const MailboxTicket ticket = box.PutRequest(B("question"), [&] { ++answered; });
  EXPECT_EQ(posted, 1);
  Bytes answer;
  EXPECT_FALSE(box.GetAnswer(ticket, &answer));  // not taken yet

  MailboxRequest request;
  ASSERT_TRUE(box.TakeRequest(&request));
  EXPECT_EQ(request.slot, ticket.slot);
  EXPECT_EQ(request.sequence, ticket.sequence);
  EXPECT_EQ(request.text, "question");
  EXPECT_FALSE(box.TakeRequest(&request));  // taken only once
  // Once taken but not yet answered, the request still gives its requester nothing.
  EXPECT_FALSE(box.GetAnswer(ticket, &answer));

  EXPECT_TRUE(box.PutAnswer(B("reply"), request.slot, request.sequence));
  EXPECT_EQ(answered, 1);
  // A second answer for the same slot and sequence is refused and does not run the answer callback
  // again, so answered stays 1.
  EXPECT_FALSE(box.PutAnswer(B("again"), request.slot, request.sequence));
  EXPECT_EQ(answered, 1);
  ASSERT_TRUE(box.GetAnswer(ticket, &answer));
  EXPECT_EQ(AsStringView(answer), "reply");
  // Collecting the answer frees the slot, so a second GetAnswer with the same ticket finds
  // nothing.
  EXPECT_EQ(box.OccupiedForTest(), 0u);
  EXPECT_FALSE(box.GetAnswer(ticket, &answer));
}

// Tickets are brace-built as slot then sequence; slots -1, 7 and 2 all lie outside a box of
// capacity 2.
TEST(OchPutGetTest, NegativeOrForeignSlotsGiveNothing) {
  OchPutGet box(2);
  Bytes answer;
  EXPECT_FALSE(box.GetAnswer({-1, 1}, &answer));
  EXPECT_FALSE(box.GetAnswer({7, 1}, &answer));
  EXPECT_FALSE(box.PutAnswer(B("x"), -1, 1));
  EXPECT_FALSE(box.PutAnswer(B("x"), 2, 1));
  // Releasing an out-of-range slot is expected to do nothing.
  box.ReleaseSlot({-1, 1});
  box.ReleaseSlot({5, 1});
}

TEST(OchPutGetTest, LateAnswerToAReleasedSlotIsDropped) {
  OchPutGet box(2);
  int answered = 0;
  const MailboxTicket ticket = box.PutRequest(B("q"), [&] { ++answered; });
  MailboxRequest request;
  ASSERT_TRUE(box.TakeRequest(&request));
  box.ReleaseSlot(ticket);  // the requester gave up
  // The request was taken before the release, yet the answer is refused and its callback never
  // runs, because the slot was freed in between.
  EXPECT_FALSE(box.PutAnswer(B("late"), request.slot, request.sequence));
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(box.OccupiedForTest(), 0u);
}

TEST(OchPutGetTest, ReusedSlotDoesNotReceiveTheOldAnswer) {
  // Capacity 1 forces the new request into the slot the old one used, so only the sequence tells
  // them apart.
  OchPutGet box(1);
  const MailboxTicket old_ticket = box.PutRequest(B("old"));
  MailboxRequest old_request;
  ASSERT_TRUE(box.TakeRequest(&old_request));
  box.ReleaseSlot(old_ticket);

  int answered = 0;
  const MailboxTicket new_ticket = box.PutRequest(B("new"), [&] { ++answered; });
  ASSERT_EQ(new_ticket.slot, old_ticket.slot);
  // The old request's slot matches but its sequence does not, so the stale answer is refused and
  // the new requester's callback stays silent.
  EXPECT_FALSE(box.PutAnswer(B("old answer"), old_request.slot, old_request.sequence));
  EXPECT_EQ(answered, 0);
  Bytes answer;
  EXPECT_FALSE(box.GetAnswer(new_ticket, &answer));
  // The old requester's ticket cannot free the new request either.
  box.ReleaseSlot(old_ticket);
  // The release with the old ticket was ignored, and the new request still occupies the single
  // slot.
  EXPECT_EQ(box.OccupiedForTest(), 1u);

  MailboxRequest request;
  ASSERT_TRUE(box.TakeRequest(&request));
  EXPECT_EQ(request.text, "new");
  EXPECT_TRUE(box.PutAnswer(B("new answer"), request.slot, request.sequence));
  ASSERT_TRUE(box.GetAnswer(new_ticket, &answer));
  EXPECT_EQ(AsStringView(answer), "new answer");
}

TEST(OchPutGetTest, RequestsInHighSlotsAreServedOldestFirst) {
  // Takes follow posting order, not slot order; 5000 slots give the refilled low slot many earlier
  // requests to wait behind.
  OchPutGet box(5000);
  std::vector<MailboxTicket> tickets;
  for (int i = 0; i < 5000; ++i) tickets.push_back(box.PutRequest(B(std::to_string(i))));
  EXPECT_EQ(tickets.back().slot, 4999);
  // Free a low slot and refill it: the newest request now sits in slot 3.
  box.ReleaseSlot(tickets[3]);
  const MailboxTicket newest = box.PutRequest(B("newest"));
  // Slot 3 was the lowest free one, so "newest" lands there although it was posted last.
  EXPECT_EQ(newest.slot, 3);

  MailboxRequest request;
  std::vector<std::string> order;
  while (box.TakeRequest(&request)) order.push_back(request.text);
  // Request "3" was released before any take, so it never appears: the 5000 taken are the 4999
  // others plus "newest", with "4" moving up to index 3.
  ASSERT_EQ(order.size(), 5000u);
  EXPECT_EQ(order[0], "0");
  EXPECT_EQ(order[3], "4");
  EXPECT_EQ(order[4998], "4999");
  EXPECT_EQ(order[4999], "newest");
}

TEST(OchPutGetTest, QueueOfPostedRequestsStaysBoundedWithoutACore) {
  OchPutGet box(2);
  // Each of these requests is released before anything takes it; 100000 such cycles on a capacity
  // of 2 must leave no stale entry for TakeRequest to return.
  for (int i = 0; i < 100000; ++i) box.ReleaseSlot(box.PutRequest(B("x")));
  const MailboxTicket last = box.PutRequest(B("last"));
  MailboxRequest request;
  ASSERT_TRUE(box.TakeRequest(&request));
  // Only the last, still-held request is taken, matched by its sequence, and after it nothing is
  // left.
  EXPECT_EQ(request.sequence, last.sequence);
  EXPECT_FALSE(box.TakeRequest(&request));
}

TEST(OchPutGetTest, CommandWorkAnswersWhatTheHandlerAnswers) {
  OchPutGet box(10);
  const MailboxTicket a = box.PutRequest(B("answer me"));
  const MailboxTicket b = box.PutRequest(B("ignore me"));
  const MailboxTicket c = box.PutRequest(B("throw"));
  // The test expects CommandWork to take every pending request and hand each to the handler,
  // answering only when the handler returns a string; a nullopt or a throw leaves the request
  // unanswered, and the return value counts requests taken either way.
  const size_t taken = CommandWork(&box, [](const MailboxRequest& r) -> std::optional<std::string> {
    if (r.text == "throw") throw std::runtime_error("broken");
    if (r.text == "answer me") return "answer " + std::to_string(r.slot);
    return std::nullopt;
  });
  EXPECT_EQ(taken, 3u);
  Bytes answer;
  ASSERT_TRUE(box.GetAnswer(a, &answer));
  // Request a was the first put into an empty box, so its slot, and with it the handler's reply,
  // carry 0.
  EXPECT_EQ(AsStringView(answer), "answer 0");
  EXPECT_FALSE(box.GetAnswer(b, &answer));
  EXPECT_FALSE(box.GetAnswer(c, &answer));
  // Without a handler the requests are taken and left unanswered.
  const MailboxTicket d = box.PutRequest(B("d"));
  EXPECT_EQ(CommandWork(&box, MailboxHandler()), 1u);
  EXPECT_FALSE(box.GetAnswer(d, &answer));
}

TEST(OchPutGetTest, ConcurrentRequestersEachGetTheirOwnAnswer) {
  std::atomic<bool> stop{false};
  // Capacity 8 exceeds the four requesters, and each waits for its answer before posting again, so
  // no ticket should be refused and all 4 × 500 = 2000 round trips must come back with their own
  // text.
  OchPutGet box(8);
  std::thread core([&] {
    while (!stop.load()) {
      // The core echoes each request text as its answer, so a requester handed another's answer
      // would fail the comparison.
      CommandWork(&box, [](const MailboxRequest& r) { return std::optional<std::string>(r.text); });
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> requesters;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t) {
    requesters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string text = std::to_string(t) + "/" + std::to_string(i);
        // done is local to each iteration and is set by this request's answer callback; the busy
        // wait below ends only once that callback has run.
        std::atomic<bool> done{false};
        const MailboxTicket ticket = box.PutRequest(B(text), [&] { done.store(true); });
        if (!ticket.ok()) continue;
        while (!done.load()) std::this_thread::yield();
        Bytes answer;
        if (box.GetAnswer(ticket, &answer) && AsStringView(answer) == text) right.fetch_add(1);
      }
    });
  }
  for (auto& r : requesters) r.join();
  stop.store(true);
  core.join();
  EXPECT_EQ(right.load(), 2000);
}

}  // namespace
}  // namespace gate
