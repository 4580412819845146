/*
 * Runs TFastServer over loopback TCP. TestDevice plays a device with a blocking socket and bounded
 * waits. The FastServerTest fixture plays the core: it collects the server's text reports, takes
 * packets with GetPacket when the packet-queued callback wakes it, and answers with SendPacket by
 * the GUID in a packet's first 16 bytes. The tests cover framing, routing of answers, one packet
 * at a time per connection, the ring and unsent-byte limits, connection limits, close and stop
 * reports, and leaks. Each runs with one, two and three I/O threads.
 */
#include "gatesvc/sockets/fast_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gatesvc/sockets/device_packet.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// kWait bounds waits that should succeed, so a failure ends a test instead of hanging it. kQuiet
// is how long silence counts as proof that nothing comes.
constexpr milliseconds kWait{10000};  // for what must happen
constexpr milliseconds kQuiet{150};   // for what must not happen

// Bodies of the fixed lengths for types 1, 2 and 4.
const Bytes kType1Body = {0x01};
const Bytes kType2Body = {0x10, 0x20, 0x30, 0x00, 0x00, 0x04, 0xD2};
const Bytes kType4Body = {0, 0, 0, 0x00, 0x00, 0x30, 0x39, 0x00, 0x00, 0x00, 0x07};

Bytes Wire(uint8_t type, uint64_t sender, const Bytes& body = {}) {
  return WriteDevicePacket({type, sender, body});
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A core entry starts with the connection's GUID; the entry must hold at least guid.bytes.size()
// bytes.
Guid GuidOf(const Bytes& entry) {
  Guid guid;
  std::copy_n(entry.begin(), guid.bytes.size(), guid.bytes.begin());
  return guid;
}

// Counts every entry readdir returns, "." and ".." included, and gives 0 if the directory cannot
// be opened. Only the difference between two counts matters.
size_t CountDirEntries(const char* path) {
  size_t n = 0;
  if (DIR* dir = opendir(path)) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// A device: a plain blocking TCP client with bounded waits.
class TestDevice {
 public:
  // `receive_buffer` (bytes, 0 for the system's default) is set before
  // connecting, so the window the device offers stays small throughout.
  // `from` is the device's own loopback address (any of 127.0.0.0/8).
  explicit TestDevice(uint16_t port, int receive_buffer = 0, const char* from = nullptr) {
    // Failures of socket, setsockopt and bind go unchecked. A failed connect shows only through
    // connected().
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Nodelay is set so each small send leaves at once instead of being held back by Nagle's
    // algorithm; the byte-at-a-time test depends on this.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TestDevice() { Close(); }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  bool connected() const { return connected_; }
  // The device's own port, which the server's reports carry after the address.
  uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
  // peer into an error that ASSERT_GT reports, instead of SIGPIPE. The ASSERT returns only from
  // Send.
  void Send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }

  // Up to `n` bytes, whatever arrived before the time limit.
  Bytes Read(size_t n, milliseconds limit = kWait) {
    Bytes got;
    const auto deadline = Clock::now() + limit;
    // Stops early at the deadline, at end of stream (0) or on an error (below 0). Each recv asks
    // for no more than is still missing, so the bytes of a later answer stay in the socket.
    while (got.size() < n) {
      if (!WaitReadable(deadline)) break;
      uint8_t buf[65536];
      const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

  // True when nothing arrives (and the connection stays open) for `quiet`.
  bool Quiet(milliseconds quiet = kQuiet) {
    // The server closing also breaks the quiet, because poll reports POLLIN for the end of stream
    // as well as for data.
    return !WaitReadable(Clock::now() + quiet);
  }

  // True when the server ends the connection within the limit.
  bool Closed(milliseconds limit = kWait) {
    // Reads and discards any data until recv returns 0 or an error. Gives false if the deadline
    // passes while the connection is still open.
    const auto deadline = Clock::now() + limit;
    while (WaitReadable(deadline)) {
      uint8_t buf[4096];
      const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return true;
    }
    return false;
  }

  // Closes with a reset instead of the orderly close.
  void Reset() {
    // Linger on with a zero timeout is what makes the following close() drop unsent data and send
    // a reset.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }

  // Closes the sending side only; the device still reads.
  void ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

  // Setting fd_ to -1 means a second call closes nothing, as when the destructor runs after Close
  // or Reset.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // The time left is clamped at 0, so a deadline already past polls once without waiting. Gives
  // true only when poll reports an event.
  bool WaitReadable(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) > 0;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// The server with a core that waits for packets as the real one does: woken
// by the packet-queued callback. The parameter is the number of I/O threads.
class FastServerTest : public ::testing::TestWithParam<int> {
 protected:
  // any_free_port and the thread count from the test parameter override whatever the test passed
  // in.
  void StartServer(FastServerOptions options = {}) {
    options.any_free_port = true;
    options.io_threads = GetParam();
    server_ = std::make_unique<TFastServer>(
        options,
        [this](const std::string& text) {
          std::lock_guard<std::mutex> lock(mu_);
          reports_.push_back(text);
          cv_.notify_all();
        },
        [this] {
          // The callback counts the call, then takes and releases mu_ before notifying. A
          // WaitPacket caller that has just seen GetPacket fail still holds mu_, so the wake-up
          // cannot fall between its check and its sleep and be lost.
          ++queued_;
          { std::lock_guard<std::mutex> lock(mu_); }
          cv_.notify_all();
        });
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // port() is the port actually bound, which is nonzero once any_free_port has picked one.
    ASSERT_NE(server_->port(), 0);
  }

  // GetPacket is the wait predicate, so it runs at once, on every wake-up and at the limit. The
  // packet is a core entry: GUID, then the type at byte 16, the sender number from byte 17 and the
  // body from byte 25.
  std::optional<Bytes> WaitPacket(milliseconds limit = kWait) {
    Bytes packet;
    std::unique_lock<std::mutex> lock(mu_);
    if (cv_.wait_for(lock, limit, [&] { return server_->GetPacket(&packet); })) return packet;
    return std::nullopt;
  }

  // This also takes a packet if one comes, so use it only where no packet is expected.
  bool NoPacket(milliseconds quiet = kQuiet) { return !WaitPacket(quiet).has_value(); }

  void Answer(const Bytes& packet, const Bytes& answer) {
    ASSERT_TRUE(server_->SendPacket(GuidOf(packet), answer));
  }

  // Waits until a report equal to `text` has arrived.
  bool WaitReport(const std::string& text, milliseconds limit = kWait) {
    // Every report so far is searched, not only new ones, so a report that arrived before the call
    // still counts.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const std::string& r : reports_) {
        if (r == text) return true;
      }
      return false;
    });
  }
  // Returns a copy under mu_, since server threads may append at any time.
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }

  static std::string Prefix(const TestDevice& device) {
    return Ansi("Сообщение от клиента 127.0.0.1:") + std::to_string(device.local_port()) + ": ";
  }

  // Polls every 2 ms, for states no callback signals, such as connection counts.
  bool WaitUntil(const std::function<bool()>& done, milliseconds limit = kWait) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }

  // mu_ guards reports_ and is the lock that cv_ waits on for both reports and packets.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
  std::atomic<int> queued_{0};  // calls of the packet-queued callback
  std::unique_ptr<TFastServer> server_;
};

// For each type the core entry is 25 bytes plus the body. The answer bytes are arbitrary and end
// with the type, so each round's answer differs and must reach the device unchanged.
TEST_P(FastServerTest, EveryPacketTypeReachesTheCoreInItsFormAndTheAnswerGoesBack) {
  StartServer();
  const struct {
    uint8_t type;
    Bytes body;
  } cases[] = {{1, kType1Body}, {2, kType2Body}, {3, {}}, {4, kType4Body}};
  TestDevice device(server_->port());
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.type});
    device.Send(Wire(c.type, 1, c.body));
    const auto packet = WaitPacket();
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->size(), 25 + c.body.size());
    EXPECT_EQ((*packet)[16], c.type);
    // Sender number 1 arrives as 01 00 00 00 00 00 00 00.
    EXPECT_EQ(Bytes(packet->begin() + 17, packet->begin() + 25), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(packet->begin() + 25, packet->end()), c.body);

    const Bytes answer = {0xFF, 0, 0, 0, 6, 0xFE, 0, 0, 0, 0, c.type};
    Answer(*packet, answer);
    EXPECT_EQ(device.Read(answer.size()), answer);
  }
  // Reports come from server threads, so the server's report is waited for instead of read at
  // once.
  EXPECT_TRUE(WaitReport(Ansi("Сервер начал работу")));
}

// A core that sleeps until the callback wakes it, and then takes packets
// until the ring is empty, as the service's core does: no packet may be left
// in the ring without a wake-up, however the devices' packets interleave with
// the core's draining. Each device sends its next packet as soon as its
// answer is in, so a stranded packet stops its device.
TEST_P(FastServerTest, ACoreWokenOnlyByTheCallbackTakesEveryPacket) {
  std::mutex core_mu;
  std::condition_variable core_cv;
  // The callback sets woken under core_mu, and the core clears it before draining. A packet queued
  // during a drain sets it again, and the core goes round once more.
  bool woken = false;
  bool stop = false;
  FastServerOptions options;
  options.any_free_port = true;
  options.io_threads = GetParam();
  // No report callback is given, and this server uses the test's own options instead of
  // StartServer.
  TFastServer server(options, {}, [&] {
    {
      std::lock_guard<std::mutex> lock(core_mu);
      woken = true;
    }
    core_cv.notify_one();
  });
  ASSERT_TRUE(server.Start());
  std::thread core([&] {
    Bytes packet;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(core_mu);
        core_cv.wait(lock, [&] { return woken || stop; });
        if (stop) return;
        woken = false;
      }
      while (server.GetPacket(&packet)) server.SendPacket(GuidOf(packet), Bytes{0xAB});
    }
  });

  // There are 16 devices sending 200 packets each. Every device waits for its one-byte answer
  // before sending again, so answered reaches 3200 only if no packet is ever stranded.
  constexpr int kDevices = 16;
  constexpr int kPackets = 200;
  std::vector<std::thread> devices;
  std::atomic<int> answered{0};
  for (int d = 0; d < kDevices; ++d) {
    devices.emplace_back([&, d] {
      TestDevice device(server.port());
      for (int i = 0; i < kPackets; ++i) {
        device.Send(Wire(3, static_cast<uint64_t>(d)));
        // A missing or wrong answer ends the device early. The shortfall then shows in the final
        // count instead of as a hang.
        if (device.Read(1) != Bytes{0xAB}) return;
        answered.fetch_add(1);
      }
    });
  }
  for (auto& t : devices) t.join();
  {
    std::lock_guard<std::mutex> lock(core_mu);
    stop = true;
  }
  // stop is set under core_mu before the notify, so the core cannot miss it between its predicate
  // check and its sleep.
  core_cv.notify_one();
  core.join();
  EXPECT_EQ(answered.load(), kDevices * kPackets);
}

// Each block starts with a byte that is no type (0 or 5). In the third block a valid type-3 packet
// starts at the second byte, yet nothing reaches the core. The server neither answers nor closes,
// and the later packet shows it reads on.
TEST_P(FastServerTest, BlocksStartingWithNoPacketTypeAreIgnoredAndTheConnectionStaysOpen) {
  StartServer();
  TestDevice device(server_->port());
  for (const Bytes& block : {Bytes{0x00}, Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 1},
                             Bytes{0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 1, 0x04}}) {
    device.Send(block);
    EXPECT_TRUE(NoPacket());
    // A 1 ms check, after the 150 ms NoPacket wait, that the server has neither sent anything nor
    // closed.
    EXPECT_TRUE(device.Quiet(milliseconds(1)));
  }
  device.Send(Wire(3, 42));
  const auto packet = WaitPacket();
  ASSERT_TRUE(packet);
  // 42 is the low byte of the little-endian sender number at byte 17.
  EXPECT_EQ((*packet)[17], 42);
}

// Three packets of 20, 9 and 10 bytes are sent three ways, each on a fresh connection: whole, in
// pieces that cut every packet, and one byte at a time.
TEST_P(FastServerTest, SplitMergedAndByteAtATimePacketsAreCutByTheirLength) {
  StartServer();
  const Bytes a = Wire(4, 11, kType4Body);
  const Bytes b = Wire(3, 12);
  const Bytes c = Wire(1, 13, kType1Body);
  const Bytes stream = Concat({a, b, c});

  struct Way {
    const char* name;
    std::vector<size_t> cuts;  // sizes of the pieces sent one after the other
  };
  std::vector<size_t> bytewise(stream.size(), 1);
  // The split sends 5, 18, 7 and 9 bytes, cutting a, b and c in turn.
  const Way ways[] = {
      {"merged", {stream.size()}},
      {"split inside packets", {5, a.size() - 5 + 3, b.size() - 3 + 1, c.size() - 1}},
      {"byte at a time", bytewise},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TestDevice device(server_->port());
    // Sending runs on its own thread with 1 ms pauses while this thread takes and answers packets.
    // The next packet is handed over only after an answer, so the two must overlap.
    std::thread sender([&] {
      size_t at = 0;
      for (size_t piece : way.cuts) {
        device.Send(Bytes(stream.begin() + at, stream.begin() + at + piece));
        at += piece;
        std::this_thread::sleep_for(milliseconds(1));
      }
    });
    for (uint64_t sender_number : {11, 12, 13}) {
      const auto packet = WaitPacket();
      ASSERT_TRUE(packet);
      EXPECT_EQ((*packet)[17], sender_number);
      // One packet at a time: the next is not handed over before the answer.
      EXPECT_TRUE(NoPacket(milliseconds(30)));
      Answer(*packet, {});
    }
    sender.join();
  }
}

// Both packets go out in one send. The second reaches the core only after the empty answer to the
// first, and the device receives no bytes for that answer.
TEST_P(FastServerTest, AnEmptyAnswerReleasesWithoutSending) {
  StartServer();
  TestDevice device(server_->port());
  device.Send(Concat({Wire(3, 1), Wire(3, 2)}));
  const auto first = WaitPacket();
  ASSERT_TRUE(first);
  EXPECT_TRUE(NoPacket());
  Answer(*first, {});
  const auto second = WaitPacket();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[17], 2);
  EXPECT_TRUE(device.Quiet());
}

TEST_P(FastServerTest, AnAnswerWithAnUnknownGuidIsDropped) {
  StartServer();
  TestDevice device(server_->port());
  device.Send(Wire(3, 1));
  const auto packet = WaitPacket();
  ASSERT_TRUE(packet);

  // Flipping the first byte gives a GUID that matches no connection. SendPacket still returns
  // true, so acceptance says nothing of delivery, and the device gets nothing.
  Guid stranger = GuidOf(*packet);
  stranger.bytes[0] ^= 0xFF;
  EXPECT_TRUE(server_->SendPacket(stranger, Bytes{0xEE, 0xEE}));
  EXPECT_TRUE(device.Quiet());
  // The connection still waits for its own answer.
  Answer(*packet, {0x11, 0x22});
  EXPECT_EQ(device.Read(2), (Bytes{0x11, 0x22}));
  EXPECT_TRUE(device.Quiet());
}

// Answers given in the reverse order of the packets still reach their own devices.
TEST_P(FastServerTest, AnswersGoToTheConnectionWithTheSameGuid) {
  StartServer();
  TestDevice one(server_->port());
  TestDevice two(server_->port());
  one.Send(Wire(3, 1));
  const auto from_one = WaitPacket();
  two.Send(Wire(3, 2));
  const auto from_two = WaitPacket();
  ASSERT_TRUE(from_one && from_two);
  EXPECT_NE(GuidOf(*from_one), GuidOf(*from_two));
  Answer(*from_two, {2});
  Answer(*from_one, {1});
  EXPECT_EQ(one.Read(1), Bytes{1});
  EXPECT_EQ(two.Read(1), Bytes{2});
}

// Many connections spread over the I/O threads; the core's answers arrive
// from two threads at once and in an order unrelated to the connections'.
TEST_P(FastServerTest, AmongManyConnectionsEachAnswerReachesItsOwnAcrossThreads) {
  StartServer();
  // Device i sends sender number i+1, so its answer can be told apart from the others.
  constexpr int kDevices = 60;
  std::vector<std::unique_ptr<TestDevice>> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(std::make_unique<TestDevice>(server_->port()));
    devices.back()->Send(Wire(3, static_cast<uint8_t>(i + 1)));
  }
  std::vector<Bytes> packets;
  while (packets.size() < kDevices) {
    const auto packet = WaitPacket();
    ASSERT_TRUE(packet) << packets.size() << " packets arrived";
    packets.push_back(*packet);
  }
  // IoThreadOf maps a GUID and the thread count to a thread. With 60 connections every thread is
  // expected to hold one, so answers are routed through every thread.
  std::set<size_t> threads;
  for (const Bytes& packet : packets) {
    threads.insert(TFastServer::IoThreadOf(GuidOf(packet), static_cast<size_t>(GetParam())));
  }
  EXPECT_EQ(threads.size(), static_cast<size_t>(GetParam()));

  // Each answer carries the number its device sent.
  auto answer_every_other = [&](size_t first) {
    // i runs down by 2 from index 59 or 58. Once it passes 0 the size_t wraps to a huge value and
    // the i < size check ends the loop, so the two callers answer disjoint halves.
    for (size_t i = packets.size() - 1 - first; i < packets.size(); i -= 2) {
      EXPECT_TRUE(server_->SendPacket(GuidOf(packets[i]), Bytes{packets[i][17], 0x5A}));
    }
  };
  std::thread other_core(answer_every_other, 1);
  answer_every_other(0);
  other_core.join();
  for (int i = 0; i < kDevices; ++i) {
    EXPECT_EQ(devices[i]->Read(2), (Bytes{static_cast<uint8_t>(i + 1), 0x5A})) << "device " << i;
  }
  // Quiet(0) polls once without waiting, showing that no device got a second answer.
  for (const auto& device : devices) EXPECT_TRUE(device->Quiet(milliseconds(0)));
  // Exactly one answer goes out per device.
  EXPECT_EQ(server_->packets_out(), static_cast<uint64_t>(kDevices));
}

// With answer_wait at 500 ms the first packet is left unanswered. After the wait the server
// reports it and passes on the connection's second packet, and the other connection is served all
// along.
TEST_P(FastServerTest, AnUnansweredPacketHoldsItsConnectionOnlyForTheAnswerWait) {
  FastServerOptions options;
  options.answer_wait = milliseconds(500);
  StartServer(options);
  TestDevice waiting(server_->port());
  TestDevice other(server_->port());
  waiting.Send(Concat({Wire(3, 1), Wire(3, 2)}));
  const auto first = WaitPacket();
  ASSERT_TRUE(first);

  // Another connection is served meanwhile, and after the wait the waiting
  // connection's next packet goes in.
  other.Send(Wire(3, 9));
  std::optional<Bytes> from_other;
  std::optional<Bytes> second;
  // The other connection's packet and the waiting connection's second packet may arrive in either
  // order; sender number 9 tells them apart.
  for (int k = 0; k < 2; ++k) {
    auto packet = WaitPacket();
    ASSERT_TRUE(packet);
    if ((*packet)[17] == 9) {
      Answer(*packet, {9});
      from_other = std::move(packet);
    } else {
      second = std::move(packet);
    }
  }
  ASSERT_TRUE(from_other && second);
  EXPECT_EQ((*second)[17], 2);
  Answer(*second, {0x22});
  EXPECT_EQ(other.Read(1), Bytes{9});
  EXPECT_EQ(waiting.Read(1), Bytes{0x22});
  EXPECT_TRUE(WaitReport(Prefix(waiting) +
                         Ansi("Нет ответа на пакет, чтение продолжено; ожидание, мс: 500")));

  // An answer arriving while the connection waits for none is dropped.
  Answer(*first, {0x77});
  EXPECT_TRUE(waiting.Quiet());
  // The connection still serves later packets, each with its own answer.
  waiting.Send(Wire(3, 3));
  const auto third = WaitPacket();
  ASSERT_TRUE(third);
  Answer(*third, {0x33});
  EXPECT_EQ(waiting.Read(1), Bytes{0x33});
}

// ring_capacity 1: the holder's packet fills the incoming ring until the core takes it, so the
// second device's packet is dropped and counted. Waiting for queued_ to reach 1 makes sure the
// first packet is in before the second is sent.
TEST_P(FastServerTest, AFullIncomingRingDropsThePacketAndTheConnectionReadsOn) {
  FastServerOptions options;
  options.ring_capacity = 1;
  StartServer(options);
  TestDevice holder(server_->port());
  holder.Send(Wire(3, 1));
  ASSERT_TRUE(WaitUntil([&] { return queued_ == 1; }));

  TestDevice dropped(server_->port());
  dropped.Send(Wire(3, 2));
  ASSERT_TRUE(WaitUntil([&] { return server_->dropped_packets() == 1; }));
  const auto held = WaitPacket();
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)[17], 1);
  EXPECT_TRUE(NoPacket());

  // The drop leaves the connection free, and its next packet reaches the core.
  dropped.Send(Wire(3, 3));
  const auto next = WaitPacket();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[17], 3);
}

// Before Start, answers only fill the outgoing ring: three fit with capacity 3 and the fourth is
// refused. The overload that takes raw bytes refuses an entry of 15 bytes.
TEST_P(FastServerTest, AFullOutgoingRingRefusesTheAnswer) {
  FastServerOptions options;
  options.port = 0;  // no listening; answers are routed only after Start
  options.ring_capacity = 3;
  server_ = std::make_unique<TFastServer>(options);
  const Guid guid{};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(server_->SendPacket(guid, Bytes{1}));
  EXPECT_FALSE(server_->SendPacket(guid, Bytes{1}));
  EXPECT_FALSE(server_->SendPacket(Bytes(15, 0)));  // shorter than a GUID

  // After Start the queued answers find no connection and are dropped, so within the wait
  // SendPacket succeeds again. The incoming ring stays empty.
  ASSERT_TRUE(server_->Start());
  EXPECT_EQ(server_->port(), 0);
  // Routed to no connection and dropped, the ring takes answers again.
  EXPECT_TRUE(WaitUntil([&] { return server_->SendPacket(guid, Bytes{1}); }));
  Bytes packet;
  EXPECT_FALSE(server_->GetPacket(&packet));
}

// max_unsent_bytes of 64 MiB lets an 8 MiB answer wait unsent while reading goes on. The device's
// 16 KiB receive buffer keeps the server's sends partial.
TEST_P(FastServerTest, PartialSendsCompleteAndALaterAnswerIsAppended) {
  FastServerOptions options;
  options.max_unsent_bytes = size_t{64} << 20;
  StartServer(options);
  TestDevice device(server_->port(), 16384);

  Bytes big(8 << 20);
  // Each byte depends on i / 251 as well as on i, so shifted or repeated 256-byte chunks do not
  // match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  device.Send(Wire(3, 1));
  const auto first = WaitPacket();
  ASSERT_TRUE(first);
  Answer(*first, big);
  // The device reads nothing yet; its next packet is taken all the same.
  device.Send(Wire(3, 2));
  const auto second = WaitPacket();
  ASSERT_TRUE(second);
  const Bytes small = {0xAB, 0xCD, 0xEF};
  Answer(*second, small);

  // 20 s to read 9 MiB through a small window. The small answer must come after all of the big
  // one, not inside it.
  const Bytes got = device.Read(big.size() + small.size(), milliseconds(20000));
  ASSERT_EQ(got.size(), big.size() + small.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
  EXPECT_EQ(Bytes(got.end() - 3, got.end()), small);
  EXPECT_TRUE(device.Quiet());
}

// After the device shuts its sending side, the server reports the close, yet the whole 4 MiB
// answer still goes out before the connection's thread stops. The reports are exactly the three
// listed.
TEST_P(FastServerTest, ADeviceThatClosedItsSideStillGetsTheWholeAnswer) {
  FastServerOptions options;
  options.max_unsent_bytes = size_t{64} << 20;  // reading goes on while the answer is sent
  StartServer(options);
  TestDevice device(server_->port(), 16384);
  const std::string prefix = Prefix(device);
  device.Send(Wire(3, 1));
  device.ShutdownSend();
  const auto packet = WaitPacket();
  ASSERT_TRUE(packet);
  const Bytes big(4 << 20, 0x3C);
  Answer(*packet, big);
  // Asks for one byte more than was sent, so the read ends only at the close; this also checks
  // that nothing follows the answer.
  EXPECT_EQ(device.Read(big.size() + 1, milliseconds(20000)), big);
  EXPECT_TRUE(WaitReport(prefix + Ansi("Нить остановлена")));
  const std::vector<std::string> expected = {Ansi("Сервер начал работу"),
                                             prefix + Ansi("Клиент закрыл соединение"),
                                             prefix + Ansi("Нить остановлена")};
  EXPECT_EQ(Reports(), expected);
}

// With max_unsent_bytes at 1 KiB, the 8 MiB answer goes over the limit and reading pauses. The
// second packet reaches the core only once the device has read the answer.
TEST_P(FastServerTest, ReadingPausesWhileTooManyAnswerBytesWaitToBeSent) {
  FastServerOptions options;
  options.max_unsent_bytes = 1024;
  StartServer(options);
  TestDevice device(server_->port(), 16384);

  const Bytes big(8 << 20, 0x5A);
  device.Send(Wire(3, 1));
  const auto first = WaitPacket();
  ASSERT_TRUE(first);
  Answer(*first, big);
  device.Send(Wire(3, 2));
  EXPECT_TRUE(NoPacket(milliseconds(300)));

  EXPECT_EQ(device.Read(big.size(), milliseconds(20000)).size(), big.size());
  const auto second = WaitPacket();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[17], 2);
}

// With idle_timeout at 200 ms, a connection that sends nothing is closed. Both the timeout report
// and the thread's stop report arrive, and the connection count falls to 0.
TEST_P(FastServerTest, AnIdleConnectionIsClosed) {
  FastServerOptions options;
  options.idle_timeout = milliseconds(200);
  StartServer(options);
  TestDevice device(server_->port());
  EXPECT_TRUE(device.Closed());
  EXPECT_TRUE(WaitReport(Prefix(device) + Ansi("Нить остановлена")));
  EXPECT_TRUE(WaitReport(Prefix(device) + Ansi("Соединение закрыто: нет обмена с клиентом, мс: 200")));
  EXPECT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 0; }));
}

// With max_connections at 2, a third connection is closed at once with a report naming the limit.
// Once one connection leaves, a new one is served.
TEST_P(FastServerTest, AConnectionOverTheMaximumIsClosedAtOnce) {
  FastServerOptions options;
  options.max_connections = 2;
  StartServer(options);
  TestDevice one(server_->port());
  TestDevice two(server_->port());
  // Waiting for the count of 2 makes sure both connections are accepted before the third connects,
  // so the third is the one over the limit.
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 2; }));
  TestDevice three(server_->port());
  EXPECT_TRUE(three.Closed());
  EXPECT_TRUE(WaitReport(Prefix(three) +
                         Ansi("Соединение закрыто: превышено наибольшее число подключений 2")));

  one.Close();
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 1; }));
  TestDevice four(server_->port());
  four.Send(Wire(3, 4));
  EXPECT_TRUE(WaitPacket());
}

TEST_P(FastServerTest, APeerOverItsShareIsClosedAtOnceAndOthersAreServed) {
  FastServerOptions options;
  options.max_connections_per_peer = 2;
  StartServer(options);
  TestDevice one(server_->port(), 0, "127.0.0.2");
  TestDevice two(server_->port(), 0, "127.0.0.2");
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 2; }));
  TestDevice three(server_->port(), 0, "127.0.0.2");
  EXPECT_TRUE(three.Closed());
  EXPECT_TRUE(WaitReport(
      Ansi("Сообщение от клиента 127.0.0.2:") + std::to_string(three.local_port()) + ": " +
      Ansi("Соединение закрыто: превышено наибольшее число подключений с одного адреса 2")));
  EXPECT_EQ(server_->refused_connections(), 1u);

  TestDevice other(server_->port(), 0, "127.0.0.3");
  other.Send(Wire(3, 4));
  EXPECT_TRUE(WaitPacket());
  // A slot the peer gives back is its own again.
  one.Close();
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 2; }));
  TestDevice four(server_->port(), 0, "127.0.0.2");
  four.Send(Wire(3, 5));
  EXPECT_TRUE(WaitPacket());
}

// An orderly close by the device gives exactly these three reports in this order, and then the
// server drops the connection.
TEST_P(FastServerTest, ThePeerClosingIsReportedThenTheConnectionEnds) {
  StartServer();
  TestDevice device(server_->port());
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 1; }));
  // Taken before Close, since local_port needs the open socket.
  const std::string prefix = Prefix(device);
  device.Close();
  ASSERT_TRUE(WaitReport(prefix + Ansi("Нить остановлена")));
  const std::vector<std::string> reports = Reports();
  const std::vector<std::string> expected = {Ansi("Сервер начал работу"),
                                             prefix + Ansi("Клиент закрыл соединение"),
                                             prefix + Ansi("Нить остановлена")};
  EXPECT_EQ(reports, expected);
  EXPECT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 0; }));
}

// After a reset, the error text past its fixed start varies, so only the start is compared, with
// rfind at position 0.
TEST_P(FastServerTest, AResetConnectionIsReportedAsBrokenThenEnds) {
  StartServer();
  TestDevice device(server_->port());
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 1; }));
  const std::string prefix = Prefix(device);
  device.Reset();
  ASSERT_TRUE(WaitReport(prefix + Ansi("Нить остановлена")));
  const std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].rfind(prefix + Ansi("Ошибка в событии FD_CLOSE: "), 0), 0u) << reports[1];
  EXPECT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 0; }));
}

// Stop is called while the core holds an unanswered packet. Reports come in the listed order,
// port() then reads 0, and a second Stop adds no report.
TEST_P(FastServerTest, StopEndsEveryConnectionAndReportsInOrder) {
  StartServer();
  TestDevice device(server_->port());
  device.Send(Wire(3, 1));
  ASSERT_TRUE(WaitPacket());
  const std::string prefix = Prefix(device);
  server_->Stop();
  EXPECT_TRUE(device.Closed());
  const std::vector<std::string> expected = {
      Ansi("Сервер начал работу"), Ansi("Сервер получил сигнал завершения работы"),
      prefix + Ansi("Нить остановлена"), Ansi("Сервер завершил работу")};
  EXPECT_EQ(Reports(), expected);
  EXPECT_EQ(server_->port(), 0);
  server_->Stop();  // a second Stop does nothing
  EXPECT_EQ(Reports().size(), expected.size());
}

// A second server on the port already in use fails to start. Its error names the port and is its
// only report. Mode 3 fails with an error of its own.
TEST_P(FastServerTest, StartFailuresAreReported) {
  StartServer();
  std::vector<std::string> reports;
  FastServerOptions taken;
  taken.port = server_->port();
  TFastServer second(taken, [&](const std::string& text) { reports.push_back(text); });
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find(std::to_string(taken.port)), std::string::npos) << error;
  EXPECT_EQ(reports, std::vector<std::string>{error});

  FastServerOptions mode;
  mode.any_free_port = true;
  mode.mode = 3;
  TFastServer third(mode);
  EXPECT_FALSE(third.Start(&error));
  EXPECT_EQ(error, Ansi("Неподдерживаемый режим протокола клиента: 3"));
}

// Before measuring, one connection is placed on each I/O thread (up to 200 tries), since a poller
// opens its descriptors with its first connection. Then 1000 connections come and go: each tenth,
// starting with the first, exchanges a packet, and those at i % 20 == 5 leave one unanswered.
// Threads and descriptors must end at the counts taken before.
TEST_P(FastServerTest, ConnectDisconnectCyclesLeakNoThreadsSocketsOrConnections) {
  FastServerOptions options;
  options.answer_wait = milliseconds(100);
  StartServer(options);
  // A connection on each I/O thread first: a thread's poller opens its
  // descriptors when its first connection arrives. The GUID picks the thread.
  std::set<size_t> warmed;
  for (int i = 0; i < 200 && warmed.size() < static_cast<size_t>(GetParam()); ++i) {
    TestDevice warmup(server_->port());
    warmup.Send(Wire(3, 1));
    const auto packet = WaitPacket();
    ASSERT_TRUE(packet);
    warmed.insert(TFastServer::IoThreadOf(GuidOf(*packet), static_cast<size_t>(GetParam())));
  }
  ASSERT_EQ(warmed.size(), static_cast<size_t>(GetParam()));
  // Warm-up connections must be gone before counting, or their threads and descriptors would be
  // counted.
  ASSERT_TRUE(WaitUntil([&] { return server_->ConnectionCountForTest() == 0; }));
  const size_t threads = CountDirEntries("/proc/self/task");
  const size_t descriptors = CountDirEntries("/proc/self/fd");
  for (int i = 0; i < 1000; ++i) {
    TestDevice device(server_->port());
    ASSERT_TRUE(device.connected());
    if (i % 10 == 0) {
      device.Send(Wire(3, static_cast<uint64_t>(i)));
      const auto packet = WaitPacket();
      ASSERT_TRUE(packet);
      Answer(*packet, {1, 2, 3});
      ASSERT_EQ(device.Read(3).size(), 3u);
    }
    // Every other device leaves with a packet still unanswered.
    if (i % 20 == 5) {
      device.Send(Wire(3, 1));
      ASSERT_TRUE(WaitPacket());
    }
  }
  // Checks both this server's connection count and the process-wide count of live connections.
  EXPECT_TRUE(WaitUntil([&] {
    return server_->ConnectionCountForTest() == 0 && TFastServer::LiveConnectionsForTest() == 0;
  }, milliseconds(10000)));
  EXPECT_EQ(CountDirEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountDirEntries("/proc/self/fd"), descriptors);
}

// With one I/O thread, and with two and three, where connections live on
// each and every thread takes the answers for its own connections.
INSTANTIATE_TEST_SUITE_P(IoThreads, FastServerTest, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           // Names the instances 1Thread, 2Threads and 3Threads.
                           return std::to_string(param_info.param) + "Thread" + (param_info.param > 1 ? "s" : "");
                         });

}  // namespace
}  // namespace gate
