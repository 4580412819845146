#pragma once

// The message server's side of the link, for tests, benchmarks and the
// demo: `StationServer` accepts the link's connection, answers `Hello` with
// `LoggedIn`, answers every further message with exactly one reply, serves
// the station's tables after each login (`TableList`, then `FullTable` and
// `TableComplete` per table), takes change images (`InsertRecord`,
// `EditRecord`) and answers them with `PostAck`, sending the resulting
// record updates in the next batch reply.
//
// A test can script extra replies (`Disconnect`, `Stop`, `DropAll`, ...),
// put messages into the next batch replies, compress the replies, and ask
// for faults: a delayed reply, no reply, a close in the middle of a frame,
// a broken frame or message header.
//
// The server runs one thread and serves one link at a time: while a link is
// connected, another connection (a stray client, a port scan) is closed at
// once and the link goes on undisturbed. A new connection takes over only
// from a link that has gone (closed its side) or has been silent for
// `replace_silent_after` (a link polls every second, so one that silent is
// dead without having said so). All public members are safe to call from
// any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/mutex.h"
#include "gatesvc/link/frame.h"
#include "gatesvc/link/message_kind.h"
#include "gatesvc/link/link_socket.h"

namespace gate {

// One table as the station serves it: its name and its full-table image.
struct ServedTable {
  std::string name;
  std::shared_ptr<const Bytes> full_image;
};

// What a change image did to the station's tables: the table it named
// (for the `PostAck`) and the record update images to send back.
struct ChangeResult {
  bool ok = false;
  std::string table;
  std::vector<Bytes> record_updates;
};
// Applies an `InsertRecord` or `EditRecord` image to the station's tables.
using ChangeHandler = std::function<ChangeResult(MessageKind kind, ByteSpan image)>;
// The tables to serve, asked for at every login.
using TableSource = std::function<std::vector<ServedTable>()>;
// A line about what the server did (for the program's output).
using EventSink = std::function<void(const std::string& line)>;
// Sees the body of every poll before its batch reply is built, with the
// number of the connection (1 for the first); it may queue batch items for
// that reply (the day files' chunks).
using PollObserver = std::function<void(ByteSpan poll_body, size_t connection)>;
// Answers a `DeviceRelay` (a device's command relayed by the service): the
// body of the `DeviceAnswer` that the reply to it carries, or nullopt for
// none.
using DeviceRelayHandler = std::function<std::optional<Bytes>(ByteSpan relay)>;

enum class FaultKind {
  kDelayReply,          // the reply leaves after `delay`
  kNoReply,             // the message is not answered at all
  kCloseWithoutReply,   // the connection is closed instead of answering
  kCloseMidFrame,       // half of the reply's frame, then the close
  kStallMidFrame,       // half of the reply's frame, then silence
  kBrokenFrameHeader,   // the frame starts with 0x00
  kBrokenMessageHeader, // the message's end byte is not 0xFE
  kResetAfterReply,     // the reply, then the connection reset (the link's
                        // next send fails)
};

struct Fault {
  FaultKind kind = FaultKind::kDelayReply;
  std::chrono::milliseconds delay{0};
};

struct StationServerOptions {
  std::string bind_address = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port, see port()
  bool compress_replies = false;
  // false: `Hello` is answered with an empty batch reply, never `LoggedIn`.
  bool answer_hello = true;
  // Whether each login starts serving the tables.
  bool serve_tables_on_login = true;
  // Full tables ride inside batch replies instead of standing alone.
  bool full_tables_in_batch = false;
  size_t message_cap = kDefaultMessageCap;
  // A connected link silent this long gives way to a new connection.
  std::chrono::milliseconds replace_silent_after{std::chrono::seconds(40)};
  // The server date-time at the start of every batch reply.
  std::function<double()> clock;
};

// A message the server received, as it arrived.
struct ReceivedMessage {
  uint32_t kind = 0;
  uint64_t sequence = 0;
  uint32_t body_length = 0;  // the header's field
  Bytes body;
  bool compressed = false;
  Bytes frame_header;  // the 21 bytes of the frame header
  size_t connection = 0;  // 1 for the first connection, and so on
};

class StationServer {
 public:
  explicit StationServer(StationServerOptions options = {});
  ~StationServer();
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  // Binds, listens and starts the thread; false when the port is taken.
  bool Start();
  void Stop();
  uint16_t port() const { return port_.load(); }

  // The station's tables, served in this order at every login.
  void SetTables(std::vector<ServedTable> tables) EXCLUDES(mu_);
  void SetTableSource(TableSource source) EXCLUDES(mu_);
  void SetEventSink(EventSink sink) EXCLUDES(mu_);
  void SetChangeHandler(ChangeHandler handler) EXCLUDES(mu_);
  void SetPollObserver(PollObserver observer) EXCLUDES(mu_);
  void SetDeviceRelayHandler(DeviceRelayHandler handler) EXCLUDES(mu_);
  void SetCompression(bool on) { compress_.store(on); }
  void SetAnswerHello(bool on) { answer_hello_.store(on); }

  // A standalone reply, sent as the answer to the next message that needs
  // no particular answer (a poll, a notice, `TableLoaded`, ...).
  void QueueReply(MessageKind kind, Bytes body) EXCLUDES(mu_);
  void QueueReply(uint32_t kind, Bytes body) EXCLUDES(mu_);
  // A message for the next batch reply.
  void QueueBatchItem(MessageKind kind, Bytes body) EXCLUDES(mu_);
  void QueueBatchItem(uint32_t kind, Bytes body) EXCLUDES(mu_);
  // A raw batch reply body, sent as the next batch reply as it is.
  void QueueRawBatch(Bytes body) EXCLUDES(mu_);
  // The next `count` replies misbehave.
  void QueueFault(Fault fault, size_t count = 1) EXCLUDES(mu_);

  // Observations.
  std::vector<ReceivedMessage> received() const EXCLUDES(mu_);
  size_t received_count(MessageKind kind) const EXCLUDES(mu_);
  size_t connections() const { return connections_.load(); }
  // Connections closed at once because a link was being served.
  size_t refused_connections() const { return refused_connections_.load(); }
  // Messages waiting for the next batch replies.
  size_t batch_items_pending() const EXCLUDES(mu_);
  bool client_connected() const { return client_connected_.load(); }
  // Replies sent so far, and payload bytes sent (frame headers excluded).
  uint64_t replies_sent() const { return replies_sent_.load(); }
  uint64_t bytes_sent() const { return bytes_sent_.load(); }
  // Polls until `done` holds or `timeout` passes; true when it held.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

 private:
  struct Reply {
    uint32_t kind = 0;
    Bytes body;
    std::shared_ptr<const Bytes> shared_body;  // large images, not copied
    ByteSpan span() const { return shared_body ? ByteSpan(*shared_body) : ByteSpan(body); }
  };
  struct BatchItem {
    uint32_t kind = 0;
    Bytes body;
    std::shared_ptr<const Bytes> shared_body;
    ByteSpan span() const { return shared_body ? ByteSpan(*shared_body) : ByteSpan(body); }
  };

  void Run();
  void Accept();
  void ReadFromClient();
  void CloseClient();
  // Whether the connected link has closed its side or fallen silent.
  bool ClientGone();
  void HandleMessage(ByteSpan message, const Bytes& frame_header, bool compressed);
  void StartServing() EXCLUDES(mu_);
  Reply NextReply(bool poll) EXCLUDES(mu_);
  Reply BuildBatch() REQUIRES(mu_);
  void SendReply(const Reply& reply) EXCLUDES(mu_);
  bool SendBytes(ByteSpan bytes);
  bool PauseFor(std::chrono::milliseconds d);
  double ServerTime() const;
  void Event(const std::string& line) EXCLUDES(mu_);

  const StationServerOptions options_;
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> compress_;
  std::atomic<bool> answer_hello_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> refused_connections_{0};
  std::atomic<bool> client_connected_{false};
  std::atomic<uint64_t> replies_sent_{0};
  std::atomic<uint64_t> bytes_sent_{0};
  Waker stop_;

  mutable Mutex mu_;
  TableSource table_source_ GUARDED_BY(mu_);
  EventSink event_sink_ GUARDED_BY(mu_);
  ChangeHandler change_handler_ GUARDED_BY(mu_);
  PollObserver poll_observer_ GUARDED_BY(mu_);
  DeviceRelayHandler device_relay_handler_ GUARDED_BY(mu_);
  std::deque<Reply> scripted_ GUARDED_BY(mu_);
  std::deque<Reply> serving_ GUARDED_BY(mu_);
  std::deque<BatchItem> batch_items_ GUARDED_BY(mu_);
  std::deque<Bytes> raw_batches_ GUARDED_BY(mu_);
  std::deque<Fault> faults_ GUARDED_BY(mu_);
  std::vector<ReceivedMessage> received_ GUARDED_BY(mu_);
  // Record counts of the tables served, for the program's output.
  std::map<std::string, int32_t> served_records_ GUARDED_BY(mu_);

  // Owned by the server thread.
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::chrono::steady_clock::time_point client_heard_{};  // last bytes from the link
  Bytes in_;
  size_t in_start_ = 0;
  std::thread thread_;
};

}  // namespace gate
