#pragma once

// The link thread `cl`: `gatesvc`'s one TCP connection to the station's
// message server. The link is a strict client: each step (on a 10 ms grid) it
// sends at most one message, a queued one or a poll, and then reads exactly
// one reply, which it hands to the handler of the reply's kind.
//
// The thread sleeps through the steps that would find nothing to do: it
// wakes at the step of its next deadline (a poll, a connection attempt, the
// end of the login wait) or at the first step after another thread queued a
// message or asked for a poll. Steps that do work fall on the same grid
// points, and at the same times, as when every step ran.
//
// Life cycle: construct, install handlers (`SetHandler`), `Start` (sets the
// running flag and starts the thread), `Terminate` (or destruction) ends
// and joins the thread. `Stop` from the server clears the running flag for
// good: no new connection, and `Send` queues nothing.
//
// What the link needs from the service core comes in through `LinkHooks`,
// so that tests run the link without the core. The hooks and handlers are
// called on the link thread; they must stay valid until `Terminate` returns.
// Handlers that change tables take the table lock themselves.
//
// Thread safety: `Send`, `SendChange`, `PollNow` and the state readers may
// be called from any thread; `SetHandler` only before `Start`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "common/bytes.h"
#include "common/mutex.h"
#include "gatesvc/link/frame.h"
#include "gatesvc/link/link_log.h"
#include "gatesvc/link/link_settings.h"
#include "gatesvc/link/link_socket.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/link/message_kind.h"
#include "gatesvc/link/outgoing_queue.h"
#include "gatesvc/link/reply_pages.h"
#include "platform/date_time.h"

namespace gate {

// The link's waits. The defaults are the station's; tests shorten them.
struct LinkTimings {
  std::chrono::milliseconds step{10};
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds attempt_spacing{5000};
  std::chrono::milliseconds login_wait{5000};
  std::chrono::milliseconds poll_interval{1000};
  std::chrono::milliseconds receive_wait{35000};
  // After a technician's change the next poll is due this much later.
  std::chrono::milliseconds change_poll_delay{100};
};

struct LinkOptions {
  LinkTimings timings;
  // No received message may announce more bytes than this; one that does is
  // logged with its kind, table and size, and counts as a read error.
  size_t message_cap = kDefaultMessageCap;
  std::filesystem::path log_path = "data.log";
  // Reported in `VersionReport` after every connection.
  VersionNumbers version = DefaultVersion();
  // Date-time of the log lines; the local clock when empty.
  std::function<DateTime()> log_clock;
  // When set, the log's texts go here instead of to `log_path`.
  LinkLog::Sink log_sink;

  static VersionNumbers DefaultVersion();
};

// What the connection indicator of the main window shows.
struct LinkIndicator {
  bool connected = false;
  uint8_t phase = 0;  // 0..15, advanced at every change of the link's state
};

struct LinkHooks {
  // Section "ServerHost" of the configuration: all four keys when the
  // thread starts; address and port again before every attempt.
  std::function<LinkSettings()> read_settings;
  // Reloads the day files whole and marks them ready (after each connect).
  std::function<void()> reload_day_files;
  // The day-file entry of the next poll; nothing while the day files are
  // not ready.
  std::function<std::optional<PollEntry>()> poll_entry;
  // The indicator changed: the main window should redraw it on its thread.
  std::function<void(LinkIndicator)> redraw_indicator;
};

// Where a handler's kind is accepted: as a whole reply, inside a batch
// reply, or both.
enum class Delivery : uint8_t { kStandalone = 1, kBatch = 2, kBoth = 3 };

// Handles the body of one received message; false when the body is
// malformed, which ends the handling of the rest of that reply. A handler
// must not throw; an exception is caught and counts as false. The body is
// valid only during the call: the link may hand the memory of a large reply
// back to the system, part by part, as soon as a handler is done with it.
//
// A large uncompressed standalone `FullTable` reply is handed to its handler
// as soon as its message header is in: the body spans the whole reply, but
// its bytes arrive while the handler runs, and the handler must ask for them
// (`NeedReplyBytes`) before it reads them. Every other reply is whole.
using MessageHandler = std::function<bool(ByteSpan body)>;

class cl {
 public:
  using Clock = std::chrono::steady_clock;

  explicit cl(LinkHooks hooks, LinkOptions options = {});
  ~cl();
  cl(const cl&) = delete;
  cl& operator=(const cl&) = delete;

  // Installs the handler of a received kind. The link itself handles
  // `LoggedIn`, `Stop`, `ErrorsReset`, `Disconnect`, the batch reply and
  // the disconnect of `DropAll` (whose handler runs after that).
  void SetHandler(MessageKind kind, Delivery delivery, MessageHandler handler);

  // Sets the running flag and starts the thread.
  void Start();
  // Ends the thread (closing the socket) and waits for it.
  void Terminate();

  // Queues a message; false when the link is not running or the queue was
  // full (the message is then dropped).
  bool Send(uint32_t kind, ByteSpan data);
  bool Send(MessageKind kind, ByteSpan data) { return Send(KindValue(kind), data); }
  // The tables' `OnNetDataSend`: queues the change image and makes the next
  // poll due 100 ms later, so that the change comes back quickly.
  bool SendChange(uint32_t kind, ByteSpan data);
  // A poll is due at once (after the server acknowledged a change).
  void PollNow();

  bool running() const { return running_.load(); }
  // A stop was requested (`Terminate`): a long handler ends its work early.
  bool stopping() const { return terminate_.load(); }
  bool poll_due() const { return poll_due_.load(); }
  bool connected() const { return connected_.load(); }
  bool logged_in() const { return logged_in_.load(); }
  int error_count() const { return error_count_.load(); }
  LinkIndicator indicator() const { return {connected_.load(), phase_.load()}; }
  uint64_t next_sequence() const { return queue_.next_sequence(); }
  size_t queued() const { return queue_.size(); }
  // Number of successful connection attempts so far.
  uint64_t connections() const { return connections_.load(); }
  // Steps that failed with an exception and were dropped.
  uint64_t step_failures() const { return step_failures_.load(); }
  // Frames sent and received whole, with their bytes on the wire, and
  // messages dropped because the queue was full (for the metrics).
  uint64_t frames_sent() const { return frames_sent_.load(std::memory_order_relaxed); }
  uint64_t bytes_sent() const { return bytes_sent_.load(std::memory_order_relaxed); }
  uint64_t frames_received() const { return frames_received_.load(std::memory_order_relaxed); }
  uint64_t bytes_received() const { return bytes_received_.load(std::memory_order_relaxed); }
  uint64_t queue_dropped() const { return queue_dropped_.load(std::memory_order_relaxed); }
  // The chunk size of the last payload read (the receive-buffer size).
  size_t chunk_size() const { return chunk_size_.load(); }
  // Steps taken so far, whether they found work or not.
  uint64_t StepsForTest() const { return steps_.load(); }
  LinkLog& log() { return log_; }

  // For a handler that reads its body front to back (a table image): the
  // reply's bytes before `upto` will not be read again, and the memory of a
  // large reply may go back to the system at once. Link thread only, from a
  // handler; a pointer outside the reply being handled is ignored.
  void ReleaseReplyBefore(const uint8_t* upto) { reply_pages_.ReleaseBefore(upto); }
  // For a handler of a reply that may still be arriving: waits (each wait up
  // to the receive wait) until the reply's bytes before `upto` are in. False
  // when they never will be: the connection failed or timed out, or a stop
  // was requested; the link then counts a read error and connects anew as
  // after any read error. True at once for a whole reply and for a pointer
  // outside the reply. Link thread only, from a handler.
  bool NeedReplyBytes(const uint8_t* upto);
  // Receives what is left of a reply that was still arriving, without
  // keeping it; false as `NeedReplyBytes`. True at once for a whole reply.
  bool ReceiveWholeReply();
  // Replies handed to their handler while they still arrived.
  uint64_t streamed_replies() const { return streamed_replies_.load(std::memory_order_relaxed); }
  // Bytes of large replies handed back so far (link thread, or after
  // `Terminate`).
  uint64_t ReleasedReplyBytesForTest() const { return reply_pages_.total_released_bytes(); }
  const LinkOptions& options() const { return options_; }

 private:
  enum class Redraw { kNone, kOnly, kAdvance };

  void Run();
  void Step();
  // When the next step has work to do without news from another thread:
  // now, a deadline, or Clock::time_point::max() (only news can give it
  // work). Mirrors the conditions of `Step` and `ConnectedStep`.
  Clock::time_point NextWorkAt() const;
  // Sleeps until the step (on the grid that starts at `next_step`) that
  // has work, or a stop request.
  void SleepUntilWork(Clock::time_point next_step);
  // Another thread changed what the next step has to do.
  void WakeLoop();
  void Attempt(Clock::time_point now);
  void ConnectedStep(Clock::time_point now);
  void CheckErrorLimit();
  // A step that threw: logged, its buffers released, the connection closed
  // (the next step connects anew).
  void OnStepFailure(std::exception_ptr failure);
  void Disconnect(Redraw redraw);
  void ShowIndicator(Redraw redraw);

  bool SendFrame(ByteSpan message);
  // The next reply: whole, or (`streaming_`) a large table image that is
  // handed over while it arrives.
  bool ReceiveReply(ByteSpan* message);
  // Receives the payload up to byte `upto` (and what else the chunk brings).
  bool ReceivePayloadTo(size_t upto);
  // Whether the payload's first bytes are the header of a `FullTable`.
  bool StartsFullTable() const;
  // A reply was received whole: its frame is counted.
  void CountFrame();
  // A reply arrived whole and well-formed: the indicator advances and the
  // error count starts again.
  void NoteReply();
  // Logs a frame over the message cap with what it carries, read from its
  // first payload bytes.
  void LogOversized(const FrameHeader& header);
  void ReleaseLargeBuffers();
  bool ReceiveExactly(uint8_t* dst, size_t n);
  void HandleReply(ByteSpan message);
  void HandleBatch(ByteSpan body);
  bool CallHandler(const MessageHandler& handler, ByteSpan body);

  Clock::time_point last_send() const;
  void set_last_send(Clock::time_point t);

  const LinkHooks hooks_;
  const LinkOptions options_;
  LinkLog log_;
  OutgoingQueue queue_;
  Waker waker_;

  struct HandlerEntry {
    Delivery delivery;
    MessageHandler handler;
  };
  std::unordered_map<uint32_t, HandlerEntry> handlers_;

  // Read from other threads.
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> logged_in_{false};
  std::atomic<bool> poll_due_{false};
  std::atomic<bool> terminate_{false};
  std::atomic<int> error_count_{0};
  std::atomic<uint8_t> phase_{0};
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> step_failures_{0};
  std::atomic<size_t> chunk_size_{0};
  std::atomic<uint64_t> steps_{0};
  std::atomic<Clock::rep> last_send_{0};
  std::atomic<uint64_t> frames_sent_{0};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint64_t> frames_received_{0};
  std::atomic<uint64_t> bytes_received_{0};
  std::atomic<uint64_t> queue_dropped_{0};
  std::atomic<uint64_t> streamed_replies_{0};

  // Owned by the link thread.
  LinkSocket socket_{&waker_};
  bool attempted_ = false;
  bool just_connected_ = false;
  Clock::time_point last_attempt_{};
  Clock::time_point last_reply_{};
  size_t packet_size_ = 64000;
  bool compression_ = false;
  Bytes frame_;
  std::unique_ptr<uint8_t[]> payload_;
  size_t payload_capacity_ = 0;
  // The reply in payload_: bytes it carries, bytes received so far.
  size_t payload_carried_ = 0;
  size_t payload_have_ = 0;
  // The reply is being handled while it arrives; its receive failed.
  bool streaming_ = false;
  bool stream_failed_ = false;
  // What a streamed reply's handler did not read is received into this.
  Bytes drain_;
  Bytes inflated_;
  ReplyPages reply_pages_;

  Mutex sleep_mu_;
  std::condition_variable sleep_cv_;
  // News for the sleeping link thread: a message was queued, a poll asked
  // for, or the time of the last send moved.
  bool wake_ GUARDED_BY(sleep_mu_) = false;
  std::thread thread_;
};

}  // namespace gate
