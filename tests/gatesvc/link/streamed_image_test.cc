// A large table image loaded as it arrives: the link with its replication
// handlers against a station that the test scripts byte by byte. The station
// sends the image up to an awkward point and holds the rest back; meanwhile
// readers take the table lock and see the old table. Then the rest arrives
// (the table equals a load of the whole image), or the station closes or
// stalls, or the service stops (the old table stays, and the link connects
// anew after a read error).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "gatesvc/link/frame.h"
#include "gatesvc/link/link_thread.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/link/replication.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/cp1251.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tests/gatesvc/link/link_test_support.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_table.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// What the station does with the rest of a held reply once released.
enum class Ending { kRest, kClose, kStall };

// A message server for one link at a time: `LoggedIn` to `Hello`, the queued
// replies to polls (an empty batch when none is queued) and an empty batch
// to everything else.
class ScriptedStation {
 public:
  ScriptedStation() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~ScriptedStation() {
    {
      MutexLock lock(&mu_);
      stopping_ = true;
      if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }

  uint16_t port() const { return port_; }

  // The reply to the next poll: `message` whole, or its frame's first
  // `hold_at` bytes, then (after `Release`) the ending.
  void QueueReply(MessageKind kind, ByteSpan body, size_t hold_at = SIZE_MAX,
                  Ending ending = Ending::kRest) {
    Script s;
    EncodeFrame(EncodeMessage(kind, 0, body), false, &s.frame);
    s.hold_at = std::min(hold_at, s.frame.size());
    s.ending = ending;
    MutexLock lock(&mu_);
    scripts_.push_back(std::move(s));
  }

  // Waits until a reply is held back.
  bool WaitHeld() {
    MutexLock lock(&mu_);
    return lock.WaitFor(cv_, std::chrono::seconds(10), [this]() REQUIRES(mu_) { return held_; });
  }
  void Release() {
    {
      MutexLock lock(&mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

  size_t connections() {
    MutexLock lock(&mu_);
    return connections_;
  }
  size_t received(MessageKind kind) {
    MutexLock lock(&mu_);
    return static_cast<size_t>(std::count(kinds_.begin(), kinds_.end(), KindValue(kind)));
  }

 private:
  struct Script {
    Bytes frame;
    size_t hold_at = SIZE_MAX;
    Ending ending = Ending::kRest;
  };

  void Run() {
    for (;;) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      {
        MutexLock lock(&mu_);
        if (stopping_) {
          ::close(fd);
          return;
        }
        client_fd_ = fd;
        ++connections_;
      }
      Serve(fd);
      MutexLock lock(&mu_);
      client_fd_ = -1;
      ::close(fd);
    }
  }

  void Serve(int fd) {
    for (;;) {
      uint8_t head[kFrameHeaderSize];
      if (!ReadAll(fd, head, sizeof head)) return;
      FrameHeader header;
      if (!DecodeFrameHeader(ByteSpan(head, sizeof head), kDefaultMessageCap, &header).ok()) return;
      Bytes payload(header.carried_length);
      if (!ReadAll(fd, payload.data(), payload.size())) return;
      Bytes message;
      MessageView view;
      if (!DecodePayload(header, payload, kDefaultMessageCap, &message).ok() ||
          !DecodeMessage(message, &view).ok()) {
        return;
      }
      Script s = Next(view.header.kind);
      if (!SendAll(fd, ByteSpan(s.frame).first(s.hold_at))) return;
      if (s.hold_at == s.frame.size()) continue;
      {
        MutexLock lock(&mu_);
        held_ = true;
        cv_.notify_all();
        lock.Wait(cv_, [this]() REQUIRES(mu_) { return released_ || stopping_; });
        held_ = released_ = false;
      }
      switch (s.ending) {
        case Ending::kRest:
          if (!SendAll(fd, ByteSpan(s.frame).subspan(s.hold_at))) return;
          break;
        case Ending::kClose:
          return;
        case Ending::kStall: {
          // Silence until the link gives up and closes.
          uint8_t sink[4096];
          while (::recv(fd, sink, sizeof sink, 0) > 0) {
          }
          return;
        }
      }
    }
  }

  Script Next(uint32_t kind) {
    MutexLock lock(&mu_);
    kinds_.push_back(kind);
    Script s;
    if (kind == KindValue(MessageKind::kHello)) {
      EncodeFrame(EncodeMessage(MessageKind::kLoggedIn, 0, {}), false, &s.frame);
    } else if (kind == KindValue(MessageKind::kPoll) && !scripts_.empty()) {
      s = std::move(scripts_.front());
      scripts_.pop_front();
      return s;
    } else {
      EncodeFrame(EncodeMessage(MessageKind::kPoll, 0, BatchWriter(0).Take()), false, &s.frame);
    }
    s.hold_at = s.frame.size();
    return s;
  }

  static bool ReadAll(int fd, uint8_t* dst, size_t n) {
    for (size_t have = 0; have < n;) {
      const ssize_t got = ::recv(fd, dst + have, n - have, 0);
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }
  static bool SendAll(int fd, ByteSpan bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  Mutex mu_;
  std::condition_variable cv_;
  std::deque<Script> scripts_ GUARDED_BY(mu_);
  std::vector<uint32_t> kinds_ GUARDED_BY(mu_);
  size_t connections_ GUARDED_BY(mu_) = 0;
  int client_fd_ GUARDED_BY(mu_) = -1;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool held_ GUARDED_BY(mu_) = false;
  bool released_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// The image the tests stream: "object" of a 3000-object station, megabytes.
const Bytes& LargeImage() {
  static const Bytes image = [] {
    ScaleOptions scale;
    scale.object_count = 3000;
    return FullTableImage(*GenerateScaleStation(scale).Find("object"));
  }();
  return image;
}

// Where the image's column blocks end, as offsets into it.
std::vector<size_t> ColumnEdges(ByteSpan image) {
  std::vector<size_t> edges;
  FullTableLimits limits;
  limits.consumed = [&](size_t offset) { edges.push_back(offset); };
  TGFBaseC t("object");
  LoadFullTable(t, image, limits);
  return edges;
}

// The old "object": five records, loaded whole before the large image.
StationTable OldObjects() {
  StationTable t("object", {{1, "n_abs", 1, 4, 0}, {2, "p_d", 3, 1, 0}, {3, "name", 2, 21, 0}});
  for (int i = 0; i < 5; ++i) {
    const int32_t at = t.AppendRecord();
    t.SetInteger(1, at, 100 + i);
    t.SetText(3, at, "old" + std::to_string(i));
  }
  return t;
}

// Frame bytes before the body of the message it carries.
constexpr size_t kBodyStart = kFrameHeaderSize + kMessageHeaderSize;

enum class Where { kFrameHeader, kMessageHeader, kTableHeader, kDescriptor, kColumnEdge, kColumn, kLastByte };

size_t HoldAt(Where where, ByteSpan image) {
  const std::vector<size_t> edges = ColumnEdges(image);
  const size_t middle = edges[edges.size() / 2];
  switch (where) {
    case Where::kFrameHeader: return 10;
    case Where::kMessageHeader: return kFrameHeaderSize + 9;
    case Where::kTableHeader: return kBodyStart + 5;
    case Where::kDescriptor: return kBodyStart + edges[0] + 10;
    case Where::kColumnEdge: return kBodyStart + middle;
    case Where::kColumn: return kBodyStart + middle + kFieldDescriptorSize + 100;
    case Where::kLastByte: return kBodyStart + image.size() - 1;
  }
  return 0;
}

struct StreamCase {
  const char* name;
  Where where;
  Ending ending;
  bool terminate = false;  // the service stops while the rest is held back
};

class StreamedImageTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  void Start(milliseconds receive_wait) {
    probe_.settings.port = station_.port();
    LinkOptions o;
    o.timings = FastTimings();
    o.timings.receive_wait = receive_wait;
    o.log_path = folder_.path() / "data.log";
    link_ = std::make_unique<cl>(probe_.Hooks(), o);
    replication_ = std::make_unique<Replication>(&registry_, link_.get());
    link_->Start();
    ASSERT_TRUE(WaitFor([&] { return link_->logged_in(); }));
    station_.QueueReply(MessageKind::kFullTable, FullTableImage(OldObjects()));
    ASSERT_TRUE(WaitFor([&] { return station_.received(MessageKind::kTableLoaded) == 1; }));
  }

  void TearDown() override {
    if (link_) link_->Terminate();
  }

  // The old table as a reader sees it; the lock must come at once even
  // while the link waits for the rest of an image.
  void ExpectOldTable(const char* when) {
    if (!registry_.table_lock()->TryLockFor(milliseconds(2000))) {
      ADD_FAILURE() << when << ": the table lock is held";
      return;
    }
    TGFBaseC* t = registry_.known(KnownTable::kObject);
    const bool found = t != nullptr;
    const int32_t count = found ? t->Count() : -1;
    const std::string last = found ? t->FieldByNumberAt(3, 5)->AsString() : "";
    registry_.table_lock()->Unlock();
    EXPECT_EQ(count, 5) << when;
    EXPECT_EQ(last, "old4") << when;
  }

  // The table equals a load of `image` in one piece.
  void ExpectLoadedAsWhole(ByteSpan image) {
    TGFBaseC whole("object");
    const ImageStatus status = LoadFullTable(whole, image);
    whole.Refresh();
    RecursiveMutexLock lock(registry_.table_lock());
    TGFBaseC& got = *registry_.known(KnownTable::kObject);
    ASSERT_EQ(got.FieldCount(), whole.FieldCount()) << status.ToString();
    ASSERT_EQ(got.Count(), whole.Count());
    ASSERT_EQ(got.PhysicalCount(), whole.PhysicalCount());
    for (int f = 1; f <= whole.FieldCount(); ++f) {
      ASSERT_EQ(got.FieldByNumber(f)->name(), whole.FieldByNumber(f)->name());
      for (int32_t p = 1; p <= whole.Count(); ++p) {
        ASSERT_EQ(got.FieldByNumberAt(f, p)->AsString(), whole.FieldByNumberAt(f, p)->AsString())
            << "field " << f << " position " << p;
      }
    }
  }

  size_t ReadErrors() { return CountOf(ReadFile(folder_.path() / "data.log"), Ansi("Ошибка чтения 0")); }

  TempFolder folder_;
  ScriptedStation station_;
  LinkProbe probe_;
  TableRegistry registry_;
  std::unique_ptr<cl> link_;
  std::unique_ptr<Replication> replication_;
};

TEST_P(StreamedImageTest, ReadersKeepTheOldTableUntilTheImageIsWhole) {
  const StreamCase& c = GetParam();
  const Bytes& image = LargeImage();
  ASSERT_GT(image.size(), size_t{2} << 20);
  Start(c.ending == Ending::kStall ? milliseconds(300) : milliseconds(5000));
  station_.QueueReply(MessageKind::kFullTable, image, HoldAt(c.where, image), c.ending);
  ASSERT_TRUE(station_.WaitHeld());
  // Past the message header the link has handed the image to its handler,
  // which now waits for the rest.
  if (HoldAt(c.where, image) >= kBodyStart) {
    ASSERT_TRUE(WaitFor([&] { return link_->streamed_replies() == 1; }));
  }
  ExpectOldTable("while the image is held back");
  if (c.terminate) link_->Terminate();
  station_.Release();

  if (c.terminate) {
    ExpectOldTable("after the stop");
    EXPECT_EQ(ReadErrors(), 0u);
    return;
  }
  if (c.ending == Ending::kRest) {
    ASSERT_TRUE(WaitFor([&] { return station_.received(MessageKind::kTableLoaded) == 2; }));
    ExpectLoadedAsWhole(image);
    EXPECT_EQ(link_->streamed_replies(), 1u);
    EXPECT_EQ(station_.connections(), 1u);
    EXPECT_EQ(ReadErrors(), 0u);
    return;
  }
  // Closed or stalled: a read error, and the link connects anew.
  ASSERT_TRUE(WaitFor([&] { return station_.connections() == 2 && link_->logged_in(); }));
  ExpectOldTable("after the link connected anew");
  EXPECT_EQ(ReadErrors(), 1u);
  EXPECT_EQ(station_.received(MessageKind::kTableLoaded), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, StreamedImageTest,
    ::testing::Values(
        StreamCase{"InsideTheFrameHeader", Where::kFrameHeader, Ending::kRest},
        StreamCase{"InsideTheMessageHeader", Where::kMessageHeader, Ending::kRest},
        StreamCase{"InsideTheTableHeader", Where::kTableHeader, Ending::kRest},
        StreamCase{"InsideAFieldDescriptor", Where::kDescriptor, Ending::kRest},
        StreamCase{"AtAColumnBlockEdge", Where::kColumnEdge, Ending::kRest},
        StreamCase{"InsideAColumn", Where::kColumn, Ending::kRest},
        StreamCase{"BeforeTheLastByte", Where::kLastByte, Ending::kRest},
        StreamCase{"ClosedInsideADescriptor", Where::kDescriptor, Ending::kClose},
        StreamCase{"ClosedBeforeTheLastByte", Where::kLastByte, Ending::kClose},
        StreamCase{"StalledInsideAColumn", Where::kColumn, Ending::kStall},
        StreamCase{"StoppedAtAColumnBlockEdge", Where::kColumnEdge, Ending::kClose, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A broken image (its last column cut short) that arrives whole is swapped
// in as far as it was loaded, as readers saw a broken image loaded in place;
// no `TableLoaded` goes back for it.
TEST(StreamedBrokenImageTest, IsSwappedInAsFarAsItWasLoaded) {
  TempFolder folder;
  ScriptedStation station;
  LinkProbe probe;
  probe.settings.port = station.port();
  TableRegistry registry;
  LinkOptions o;
  o.timings = FastTimings();
  o.log_path = folder.path() / "data.log";
  cl link(probe.Hooks(), o);
  Replication replication(&registry, &link);
  bool observed_whole = true;
  std::atomic<int> observed{0};
  replication.SetLoadObserver([&](const std::string&, int32_t, bool whole) {
    observed_whole = whole;
    observed.fetch_add(1);
  });
  link.Start();
  Bytes cut = LargeImage();
  cut.resize(cut.size() - 1000);
  station.QueueReply(MessageKind::kFullTable, cut);
  ASSERT_TRUE(WaitFor([&] { return observed.load() == 1; }));
  link.Terminate();
  EXPECT_FALSE(observed_whole);
  EXPECT_EQ(link.streamed_replies(), 1u);
  EXPECT_EQ(station.received(MessageKind::kTableLoaded), 0u);
  TGFBaseC whole("object");
  EXPECT_FALSE(LoadFullTable(whole, cut).ok());
  whole.Refresh();
  RecursiveMutexLock lock(registry.table_lock());
  TGFBaseC& got = *registry.known(KnownTable::kObject);
  ASSERT_EQ(got.FieldCount(), whole.FieldCount());
  ASSERT_EQ(got.Count(), whole.Count());
  ASSERT_GT(got.Count(), 0);
  const int last = whole.FieldCount();
  for (int32_t p = 1; p <= whole.Count(); ++p) {
    ASSERT_EQ(got.FieldByNumberAt(last, p)->AsString(), whole.FieldByNumberAt(last, p)->AsString());
  }
}

}  // namespace
}  // namespace gate
