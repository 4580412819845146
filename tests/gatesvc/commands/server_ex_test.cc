/*
 * Runs a real server_ex on a free loopback port over a temporary folder and talks to it through
 * CommandClient. The tests cover putfile uploads and getfile downloads, password checks, refusal
 * of names that leave the folder, udu texts answered by a core thread through the server's
 * mailbox, registrations with tids and their expiry, malformed frames, idle and capped
 * connections, and Stop. The fixture fixes today's date and drives the registry clock from
 * offset_, so dated folder names and expiry are under each test's control. Reports and mailbox
 * posts arrive through callbacks into state guarded by mu_, and the Wait helpers block on cv_ or
 * poll until the expected one shows up.
 */
#include "gatesvc/commands/server_ex.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/flatjson.h"
#include "gatesvc/commands/command_work.h"
#include "tests/gatesvc/commands/commands_test_support.h"
#include "tools/cmdclient/command_client.h"

namespace gate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Folder;

// The dated folder, in the server's backslash form, that the fixed today() set in Start produces;
// stored names are expected under it.
constexpr char kDated[] = "2024\\03\\15\\";

// Seeded, so each call with the same seed gives the same content; the bytes cover the whole char
// range, zero included.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

class ServerExTest : public ::testing::Test {
 protected:
  // The caller's options are kept except port, folder, date and clock, which the fixture always
  // overrides.
  void Start(ServerExOptions options = {}) {
    // The server picks a free port, which Connect reads back through port().
    options.any_free_port = true;
    options.file_folder = folder_.path();
    options.today = [] { return EncodeDateTime({2024, 3, 15, 10, 0, 0, 0}); };
    // The registry clock is offset_ in milliseconds and moves only when a test adds to offset_, so
    // expiry depends on the test and not on elapsed time.
    options.clock = [this] { return std::chrono::steady_clock::time_point(offset_.load() * 1ms); };
    // The first callback collects every report text, and the second counts each request posted to
    // the mailbox; both notify cv_ so that WaitReport and WaitPosted wake and recheck.
    server_ = std::make_unique<server_ex>(
        options,
        [this](const std::string& text) {
          std::lock_guard<std::mutex> lock(mu_);
          reports_.push_back(text);
          cv_.notify_all();
        },
        [this] {
          std::lock_guard<std::mutex> lock(mu_);
          ++posted_;
          cv_.notify_all();
        });
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  std::unique_ptr<CommandClient> Connect(std::chrono::milliseconds timeout = 5s) {
    auto client = std::make_unique<CommandClient>(timeout);
    EXPECT_TRUE(client->Connect("127.0.0.1", server_->port())) << client->error();
    return client;
  }

  // Waits for a report holding `part`.
  bool WaitReport(const std::string& part, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    // Every report received so far is searched and reports_ is never cleared, so a report that
    // arrived before the call also satisfies it.
    return cv_.wait_for(lock, limit, [&] {
      for (const std::string& r : reports_) {
        if (r.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  bool WaitPosted(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return posted_ >= count; });
  }
  // Polls on the real steady clock every 2 ms, for conditions such as connection counts that raise
  // no notification of their own.
  template <class Condition>
  bool WaitUntil(Condition done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The next reply; a request sent before `probe` that got no reply shows
  // as the probe's reply coming first.
  static std::string ReplyAfter(CommandClient& c, const std::vector<std::string>& texts) {
    // All texts are sent before any reply is read, so only the first reply the server produces is
    // returned.
    for (const std::string& t : texts) EXPECT_TRUE(c.SendText(t)) << c.error();
    std::string reply;
    EXPECT_TRUE(c.ReadText(&reply)) << c.error();
    return reply;
  }

  Folder folder_;
  std::unique_ptr<server_ex> server_;
  // Starts at 1000000 ms and is only ever increased by the tests.
  std::atomic<int64_t> offset_{1000000};  // registry clock, milliseconds
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
  int posted_ = 0;
};

// A request that always gets `{"re":"error"}`: it follows requests that must
// get no reply.
const std::string kProbe = R"({"$c$":"getfile","filename":"","pud":""})";
const std::string kProbeReply = R"({"re":"error"})";

TEST_F(ServerExTest, PutFileStoresInTheDatedFolderOfDocs) {
  Start();
  // 300000 bytes in 65536-byte chunks makes four full chunks and a final one of 37856 bytes.
  folder_.Write("local.bin", RandomBytes(300000, 1));
  auto c = Connect();
  std::string stored;
  UploadRequest request;
  request.filename = "report.bin";
  request.chunk = 65536;
  ASSERT_TRUE(c->Upload(folder_.path() / "local.bin", request, &stored)) << c->error();
  EXPECT_EQ(stored, std::string("docs\\") + kDated + "report.bin");
  ASSERT_TRUE(WaitReport("file " + stored + " stored"));
  // On the host the same name resolves with forward slashes.
  EXPECT_EQ(folder_.Read("docs/2024/03/15/report.bin"), folder_.Read("local.bin"));
  // The connection goes on with the next command.
  EXPECT_EQ(ReplyAfter(*c, {kProbe}), kProbeReply);
}

TEST_F(ServerExTest, PutFileRepliesByteForByteAndAsksFromPositionZero) {
  Start();
  auto c = Connect();
  ASSERT_TRUE(c->SendText(
      R"({"$c$":"putfile","filenameinserver":"in\pre$GUID$mid$GUID$.dat","filename":"x"})"));
  std::string reply;
  ASSERT_TRUE(c->ReadText(&reply));
  // Only the first $GUID$ is replaced, by an uppercase hex GUID, and the dated folder goes between
  // the folder part and the file name: in\pre$GUID$mid$GUID$.dat becomes in\<dated
  // folder>\pre<GUID>mid$GUID$.dat.
  const std::regex want(R"(\{"\$c\$":"putfile","filename":"in\\2024\\03\\15\\pre[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}mid\$GUID\$\.dat"\})");
  EXPECT_TRUE(std::regex_match(reply, want)) << reply;
  CommandHeader asked;
  ASSERT_TRUE(c->ReadHeader(&asked));
  // Right after the reply, the server sends a data header asking for the file from position 0.
  EXPECT_EQ(asked, (CommandHeader{kFlagData, 0, 0}));
  // Two chunks out of order; the server asks from the end of the last one.
  ASSERT_TRUE(c->SendBytes(EncodeUploadData(AsByteSpan("world"), 6)));
  // After "world" written at 6, the next position asked is 6 + 5 = 11; after "hello " at 0 it is 0
  // + 6 = 6, the end of that chunk.
  ASSERT_TRUE(c->ReadHeader(&asked));
  EXPECT_EQ(asked.position, 11);
  ASSERT_TRUE(c->SendBytes(EncodeUploadData(AsByteSpan("hello "), 0)));
  ASSERT_TRUE(c->ReadHeader(&asked));
  EXPECT_EQ(asked.position, 6);
  ASSERT_TRUE(c->SendBytes(EncodeCommandHeader({kFlagEnd, 0, 0})));
  const std::string name = JsonValue(reply, "filename");
  // The test waits for the server's stored report before reading the file from disk.
  ASSERT_TRUE(WaitReport("file " + name + " stored"));
  std::string host = name;
  // The reply name is in backslash form; with slashes it is the path under the folder.
  std::replace(host.begin(), host.end(), '\\', '/');
  EXPECT_EQ(folder_.Read(host), "hello world");
}

TEST_F(ServerExTest, BackupKeepsTheOldFileAndDropsTheOlderBackup) {
  Start();
  folder_.Write("docs/2024/03/15/r.txt", "old");
  // An existing backup is there to be replaced: after the upload the .bak must hold the previous
  // file, "old", and "older" is gone.
  folder_.Write("docs/2024/03/15/r.txt.bak", "older");
  folder_.Write("local.txt", "new");
  auto c = Connect();
  std::string stored;
  UploadRequest request;
  request.filename = "r.txt";
  request.backup = true;
  ASSERT_TRUE(c->Upload(folder_.path() / "local.txt", request, &stored)) << c->error();
  ASSERT_TRUE(WaitReport("stored"));
  EXPECT_EQ(folder_.Read("docs/2024/03/15/r.txt"), "new");
  EXPECT_EQ(folder_.Read("docs/2024/03/15/r.txt.bak"), "old");
}

TEST_F(ServerExTest, WrongPasswordGetsNoReplyAndStoresNothing) {
  ServerExOptions options;
  // With a password set, every file request must carry it in "pud".
  options.file_password = "secret";
  Start(options);
  folder_.Write("a.txt", "abc");
  auto c = Connect();
  // The wrong password, a prefix of the right one and a missing one all get no reply. Only the
  // fourth text, with the right password and an empty name, replies with the error, so its reply
  // arriving first shows the other three were silent.
  EXPECT_EQ(ReplyAfter(*c, {R"({"$c$":"putfile","filename":"x.txt","pud":"wrong"})",
                            R"({"$c$":"getfile","filename":"a.txt","pud":"secre"})",
                            R"({"$c$":"getfile","filename":"a.txt"})",
                            R"({"$c$":"getfile","filename":"","pud":"secret"})"}),
            kProbeReply);
  // The refused putfile must not even create the docs folder.
  EXPECT_FALSE(folder_.Exists("docs"));
  std::string reply;
  // With the right password the same file downloads normally.
  ASSERT_TRUE(c->Download("a.txt", "secret", folder_.path() / "copy.txt", 64, 1, &reply))
      << c->error();
  EXPECT_EQ(folder_.Read("copy.txt"), "abc");
}

TEST_F(ServerExTest, GetFileRepliesAndServesChunksPastTheEndAsZeros) {
  Start();
  folder_.Write("docs/a.txt", "abcdef");
  auto c = Connect();
  EXPECT_EQ(ReplyAfter(*c, {R"({"$c$":"getfile","filename":"docs\a.txt"})"}),
            R"({"$c$":"getfile","filename":"docs\a.txt","filesize":"6"})");
  HeaderBytes bad = EncodeCommandHeader({kFlagData, 3, 0});
  bad[2] ^= 0x55;  // a wrong marker is skipped
  ASSERT_TRUE(c->SendBytes(bad));
  // The header fields are flag, length and position: this asks for 6 bytes from position 4 of
  // "abcdef". The reply is 2 leading bytes plus 6, where only "ef" exists and the 4 bytes past the
  // end come back as zeros.
  ASSERT_TRUE(c->SendBytes(EncodeCommandHeader({kFlagData, 6, 4})));
  Bytes part(8);
  ASSERT_TRUE(c->ReadExact(part.data(), part.size()));
  DecodePayload(part);
  // After decoding, the 2 leading bytes are dropped and the rest is compared as data.
  EXPECT_EQ(Bytes(part.begin() + 2, part.end()), (Bytes{'e', 'f', 0, 0, 0, 0}));
  ASSERT_TRUE(c->SendBytes(EncodeCommandHeader({kFlagEnd, 0, 0})));
  // With the first transfer ended, a getfile for a missing name replies filenotfound.
  EXPECT_EQ(ReplyAfter(*c, {R"({"$c$":"getfile","filename":"docs\missing.txt"})"}),
            R"({"re":"filenotfound"})");
  EXPECT_EQ(ReplyAfter(*c, {kProbe}), kProbeReply);
  // Only the header with the altered marker byte counts as ignored.
  EXPECT_EQ(server_->ignored_frames(), 1u);

  folder_.Write("big.bin", RandomBytes(1 << 20, 2));
  // A 1 MiB random file downloaded through the client must arrive byte for byte.
  ASSERT_TRUE(c->Download("big.bin", "", folder_.path() / "copy.bin", 65536, 4)) << c->error();
  EXPECT_EQ(folder_.Read("copy.bin"), folder_.Read("big.bin"));
}

TEST_F(ServerExTest, NamesLeavingTheFolderAreRefused) {
  Start();
  Folder outside;
  outside.Write("secret.txt", "secret");
  // A link inside the folder points outside it, so a name through "out" stays inside as text but
  // not on disk.
  fs::create_symlink(outside.path(), folder_.path() / "out");
  auto c = Connect();
  // The registration yields a tid, so the tid-based getfile form can be tried too.
  const std::optional<std::string> tid = c->Register(R"({"reg":"1","id":"st"})");
  ASSERT_TRUE(tid);
  // The names cover parent steps, an absolute path, a drive path, and the link used both to read
  // an existing file and to create a new one.
  const std::string escapes[] = {"..\\x.txt", "docs\\..\\..\\x.txt", "/tmp/x.txt",
                                 "out\\secret.txt", "out/new.txt", "C:\\x.txt"};
  for (const std::string& name : escapes) {
    SCOPED_TRACE(name);
    // A refused putfile gets no reply, so the probe's error comes first; a refused getfile, in
    // either form, replies with that same error text itself.
    EXPECT_EQ(ReplyAfter(*c, {R"({"$c$":"putfile","filenameinserver":")" + name + R"("})", kProbe}),
              kProbeReply);
    EXPECT_EQ(ReplyAfter(*c, {R"({"$c$":"getfile","filename":")" + name + R"("})"}), kProbeReply);
    EXPECT_EQ(ReplyAfter(*c, {R"({"tid":")" + *tid + R"(","command":"getfile","filename":")" +
                              name + R"("})"}),
              kProbeReply);
  }
  // "filename" is put under docs\ with its dated folders, still refused.
  EXPECT_EQ(ReplyAfter(*c, {R"({"$c$":"putfile","filename":"..\..\..\x.txt"})", kProbe}),
            kProbeReply);
  // Outside the folder, the secret is unchanged and neither a new file nor dated folders were
  // created.
  EXPECT_EQ(outside.Read("secret.txt"), "secret");
  EXPECT_FALSE(outside.Exists("new.txt"));
  EXPECT_FALSE(outside.Exists("2024"));
  // The refusals are also reported.
  EXPECT_TRUE(WaitReport("leaves the file folder"));
}

TEST_F(ServerExTest, UduGetsTheCoreAnswer) {
  Start();
  std::atomic<bool> stop{false};
  // Acts as the core: it keeps draining the server's mailbox and answers each request with its own
  // text, prefixed.
  std::thread core([&] {
    while (!stop.load()) {
      CommandWork(server_->mailbox(), [](const MailboxRequest& r) {
        return std::optional<std::string>("answer to " + r.text);
      });
      std::this_thread::sleep_for(1ms);
    }
  });
  auto c = Connect();
  std::string answer;
  ASSERT_TRUE(c->Udu(R"({"$c$":"udu","user":"u"})", &answer));
  // The core sees the whole udu text as sent, and its answer reaches the client unchanged.
  EXPECT_EQ(answer, R"(answer to {"$c$":"udu","user":"u"})");
  stop.store(true);
  core.join();
}

// A client that sends ahead: texts and file requests written in one go
// while the core works are served in order, each after the one before.
TEST_F(ServerExTest, TextsSentAheadAreServedInOrder) {
  Start();
  folder_.Write("docs/a.txt", "abcdef");
  std::atomic<bool> stop{false};
  // This core waits until posted_ grows past what it has seen, or for 100 ms, then serves whatever
  // is in the mailbox.
  std::thread core([&] {
    int served = 0;
    while (!stop.load()) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, 100ms, [&] { return posted_ > served || stop.load(); });
        served = posted_;
      }
      CommandWork(server_->mailbox(), [](const MailboxRequest& r) {
        return std::optional<std::string>("answer to " + std::to_string(r.text.size()) + " bytes");
      });
    }
  });
  // A 5000-byte pad makes the second text far longer than the first, so the answers' byte counts
  // tell them apart.
  const std::string long_text = R"({"$c$":"udu","pad":")" + std::string(5000, 'x') + R"("})";
  Bytes ahead;
  auto append = [&](ByteSpan bytes) { ahead.insert(ahead.end(), bytes.begin(), bytes.end()); };
  append(EncodeTextFrame(R"({"$c$":"udu","n":"1"})"));
  append(EncodeTextFrame(long_text));
  append(EncodeTextFrame(R"({"$c$":"getfile","filename":"docs\a.txt"})"));
  // A 4-byte chunk request from position 1 and an end header belong to the getfile before them and
  // must be served only after its reply.
  const HeaderBytes chunk = EncodeCommandHeader({kFlagData, 4, 1});
  const HeaderBytes end = EncodeCommandHeader({kFlagEnd, 0, 0});
  append(chunk);
  append(end);
  append(EncodeTextFrame(kProbe));
  auto c = Connect();
  // Everything goes out in one write, so the server must split the frames itself and keep their
  // order.
  ASSERT_TRUE(c->SendBytes(ahead));
  std::string reply;
  ASSERT_TRUE(c->ReadText(&reply)) << c->error();
  // The first udu text is 21 bytes long.
  EXPECT_EQ(reply, "answer to 21 bytes");
  ASSERT_TRUE(c->ReadText(&reply)) << c->error();
  EXPECT_EQ(reply, "answer to " + std::to_string(long_text.size()) + " bytes");
  ASSERT_TRUE(c->ReadText(&reply)) << c->error();
  EXPECT_EQ(reply, R"({"$c$":"getfile","filename":"docs\a.txt","filesize":"6"})");
  Bytes part(6);
  ASSERT_TRUE(c->ReadExact(part.data(), part.size()));
  DecodePayload(part);
  // Bytes 1 to 4 of "abcdef" are "bcde".
  EXPECT_EQ(Bytes(part.begin() + 2, part.end()), (Bytes{'b', 'c', 'd', 'e'}));
  ASSERT_TRUE(c->ReadText(&reply)) << c->error();
  EXPECT_EQ(reply, kProbeReply);
  stop.store(true);
  // Wakes the core from its wait so it sees stop without waiting out the 100 ms.
  cv_.notify_all();
  core.join();
}

// A client that ends its side while the core works frees its slot at once;
// its answer is dropped.
TEST_F(ServerExTest, ClientLeavingDuringTheWaitFreesItsSlot) {
  ServerExOptions options;
  // With a 60 s limit, only the client leaving can end this wait within the test.
  options.answer_wait = 60s;
  Start(options);
  auto c = Connect();
  ASSERT_TRUE(c->SendText(R"({"$c$":"udu"})"));
  ASSERT_TRUE(WaitPosted(1));
  MailboxRequest request;
  // The test takes the request itself, as a core would, and leaves it unanswered.
  ASSERT_TRUE(server_->mailbox()->TakeRequest(&request));
  c->Close();
  ASSERT_TRUE(WaitReport("went away while waiting"));
  EXPECT_EQ(server_->mailbox()->OccupiedForTest(), 0u);
  // The answer after the requester left is refused, because its slot was freed.
  EXPECT_FALSE(server_->mailbox()->PutAnswer(AsByteSpan("late"), request.slot, request.sequence));
}

TEST_F(ServerExTest, UduWithoutAnswerTimesOutAndTheLateAnswerIsDropped) {
  ServerExOptions options;
  options.answer_wait = 200ms;
  Start(options);
  auto c = Connect();
  ASSERT_TRUE(c->SendText(R"({"$c$":"udu"})"));
  ASSERT_TRUE(WaitPosted(1));
  MailboxRequest request;
  ASSERT_TRUE(server_->mailbox()->TakeRequest(&request));
  std::string reply;
  ASSERT_TRUE(c->ReadText(&reply));
  // After 200 ms without an answer the client gets this timeout text, although the request was
  // taken.
  EXPECT_EQ(reply, R"({"result":"error timeout"})");
  // The late answer is refused, and the slot is already free.
  EXPECT_FALSE(server_->mailbox()->PutAnswer(AsByteSpan("late"), request.slot, request.sequence));
  EXPECT_EQ(server_->mailbox()->OccupiedForTest(), 0u);
}

// The waiting limit counts from each text, also when the text before it on
// the same connection was answered.
TEST_F(ServerExTest, EachTextWaitsItsWholeLimit) {
  ServerExOptions options;
  options.answer_wait = 300ms;
  Start(options);
  auto c = Connect();
  ASSERT_TRUE(c->SendText(R"({"$c$":"udu","n":"1"})"));
  ASSERT_TRUE(WaitPosted(1));
  MailboxRequest request;
  ASSERT_TRUE(server_->mailbox()->TakeRequest(&request));
  // The first text is answered at once, well within its limit.
  ASSERT_TRUE(server_->mailbox()->PutAnswer(AsByteSpan("first"), request.slot, request.sequence));
  std::string reply;
  ASSERT_TRUE(c->ReadText(&reply));
  EXPECT_EQ(reply, "first");
  // Half the limit later, a text that gets no answer.
  std::this_thread::sleep_for(150ms);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->SendText(R"({"$c$":"udu","n":"2"})"));
  ASSERT_TRUE(c->ReadText(&reply));
  EXPECT_EQ(reply, R"({"result":"error timeout"})");
  // The measured wait is at least the full 300 ms from sending, not the 150 ms left over from the
  // earlier text.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(server_->mailbox()->OccupiedForTest(), 0u);
}

TEST_F(ServerExTest, FullMailboxAnswersTheTimeOutAtOnce) {
  ServerExOptions options;
  // One slot, which the first connection's unanswered text holds for up to 60 s.
  options.mailbox_capacity = 1;
  options.answer_wait = 60s;
  Start(options);
  auto waiting = Connect();
  ASSERT_TRUE(waiting->SendText(R"({"$c$":"udu","n":"1"})"));
  ASSERT_TRUE(WaitPosted(1));
  auto c = Connect();
  std::string reply;
  // The client's 5 s timeout is far below the 60 s answer wait, so getting any reply shows that
  // the refused post was answered with the timeout at once.
  ASSERT_TRUE(c->Udu(R"({"$c$":"udu","n":"2"})", &reply));
  EXPECT_EQ(reply, R"({"result":"error timeout"})");
  // A requester that goes away frees its slot.
  waiting->Close();
  // Closing the waiting client frees its slot; nothing signals this, so it is polled.
  ASSERT_TRUE(WaitUntil([&] { return server_->mailbox()->OccupiedForTest() == 0; }));
}

TEST_F(ServerExTest, RegistrationRepliesWithTheTidAndEchoesTheRequest) {
  Start();
  auto c = Connect();
  const std::string text = R"({"reg":"1","id":"station-7","user":"op","v2":"5"})";
  ASSERT_TRUE(c->SendText(text));
  std::string reply;
  ASSERT_TRUE(c->ReadText(&reply));
  // The tid is 36 characters of uppercase hex and dashes.
  ASSERT_TRUE(std::regex_match(reply, std::regex(R"(\{"tid":"[0-9A-F-]{36}"\})"))) << reply;
  // After the tid reply, the server sends the registration text back behind 2 leading bytes.
  Bytes echo(2 + text.size());
  ASSERT_TRUE(c->ReadExact(echo.data(), echo.size()));
  EXPECT_EQ(AsStringView(echo).substr(2), text);
  const std::string tid = JsonValue(reply, "tid");
  const auto entry = server_->registry().FindForTest(tid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, "station-7");
  EXPECT_EQ(entry->user, "op");
  // v2 is sent as the string "5" and kept as the number 5.
  EXPECT_EQ(entry->v2, 5);
  // The peer address recorded is the client's loopback address.
  EXPECT_EQ(entry->peer_address, "127.0.0.1");
  // A text holding just a known tid replies ok.
  EXPECT_EQ(ReplyAfter(*c, {R"({"tid":")" + tid + R"("})"}), R"({"re":"ok"})");
  // No id: no registration and no reply; an unknown tid or command: no reply.
  EXPECT_EQ(ReplyAfter(*c, {R"({"reg":"1","id":""})", R"({"tid":"NOT-KNOWN"})",
                            R"({"tid":")" + tid + R"(","command":"other"})", kProbe}),
            kProbeReply);
  // The registration with an empty id added nothing, so 1 is still in use.
  EXPECT_EQ(server_->registry().InUse(), 1u);
}

TEST_F(ServerExTest, The201stRegistrationGetsATidThatIsNotKnown) {
  Start();
  auto c = Connect();
  std::vector<std::string> tids;
  // 201 registrations go to a registry that holds 200.
  for (int i = 0; i < 201; ++i) {
    const auto tid = c->Register(R"({"reg":"1","id":"p)" + std::to_string(i) + R"("})");
    ASSERT_TRUE(tid) << c->error();
    tids.push_back(*tid);
  }
  EXPECT_EQ(server_->registry().InUse(), 200u);
  // The 201st tid is not known, so it gets no reply and the first tid's ok comes first.
  EXPECT_EQ(ReplyAfter(*c, {R"({"tid":")" + tids[200] + R"("})", R"({"tid":")" + tids[0] + R"("})"}),
            R"({"re":"ok"})");
  EXPECT_TRUE(WaitReport("places are taken"));
}

TEST_F(ServerExTest, RegistrationExpiresAfterTenSecondsWithoutRequests) {
  ServerExOptions options;
  // The expiry check runs every 5 ms, so the registry clock jumps below take effect almost at
  // once.
  options.expiry_period = 5ms;
  Start(options);
  auto c = Connect();
  const auto kept = c->Register(R"({"reg":"1","id":"kept"})");
  const auto gone = c->Register(R"({"reg":"1","id":"gone"})");
  ASSERT_TRUE(kept && gone);
  // 9 s later on the registry clock, a keep-alive with the kept tid restarts its idle time.
  offset_ += 9000;
  std::string reply;
  ASSERT_TRUE(c->KeepAlive(*kept, &reply));
  offset_ += 1001;  // gone: 10.001 s; kept: 1.001 s
  // The gone registration, idle past the limit, is removed on a later check.
  ASSERT_TRUE(WaitUntil([&] { return server_->registry().InUse() == 1; }));
  EXPECT_TRUE(server_->registry().FindForTest(*kept));
  // The expired tid gets no reply, so the kept tid's ok comes first.
  EXPECT_EQ(ReplyAfter(*c, {R"({"tid":")" + *gone + R"("})", R"({"tid":")" + *kept + R"("})"}),
            R"({"re":"ok"})");
}

TEST_F(ServerExTest, RawFileThroughARegistrationIsNeverExpiredWhileSent) {
  ServerExOptions options;
  options.expiry_period = 5ms;
  Start(options);
  // A 16 MiB file, sent through the registration form.
  const std::string contents = RandomBytes(16 << 20, 3);
  folder_.Write("big.bin", contents);
  auto c = Connect(20s);
  const auto tid = c->Register(R"({"reg":"1","id":"slow"})");
  ASSERT_TRUE(tid);
  // The client reads nothing for a while: the server's writes stall.
  ASSERT_TRUE(c->SendText(R"({"tid":")" + *tid + R"(","command":"getfile","filename":"big.bin"})"));
  std::string reply;
  ASSERT_TRUE(c->ReadText(&reply));
  // The tid form replies with "command":"putfile" and the file size, and the raw contents follow.
  EXPECT_EQ(reply, R"({"command":"putfile","filename":"big.bin","filesize":")" +
                       std::to_string(contents.size()) + R"("})");
  // Once the transfer is under way, the entry is marked transferring.
  ASSERT_TRUE(WaitUntil([&] { return server_->registry().FindForTest(*tid)->transferring; }));
  // 60 s on the registry clock is far past the idle limit, yet the entry must survive the checks
  // that run meanwhile.
  offset_ += 60000;
  std::this_thread::sleep_for(50ms);  // ten expiry checks
  EXPECT_TRUE(server_->registry().FindForTest(*tid));
  std::string got(contents.size(), '\0');
  // Reading the whole file lets the server finish its writes.
  ASSERT_TRUE(c->ReadExact(reinterpret_cast<uint8_t*>(got.data()), got.size()));
  EXPECT_TRUE(got == contents);
  EXPECT_EQ(ReplyAfter(*c, {R"({"tid":")" + *tid + R"("})"}), R"({"re":"ok"})");
  // After the transfer the flag is cleared again, so normal expiry applies.
  EXPECT_FALSE(server_->registry().FindForTest(*tid)->transferring);
}

TEST_F(ServerExTest, MalformedHeadersAreIgnoredAndTooLongFramesClose) {
  Start();
  auto c = Connect();
  HeaderBytes bad = EncodeCommandHeader({kFlagData, 10, 0});
  // One altered byte makes this header invalid.
  bad[4] ^= 0x01;
  ASSERT_TRUE(c->SendBytes(bad));
  // An end header with a length, and a zero-length data header while no transfer is running, are
  // ignored as well; with the altered header that makes three.
  ASSERT_TRUE(c->SendBytes(EncodeCommandHeader({kFlagEnd, 10, 0})));
  ASSERT_TRUE(c->SendBytes(EncodeCommandHeader({kFlagData, 0, 0})));
  EXPECT_EQ(ReplyAfter(*c, {kProbe}), kProbeReply);
  EXPECT_EQ(server_->ignored_frames(), 3u);

  // A data header with length (1 << 20) + 3 = 1048579 is too long, and the server closes the
  // connection instead of ignoring it.
  ASSERT_TRUE(c->SendBytes(EncodeCommandHeader({kFlagData, (1 << 20) + 3, 0})));
  uint8_t byte;
  EXPECT_FALSE(c->ReadExact(&byte, 1));
  EXPECT_EQ(c->error(), "the server closed the connection");
}

TEST_F(ServerExTest, VanishingClientDuringAnUploadLeavesTheOldFile) {
  Start();
  // "filenameinserver" with a bare name goes straight into the dated folder, without docs\, as the
  // reply below shows.
  folder_.Write("2024/03/15/keep.txt", "old");
  auto c = Connect();
  std::string reply;
  ASSERT_TRUE(c->Exchange(R"({"$c$":"putfile","filenameinserver":"keep.txt","backup":"yes"})",
                          &reply));
  EXPECT_EQ(reply, R"({"$c$":"putfile","filename":"2024\03\15\keep.txt"})");
  CommandHeader asked;
  ASSERT_TRUE(c->ReadHeader(&asked));
  // Data frames arrive byte by byte from a slow client.
  const Bytes frame = EncodeUploadData(AsByteSpan("partial"), 0);
  // One byte per send, so the server must assemble the frame from many reads.
  for (uint8_t b : frame) ASSERT_TRUE(c->SendBytes(ByteSpan(&b, 1)));
  ASSERT_TRUE(c->ReadHeader(&asked));
  // "partial" is 7 bytes, so the next position asked is 7.
  EXPECT_EQ(asked.position, 7);
  c->Close();
  // After the client closes mid-upload, the partial file is removed.
  ASSERT_TRUE(WaitReport("not completed, partial file removed"));
  EXPECT_EQ(folder_.Read("2024/03/15/keep.txt"), "old");
  // The old file stays, and no backup is left beside it.
  EXPECT_FALSE(folder_.Exists("2024/03/15/keep.txt.bak"));
  // The connection is also closed on the server side.
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 0; }));
}

TEST_F(ServerExTest, FullDiskEndsTheUploadAndRestoresTheOldFile) {
  Start();
  folder_.Write("docs/2024/03/15/f.bin", "old");
  folder_.Write("local.bin", RandomBytes(256 << 10, 4));
  auto c = Connect();
  std::string stored;
  UploadRequest request;
  request.filename = "f.bin";
  request.backup = true;
  {
    // While this FileSizeLimit is in scope, the 256 KiB upload is expected to fail.
    testing::FileSizeLimit limit(64 << 10);
    EXPECT_FALSE(c->Upload(folder_.path() / "local.bin", request, &stored));
    ASSERT_TRUE(WaitReport("failed, partial file removed"));
  }
  // With backup on, the old file is put back and the backup removed.
  EXPECT_EQ(folder_.Read("docs/2024/03/15/f.bin"), "old");
  EXPECT_FALSE(folder_.Exists("docs/2024/03/15/f.bin.bak"));
}

TEST_F(ServerExTest, IdleConnectionsAreClosedAndTheCapRefusesMore) {
  ServerExOptions options;
  options.idle_timeout = 100ms;
  // Two connections at most, each closed after 100 ms without traffic.
  options.max_connections = 2;
  Start(options);
  auto a = Connect();
  auto b = Connect();
  EXPECT_EQ(ReplyAfter(*a, {kProbe}), kProbeReply);
  EXPECT_EQ(ReplyAfter(*b, {kProbe}), kProbeReply);
  // The third connection is refused: reading from it fails, and the refusal is reported.
  auto refused = Connect();
  uint8_t byte;
  EXPECT_FALSE(refused->ReadExact(&byte, 1));
  EXPECT_TRUE(WaitReport("2 connections are open"));
  // Nothing sent: both are closed after the idle time.
  EXPECT_FALSE(a->ReadExact(&byte, 1));
  EXPECT_EQ(a->error(), "the server closed the connection");
  // Both idle connections end on the server side too.
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 0; }));
}

TEST_F(ServerExTest, StopEndsConnectionsAndUploads) {
  Start();
  folder_.Write("u.txt", "old");
  auto c = Connect();
  std::string reply;
  ASSERT_TRUE(c->Exchange(R"({"$c$":"putfile","filenameinserver":"u.txt","backup":"yes"})", &reply));
  CommandHeader asked;
  ASSERT_TRUE(c->ReadHeader(&asked));
  // Stop is called mid-upload, while the server waits for data.
  server_->Stop();
  EXPECT_EQ(server_ex::LiveConnectionsForTest(), 0u);
  // The upload target was never created in the dated folder.
  EXPECT_FALSE(folder_.Exists("2024/03/15/u.txt"));
}

}  // namespace
}  // namespace gate
