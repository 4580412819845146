// The link thread `cl` against the in-process station simulator: the
// connection cycle, login, polls, the control messages, error counting,
// faults of the server, batch replies and compression.

#include "gatesvc/link/link_thread.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gatesvc/link/message.h"
#include "gatesvc/link/message_bodies.h"
#include "platform/cp1251.h"
#include "tests/gatesvc/link/link_test_support.h"

namespace gate {
namespace {

// Runs the link thread cl against an in-process StationServer and checks four things: what the
// simulator received, the link's state accessors, the log file and the probe's hook counts. SetUp
// starts a server and points the probe's settings at its port. Each test then registers any
// handlers in handlers_ and calls StartLink, which builds cl with the probe's hooks and the chosen
// options and starts it. Tests steer the server with queued replies, batches and faults, and wait
// with WaitFor until a condition holds, because the link works on its own thread. A fixed log
// clock makes the timestamps in the expected log text constant, and link_ is declared last so that
// it is destroyed before the server and the probe its hooks refer to.
class LinkThreadTest : public ::testing::Test {
 protected:
  // Every test starts with a default server; a test may call StartServer again to replace it.
  void SetUp() override { StartServer({}); }

  void StartServer(StationServerOptions options) {
    // Assigning server_ destroys the previous simulator.
    server_ = std::make_unique<StationServer>(std::move(options));
    ASSERT_TRUE(server_->Start());
    // The link learns this port through the probe's read_settings hook.
    probe_.settings.port = server_->port();
  }

  LinkOptions Options() {
    LinkOptions o;
    o.timings = FastTimings();
    // The log goes into the temporary folder that Log() reads back.
    o.log_path = folder_.path() / "data.log";
    // 15.03.2008 9:05:07
    o.log_clock = [] { return EncodeDateTime({2008, 3, 15, 9, 5, 7, 0}); };
    // These version numbers must come back in the VersionReport body as {1,0,2,0,3,0,4,0}.
    o.version = {1, 2, 3, 4};
    return o;
  }

  cl& StartLink(LinkOptions options) {
    link_ = std::make_unique<cl>(probe_.Hooks(), std::move(options));
    // Handlers are set before Start, so replies that arrive right after login already reach them.
    for (auto& [kind, delivery, handler] : handlers_) link_->SetHandler(kind, delivery, handler);
    link_->Start();
    return *link_;
  }
  cl& StartLink() { return StartLink(Options()); }

  std::vector<ReceivedMessage> ReceivedOf(MessageKind kind) {
    std::vector<ReceivedMessage> out;
    for (ReceivedMessage& m : server_->received()) {
      if (m.kind == KindValue(kind)) out.push_back(std::move(m));
    }
    return out;
  }

  std::string Log() { return ReadFile(folder_.path() / "data.log"); }

  TempFolder folder_;
  LinkProbe probe_;
  std::unique_ptr<StationServer> server_;
  // StartLink passes each tuple to SetHandler, so tests fill this before starting the link.
  std::vector<std::tuple<MessageKind, Delivery, MessageHandler>> handlers_;
  std::unique_ptr<cl> link_;  // declared last: ends first
};

TEST_F(LinkThreadTest, ConnectsLogsInAndPolls) {
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 2; }));
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(link.logged_in());
  // One day-file reload per connection.
  EXPECT_EQ(probe_.reloads(), 1);

  // The first four messages after connecting, in this order, numbered 0..3.
  const std::vector<ReceivedMessage> got = server_->received();
  // Four greeting messages plus at least two polls.
  ASSERT_GE(got.size(), 6u);
  const MessageKind first[] = {MessageKind::kHello, MessageKind::kStartNoticeA,
                               MessageKind::kStartNoticeB, MessageKind::kVersionReport};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].kind, KindValue(first[i])) << i;
    // Sequence numbers count up from 0 in the order the messages are sent.
    EXPECT_EQ(got[i].sequence, i);
  }
  EXPECT_EQ(got[0].body, HelloBody());
  EXPECT_EQ(got[1].body, StartNoticeABody());
  EXPECT_EQ(got[2].body, StartNoticeBBody());
  EXPECT_EQ(got[3].body, (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));

  // Polls carry sequence 0 and, with the day files not ready, no body.
  for (const ReceivedMessage& poll : ReceivedOf(MessageKind::kPoll)) {
    // Polls take no sequence number of their own: all of them carry 0.
    EXPECT_EQ(poll.sequence, 0u);
    // body_length is the header's length field, checked apart from the body bytes the server read.
    EXPECT_EQ(poll.body_length, 0u);
    EXPECT_TRUE(poll.body.empty());
  }
  // Without compression every frame starts with 0xFF and bytes 17..20
  // repeat bytes 5..8.
  for (const ReceivedMessage& m : got) {
    ASSERT_EQ(m.frame_header.size(), kFrameHeaderSize);
    EXPECT_EQ(m.frame_header[0], 0xFF);
    EXPECT_EQ(0, std::memcmp(m.frame_header.data() + 5, m.frame_header.data() + 17, 4));
    EXPECT_FALSE(m.compressed);
  }
  // The indicator was redrawn as connected, with its phase advancing.
  const std::vector<LinkIndicator> redraws = probe_.redraws();
  ASSERT_FALSE(redraws.empty());
  EXPECT_TRUE(redraws.front().connected);
  // The phase counts redraws modulo 16, starting at 1, so the nth redraw has phase n % 16.
  EXPECT_EQ(redraws.front().phase, 1);
  EXPECT_EQ(redraws.back().phase, redraws.size() % 16);
}

TEST_F(LinkThreadTest, PollCarriesTheDayFileEntryWhenReady) {
  probe_.SetEntry(PollEntry{"dv8_20080315", 11, 22, 33});
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 1; }));
  const ReceivedMessage poll = ReceivedOf(MessageKind::kPoll).front();
  // 47 bytes: a four-byte entry count plus one 43-byte entry.
  EXPECT_EQ(poll.body_length, 47u);
  std::vector<PollEntry> entries;
  ASSERT_TRUE(DecodePollBody(poll.body, &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (PollEntry{"dv8_20080315", 11, 22, 33}));
}

TEST_F(LinkThreadTest, SequenceNumbersKeepRisingAcrossReconnects) {
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  // A Disconnect reply makes the link close the connection and connect again.
  server_->QueueReply(MessageKind::kDisconnect, {});
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kVersionReport) >= 2; }));
  const std::vector<ReceivedMessage> hellos = ReceivedOf(MessageKind::kHello);
  ASSERT_GE(hellos.size(), 2u);
  EXPECT_EQ(hellos[0].sequence, 0u);
  // The first connection used 0..3 and its polls took no numbers, so the second Hello is 4 and its
  // VersionReport 4 + 3 = 7.
  EXPECT_EQ(hellos[1].sequence, 4u);
  EXPECT_EQ(ReceivedOf(MessageKind::kVersionReport)[1].sequence, 7u);
  // One reload for each of the two connections.
  EXPECT_EQ(probe_.reloads(), 2);
  // Address and port are read again before every attempt.
  EXPECT_GE(probe_.settings_reads(), 3);
}

// A step that fails with an exception (memory for the day files' reload
// while connecting, or for the poll of a reply cycle) is logged, the
// connection is closed, and the link connects anew and goes on polling.
TEST_F(LinkThreadTest, AFailedStepIsLoggedAndTheLinkConnectsAnew) {
  // Both rounds run in one fixture: each round gets a fresh server, and the previous round's link
  // and log are removed at its end.
  for (const bool in_reload : {true, false}) {
    SCOPED_TRACE(in_reload ? "reload" : "poll");
    StartServer({});
    if (in_reload) {
      probe_.FailReloads(1);
    } else {
      probe_.FailPolls(1);
    }
    cl& link = StartLink();
    // step_failures counts the failed step, and logged_in shows that the new connection got
    // through.
    ASSERT_TRUE(WaitFor([&] { return link.step_failures() == 1 && link.logged_in(); }));
    const size_t polls = server_->received_count(MessageKind::kPoll);
    ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) > polls; }));
    // Two Hellos: one on the connection the failure closed and one on the new connection.
    EXPECT_EQ(server_->received_count(MessageKind::kHello), 2u);
    EXPECT_NE(Log().find("link step failed (out of memory), connecting anew"), std::string::npos)
        << Log();
    // The link goes first, so it is stopped before the log is removed and the server replaced.
    link_.reset();
    std::filesystem::remove(folder_.path() / "data.log");
  }
}

TEST_F(LinkThreadTest, DisconnectWaitsTheAttemptSpacing) {
  LinkOptions o = Options();
  // A long spacing makes the pause before reconnecting measurable against the fast timings.
  o.timings.attempt_spacing = milliseconds(300);
  cl& link = StartLink(std::move(o));
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  const int errors_before = link.error_count();
  server_->QueueReply(MessageKind::kDisconnect, {});
  ASSERT_TRUE(WaitFor([&] { return !link.connected(); }));
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return server_->connections() >= 2; }));
  // The clock starts only once the test has seen the link disconnected, so somewhat less than the
  // full 300 ms may remain; hence 250.
  EXPECT_GE(std::chrono::steady_clock::now() - gone, milliseconds(250));
  EXPECT_EQ(errors_before, 0);
  // A Disconnect the server asks for is not counted as an error.
  EXPECT_EQ(link.error_count(), 0);
}

TEST_F(LinkThreadTest, StopEndsTheLinkForGood) {
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 1; }));
  // Stop, unlike Disconnect, ends the thread.
  server_->QueueReply(MessageKind::kStop, {});
  ASSERT_TRUE(WaitFor([&] { return !link.running() && !link.connected(); }));
  // After Stop, Send refuses new messages and the queue is left empty.
  EXPECT_FALSE(link.Send(MessageKind::kEditRecord, Bytes{1, 2, 3}));
  EXPECT_EQ(link.queued(), 0u);
  std::this_thread::sleep_for(milliseconds(200));  // several attempt spacings
  // No new connection was attempted.
  EXPECT_EQ(server_->connections(), 1u);
  // The last redraw shows the link disconnected.
  EXPECT_FALSE(probe_.redraws().back().connected);
}

TEST_F(LinkThreadTest, SixteenErrorsResetTheCounterAndAreLogged) {
  // The first 16 connections each get a broken frame header; the 17th is served normally.
  server_->QueueFault({FaultKind::kBrokenFrameHeader}, 16);
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  // 16 failed connections plus the one that logged in.
  EXPECT_EQ(server_->connections(), 17u);
  const std::string log = Log();
  // Each error writes its own read-error line.
  EXPECT_EQ(CountOf(log, Ansi("Ошибка чтения 0")), 16u);
  EXPECT_EQ(CountOf(log, Ansi(" Ошибки по сети")), 1u);
  EXPECT_NE(log.find("15.03.2008 9:05:07 - " + Ansi("Ошибка чтения 0") + "\r\n"),
            std::string::npos);
  // The summary line written at the 16th error carries two timestamps, both from the fixed clock.
  EXPECT_NE(log.find("15.03.2008 9:05:07 - 15.03.2008 9:05:07" + Ansi(" Ошибки по сети") + "\r\n"),
            std::string::npos);
  // The counter went back to 0 at the 16th error, and the successful connection added nothing.
  EXPECT_EQ(link.error_count(), 0);
}

TEST_F(LinkThreadTest, FifteenErrorsAreNotYetTooMany) {
  server_->QueueFault({FaultKind::kBrokenFrameHeader}, 15);
  // The 16th error can't happen: keep the counter observable before login.
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  // Fifteen errors leave the counter one short of the limit, so no summary line is written.
  EXPECT_EQ(CountOf(Log(), Ansi(" Ошибки по сети")), 0u);
}

TEST_F(LinkThreadTest, NoLoggedInWithinTheLoginWaitClosesAndRetries) {
  // The simulator withholds the login, so each connection waits out login_wait (1000 ms) and is
  // closed.
  server_->SetAnswerHello(false);
  cl& link = StartLink();
  // Two connections within WaitFor's default 5000 ms show the retry.
  ASSERT_TRUE(WaitFor([&] { return server_->connections() >= 2; }));
  EXPECT_FALSE(link.logged_in());
  // Every message was answered, so nothing counts as an error.
  EXPECT_EQ(link.error_count(), 0);
  EXPECT_EQ(CountOf(Log(), Ansi("Ошибка чтения 0")), 0u);
  // Not logged in: no polls were sent.
  EXPECT_EQ(server_->received_count(MessageKind::kPoll), 0u);
  // Once the simulator answers again, a later attempt logs in.
  server_->SetAnswerHello(true);
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
}

TEST_F(LinkThreadTest, CompressionInBothDirections) {
  // Compression is switched on at both ends: the link through its settings, the simulator
  // directly.
  probe_.settings.compression = true;
  server_->SetCompression(true);
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 2; }));
  EXPECT_TRUE(link.logged_in());
  for (const ReceivedMessage& m : server_->received()) {
    EXPECT_TRUE(m.compressed);
    // 0xF0 is the compressed start byte.
    EXPECT_EQ(m.frame_header[0], 0xF0);
    uint32_t plain = 0;
    std::memcpy(&plain, m.frame_header.data() + 17, 4);
    // Bytes 17..20 hold the plain length, the 18-byte header plus the body.
    EXPECT_EQ(plain, kMessageHeaderSize + m.body.size());
  }
  EXPECT_EQ(link.error_count(), 0);
}

// One server fault, and whether the link should treat it as an error.
struct FaultCase {
  const char* name;
  Fault fault;
  bool counted;  // an error, a closed connection and a new one
};

// Runs the fixture once for each FaultCase below.
class LinkFaultTest : public LinkThreadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LinkFaultTest, ServerFault) {
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 1; }));
  // The fault is queued only after a clean first connection.
  ASSERT_EQ(server_->connections(), 1u);
  const size_t polls = server_->received_count(MessageKind::kPoll);
  server_->QueueFault(GetParam().fault);
  // Three more polls show that the link recovered, whether or not it reconnected.
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= polls + 3; }));
  EXPECT_TRUE(link.logged_in());
  // A counted fault means exactly one new connection and one read-error line.
  if (GetParam().counted) {
    EXPECT_EQ(server_->connections(), 2u);
    EXPECT_EQ(CountOf(Log(), Ansi("Ошибка чтения 0")), 1u);
  } else {
    EXPECT_EQ(server_->connections(), 1u);
    EXPECT_EQ(CountOf(Log(), Ansi("Ошибка чтения 0")), 0u);
  }
}

// 1300 ms is past the 1000 ms receive_wait of FastTimings and counts as an error, while 100 ms is
// within it and does not. A broken message header alone is ignored. The test names come from each
// case's name field.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFaultTest,
    ::testing::Values(
        FaultCase{"DelayPastTheWait", {FaultKind::kDelayReply, milliseconds(1300)}, true},
        FaultCase{"DelayWithinTheWait", {FaultKind::kDelayReply, milliseconds(100)}, false},
        FaultCase{"NoReply", {FaultKind::kNoReply}, true},
        FaultCase{"CloseWithoutReply", {FaultKind::kCloseWithoutReply}, true},
        FaultCase{"CloseMidFrame", {FaultKind::kCloseMidFrame}, true},
        FaultCase{"StallMidFrame", {FaultKind::kStallMidFrame}, true},
        FaultCase{"BrokenFrameHeader", {FaultKind::kBrokenFrameHeader}, true},
        FaultCase{"BrokenMessageHeaderIsIgnored", {FaultKind::kBrokenMessageHeader}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LinkThreadTest, TerminateDoesNotWaitForTheReceiveWait) {
  LinkOptions o = Options();
  // Hello is left unanswered under a 35 s receive wait, so a Terminate that sat out the wait would
  // exceed the 2 s bound below.
  o.timings.receive_wait = milliseconds(35000);
  server_->QueueFault({FaultKind::kNoReply});
  cl& link = StartLink(std::move(o));
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kHello) == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  link.Terminate();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2000));
  EXPECT_FALSE(link.connected());
}

TEST_F(LinkThreadTest, ThousandAndFirstMessageIsDroppedWhileTheLinkCannotSend) {
  // Port 1 has no listener, so the link never connects and nothing drains the queue.
  probe_.settings.port = 1;  // nothing listens there
  cl& link = StartLink();
  // The queue accepts 1000 messages; the next Send is refused, and the queue keeps its 1000.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(link.Send(MessageKind::kEditRecord, Bytes{1}));
  EXPECT_FALSE(link.Send(MessageKind::kEditRecord, Bytes{2}));
  EXPECT_EQ(link.queued(), 1000u);
  EXPECT_EQ(link.next_sequence(), 1001u);
}

TEST_F(LinkThreadTest, BatchReplySkipsUnknownKindsAndFlagsOddStartBytes) {
  Mutex mu;
  std::vector<Bytes> updates;
  // With Delivery::kBoth the handler gets this kind both standalone and inside batches.
  handlers_.emplace_back(MessageKind::kRecordUpdate, Delivery::kBoth, [&](ByteSpan body) {
    MutexLock lock(&mu);
    updates.emplace_back(body.begin(), body.end());
    return true;
  });
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));

  BatchWriter batch(39522.0);
  batch.Add(0x0ABCDEF0, Bytes(100, 0x55));      // unknown: skipped by its length
  batch.Add(MessageKind::kRecordUpdate, Bytes{1});
  batch.Add(MessageKind::kStop, {});             // control kinds count only standalone
  batch.Add(MessageKind::kRecordUpdate, Bytes{2});
  Bytes body = batch.Take();
  // The last inner message starts with 0xF0: logged, handled all the same.
  body[body.size() - 1 - kMessageHeaderSize] = 0xF0;
  server_->QueueRawBatch(body);
  ASSERT_TRUE(WaitFor([&] {
    MutexLock lock(&mu);
    return updates.size() == 2;
  }));
  // The Stop inside the batch did not end the thread.
  EXPECT_TRUE(link.running());
  {
    MutexLock lock(&mu);
    EXPECT_EQ(updates[0], Bytes{1});
    EXPECT_EQ(updates[1], Bytes{2});
  }
  // The odd start byte is logged once.
  EXPECT_EQ(CountOf(Log(), "not 255"), 1u);

  // A batch of exactly 8 bytes carries only the time; an inner length that
  // overruns the body ends the reply after the messages before it.
  server_->QueueRawBatch(BatchWriter(1.0).Take());
  BatchWriter broken(1.0);
  broken.Add(MessageKind::kRecordUpdate, Bytes{3});
  broken.Add(MessageKind::kRecordUpdate, Bytes{4});
  Bytes broken_body = broken.Take();
  // Byte 5 of the last inner header is the low byte of its length, so 1 becomes 127 with one byte
  // left, and {4} is never delivered.
  broken_body[broken_body.size() - 1 - kMessageHeaderSize + 5] = 0x7F;
  server_->QueueRawBatch(broken_body);
  ASSERT_TRUE(WaitFor([&] {
    MutexLock lock(&mu);
    return updates.size() == 3;
  }));
  // The pause shows that no further update arrives.
  std::this_thread::sleep_for(milliseconds(100));
  MutexLock lock(&mu);
  EXPECT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[2], Bytes{3});
  // Neither the overrun nor the odd start byte counted as an error.
  EXPECT_EQ(link.error_count(), 0);
}

TEST_F(LinkThreadTest, AFailingHandlerEndsTheReply) {
  Mutex mu;
  std::vector<Bytes> seen;
  // With Delivery::kBatch only batched items reach this handler.
  handlers_.emplace_back(MessageKind::kRecordUpdate, Delivery::kBatch, [&](ByteSpan body) {
    MutexLock lock(&mu);
    seen.emplace_back(body.begin(), body.end());
    return body.size() != 1 || body[0] != 9;  // 9: a malformed body
  });
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  BatchWriter batch(1.0);
  batch.Add(MessageKind::kRecordUpdate, Bytes{9});
  batch.Add(MessageKind::kRecordUpdate, Bytes{5});
  server_->QueueRawBatch(batch.Take());
  // A later reply carrying a single {6} item.
  server_->QueueBatchItem(MessageKind::kRecordUpdate, Bytes{6});
  ASSERT_TRUE(WaitFor([&] {
    MutexLock lock(&mu);
    return seen.size() == 2;
  }));
  MutexLock lock(&mu);
  EXPECT_EQ(seen[0], Bytes{9});
  // {5}, which followed the failing {9} in the same reply, was never handled; {6} came in the next
  // reply.
  EXPECT_EQ(seen[1], Bytes{6});
  // A failing handler ends only the reply, not the connection.
  EXPECT_TRUE(link.connected());
}

TEST_F(LinkThreadTest, DropAllDisconnectsThenRunsItsHandler) {
  std::atomic<int> dropped{0};
  std::atomic<bool> connected_at_drop{true};
  // Assigned after StartLink; the handler can run only after the login the test waits for, and by
  // then self is set.
  cl* self = nullptr;
  handlers_.emplace_back(MessageKind::kDropAll, Delivery::kStandalone, [&](ByteSpan) {
    connected_at_drop = self->connected();
    ++dropped;
    return true;
  });
  cl& link = StartLink();
  self = &link;
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  server_->QueueReply(MessageKind::kDropAll, {});
  ASSERT_TRUE(WaitFor([&] { return dropped == 1; }));
  // The handler ran only after the link had disconnected.
  EXPECT_FALSE(connected_at_drop);
  // The link then reconnects and logs in again.
  ASSERT_TRUE(WaitFor([&] { return server_->connections() >= 2 && link.logged_in(); }));
}

TEST_F(LinkThreadTest, ErrorsResetAndUnknownStandaloneKinds) {
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  server_->QueueReply(MessageKind::kErrorsReset, {});
  // An unknown standalone kind that carries a body.
  server_->QueueReply(0x0ABCDEF1, Bytes{1, 2, 3});
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 5; }));
  EXPECT_EQ(link.error_count(), 0);
  // Polls went on over the first connection, with no reconnect.
  EXPECT_EQ(server_->connections(), 1u);
}

TEST_F(LinkThreadTest, WriteErrorsOfQueuedMessagesAndOfPolls) {
  // The reply to Hello is followed by a reset: sending StartNoticeA fails.
  server_->QueueFault({FaultKind::kResetAfterReply});
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 2; }));
  // One write-error line for the failed StartNoticeA.
  EXPECT_EQ(CountOf(Log(), Ansi("Ошибка Записи 2")), 1u);
  // The failed write closed the first connection, and the second succeeded.
  EXPECT_EQ(server_->connections(), 2u);
  // The reply to a poll is followed by a reset: the next poll fails.
  const size_t polls = server_->received_count(MessageKind::kPoll);
  server_->QueueFault({FaultKind::kResetAfterReply});
  ASSERT_TRUE(WaitFor([&] {
    // A third connection with further polls shows that the link recovered from the failed poll
    // write.
    return server_->connections() == 3 && server_->received_count(MessageKind::kPoll) > polls + 1;
  }));
  EXPECT_EQ(CountOf(Log(), Ansi("Ошибка Записи 3")), 1u);
  // Write failures log no read-error line.
  EXPECT_EQ(CountOf(Log(), Ansi("Ошибка чтения 0")), 0u);
  EXPECT_TRUE(link.logged_in());
}

TEST_F(LinkThreadTest, AReplyAboveTheCapIsAnError) {
  LinkOptions o = Options();
  // A 1 MiB cap, 1048576 bytes.
  o.message_cap = 1 << 20;
  cl& link = StartLink(std::move(o));
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 1; }));
  // The body exceeds the cap by one byte; with its 18-byte header the message is 1048595 bytes,
  // the size the log reports.
  server_->QueueReply(0x0ABCDEF3, Bytes((1 << 20) + 1, 1));
  // The refused reply closes the connection and counts as one read error.
  ASSERT_TRUE(WaitFor([&] { return server_->connections() == 2 && link.logged_in(); }));
  EXPECT_EQ(CountOf(Log(), Ansi("Ошибка чтения 0")), 1u);
  // The same size compressed: the announced length is what counts.
  server_->SetCompression(true);
  // A body of ones compresses to a small frame, yet the announced plain length still exceeds the
  // cap.
  server_->QueueReply(0x0ABCDEF3, Bytes((1 << 20) + 1, 1));
  ASSERT_TRUE(WaitFor([&] { return server_->connections() == 3 && link.logged_in(); }));
  EXPECT_EQ(CountOf(Log(), Ansi("Ошибка чтения 0")), 2u);
  EXPECT_EQ(CountOf(Log(), "of 1048595 bytes is over the cap of 1048576 bytes"), 2u);
}

TEST_F(LinkThreadTest, ARefusedTableImageIsLoggedWithTheTablesNameAndSize) {
  LinkOptions o = Options();
  o.message_cap = 1 << 20;
  cl& link = StartLink(std::move(o));
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 1; }));
  // A table-name slot for "object": length 6, the six letters and two padding bytes, then zeros up
  // to 2 MiB.
  Bytes image = {6, 'o', 'b', 'j', 'e', 'c', 't', 0, 0};
  image.resize(2 << 20, 0);
  for (const bool compressed : {false, true}) {
    server_->SetCompression(compressed);
    const size_t connections = server_->connections();
    server_->QueueReply(MessageKind::kFullTable, image);
    // Each refusal costs one connection.
    ASSERT_TRUE(WaitFor([&] { return server_->connections() == connections + 1 && link.logged_in(); }));
  }
  // The log names the table from the body's slot and gives the message size, 2097152 + 18 =
  // 2097170 bytes.
  EXPECT_EQ(CountOf(Log(), "message refused: FullTable \"object\" of " +
                               std::to_string((2 << 20) + 18) + " bytes is over the cap"),
            2u)
      << Log();
}

// An idle link wakes for its polls only, not at every step of the grid,
// and still polls no earlier than the interval allows.
TEST_F(LinkThreadTest, AnIdleLinkStepsOnlyForItsPolls) {
  LinkOptions o = Options();
  // 2 ms steps against a 150 ms interval make 75 grid steps per poll if the link woke at each one.
  o.timings.step = milliseconds(2);
  o.timings.poll_interval = milliseconds(150);
  cl& link = StartLink(std::move(o));
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 1; }));
  const size_t polls = server_->received_count(MessageKind::kPoll);
  const uint64_t steps = link.StepsForTest();
  const auto t0 = std::chrono::steady_clock::now();
  // Four more polls.
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= polls + 4; }));
  const auto spent = std::chrono::steady_clock::now() - t0;
  // Four poll intervals of 75 steps each: a step per poll, and a few for
  // the wake-ups the test's own reads may cause, not hundreds.
  EXPECT_LE(link.StepsForTest() - steps, 4u * 3u);
  // The first of the four may come soon after t0, and the other three follow a full interval apart
  // each, hence at least 450 ms.
  EXPECT_GE(spent, milliseconds(3 * 150));
  EXPECT_EQ(link.error_count(), 0);
}

// A link asleep until a poll that is far away wakes at once when a
// message is queued or a poll is asked for.
TEST_F(LinkThreadTest, NewsWakesASleepingLink) {
  enum class News { kSend, kSendChange, kPollNow };
  for (const News news : {News::kSend, News::kSendChange, News::kPollNow}) {
    SCOPED_TRACE(static_cast<int>(news));
    StartServer({});
    LinkOptions o = Options();
    // Both delays are far past WaitFor's 5 s, so any traffic inside the wait must come from the
    // news waking the link.
    o.timings.poll_interval = milliseconds(30000);
    o.timings.change_poll_delay = milliseconds(20000);
    cl& link = StartLink(std::move(o));
    // The test waits until the greeting is done and the queue is empty, so the baseline steps and
    // polls are settled.
    ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kVersionReport) == 1 &&
                                     link.logged_in() && link.queued() == 0; }));
    const uint64_t steps = link.StepsForTest();
    const size_t polls = server_->received_count(MessageKind::kPoll);
    switch (news) {
      case News::kSend: link.Send(MessageKind::kEditRecord, Bytes{1, 2, 3}); break;
      case News::kSendChange: link.SendChange(KindValue(MessageKind::kEditRecord), Bytes{1, 2, 3}); break;
      case News::kPollNow: link.PollNow(); break;
    }
    if (news == News::kPollNow) {
      // PollNow brings exactly one extra poll.
      EXPECT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) == polls + 1; }));
    } else {
      // The queued or changed record reaches the server.
      EXPECT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kEditRecord) == 1; }));
    }
    // At least one step ran for the news.
    EXPECT_GE(link.StepsForTest(), steps + 1);
    // The link goes before the next round replaces the server.
    link_.reset();
  }
}

TEST_F(LinkThreadTest, ReceiveChunkIsTheSocketReceiveBuffer) {
  cl& link = StartLink();
  ASSERT_TRUE(WaitFor([&] { return link.logged_in(); }));
  server_->QueueReply(0x0ABCDEF2, Bytes(3 << 20, 7));  // skipped after reading
  // Polls after the large reply show that the link kept going.
  ASSERT_TRUE(WaitFor([&] { return server_->received_count(MessageKind::kPoll) >= 3; }));
  // chunk_size is known once the link has a connection.
  EXPECT_GT(link.chunk_size(), 0u);
  // The size is not 64000, so it was not left at that fixed figure.
  EXPECT_NE(link.chunk_size(), 64000u);
}

}  // namespace
}  // namespace gate
