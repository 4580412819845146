/*
 * Plays the station's side of the link over one TCP connection at a time: a single thread waits on
 * a stop event, the listening socket and the current client, splits the incoming bytes into frames
 * and answers each decoded message with one reply frame, unless a queued fault holds it back.
 * Replies are taken, in order of precedence, from scripted replies, pending batch items when the
 * message is a poll or relay, the table-serving queue filled at login, raw batches, and finally a
 * batch built from whatever items are queued. Hooks installed by other objects (table source,
 * change handler, poll observer, device relay handler, event sink) are copied under mu_ and called
 * outside it. The queues, the received log and the hooks are guarded by mu_ so other threads can
 * queue replies and faults and read what arrived while the server runs. After Start the socket
 * state is touched only by the server thread, and by Stop once that thread is joined.
 */
#include "tools/stationsim/station_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "gatesvc/link/compression.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/message_bodies.h"
#include "platform/date_time.h"
#include "tables/station_images.h"

namespace gate {

namespace {

// A long-running simulator keeps only the latest messages it received.
constexpr size_t kReceivedKept = 20000;
// A batch reply grows until it holds this many bytes (or 255 messages).
constexpr size_t kBatchBudget = size_t{16} << 20;
// Bytes requested per recv: in_ grows by this much before the call and is shrunk back to what
// actually arrived.
constexpr size_t kReadChunk = size_t{1} << 20;

}  // namespace

// compress_ and answer_hello_ are atomics copied from the options, so each reply reads their
// current value.
StationServer::StationServer(StationServerOptions options)
    : options_(std::move(options)),
      compress_(options_.compress_replies),
      answer_hello_(options_.answer_hello) {}

// Stopping in the destructor joins the thread before members go away, since the thread uses this
// object.
StationServer::~StationServer() { Stop(); }

// On any failure the socket is closed, listen_fd_ is reset to -1 and no thread is started.
bool StationServer::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  const int one = 1;
  // SO_REUSEADDR lets a restarted simulator bind the same port while old connections are still in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, options_.bind_address.c_str(), &at.sin_addr) != 1 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof at;
  // With port 0 in the options the kernel picks a port; getsockname reads back the actual one for
  // port_.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &len);
  port_.store(ntohs(at.sin_port));
  thread_ = std::thread([this] { Run(); });
  return true;
}

void StationServer::Stop() {
  // The stop event wakes the thread out of poll; joining before CloseClient keeps the client
  // socket in one thread's hands at a time, and a second call finds the thread joined and both
  // descriptors at -1.
  stopping_.store(true);
  stop_.Wake();
  if (thread_.joinable()) thread_.join();
  CloseClient();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

void StationServer::SetTables(std::vector<ServedTable> tables) {
  // The fixed list is captured in the source and copied out on each login.
  SetTableSource([tables = std::move(tables)] { return tables; });
}

void StationServer::SetTableSource(TableSource source) {
  MutexLock lock(&mu_);
  table_source_ = std::move(source);
}

void StationServer::SetEventSink(EventSink sink) {
  MutexLock lock(&mu_);
  event_sink_ = std::move(sink);
}

// The sink is copied under the lock and called outside it, so a sink may call the server's setters
// without blocking on mu_.
void StationServer::Event(const std::string& line) {
  EventSink sink;
  {
    MutexLock lock(&mu_);
    sink = event_sink_;
  }
  if (sink) sink(line);
}

void StationServer::SetChangeHandler(ChangeHandler handler) {
  MutexLock lock(&mu_);
  change_handler_ = std::move(handler);
}

void StationServer::SetPollObserver(PollObserver observer) {
  MutexLock lock(&mu_);
  poll_observer_ = std::move(observer);
}

void StationServer::SetDeviceRelayHandler(DeviceRelayHandler handler) {
  MutexLock lock(&mu_);
  device_relay_handler_ = std::move(handler);
}

void StationServer::QueueReply(MessageKind kind, Bytes body) {
  QueueReply(KindValue(kind), std::move(body));
}

// Scripted replies take precedence over everything else in NextReply, one per incoming message.
void StationServer::QueueReply(uint32_t kind, Bytes body) {
  MutexLock lock(&mu_);
  scripted_.push_back(Reply{kind, std::move(body), nullptr});
}

void StationServer::QueueBatchItem(MessageKind kind, Bytes body) {
  QueueBatchItem(KindValue(kind), std::move(body));
}

void StationServer::QueueBatchItem(uint32_t kind, Bytes body) {
  MutexLock lock(&mu_);
  batch_items_.push_back(BatchItem{kind, std::move(body), nullptr});
}

void StationServer::QueueRawBatch(Bytes body) {
  MutexLock lock(&mu_);
  raw_batches_.push_back(std::move(body));
}

// Queues count copies of the fault; SendReply consumes one per reply.
void StationServer::QueueFault(Fault fault, size_t count) {
  MutexLock lock(&mu_);
  for (size_t i = 0; i < count; ++i) faults_.push_back(fault);
}

std::vector<ReceivedMessage> StationServer::received() const {
  MutexLock lock(&mu_);
  return received_;
}

size_t StationServer::received_count(MessageKind kind) const {
  MutexLock lock(&mu_);
  size_t n = 0;
  // Each matching message adds 1, since the comparison converts to 0 or 1.
  for (const ReceivedMessage& m : received_) n += m.kind == KindValue(kind);
  return n;
}

size_t StationServer::batch_items_pending() const {
  MutexLock lock(&mu_);
  return batch_items_.size();
}

// Checks done every 2 ms; done is tested before the deadline, so a condition that holds at the
// deadline still returns true.
bool StationServer::WaitUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

double StationServer::ServerTime() const {
  return options_.clock ? options_.clock() : NowLocal();
}

void StationServer::Run() {
  while (!stopping_.load()) {
    pollfd fds[3] = {{stop_.fd(), POLLIN, 0}, {listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
    // The client slot is left out of the poll set when there is no client, and the wait has no
    // timeout, so only the stop event, the listener, the client or a poll error wakes it.
    const int rc = ::poll(fds, client_fd_ >= 0 ? 3 : 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop descriptor ends the thread before anything is read or accepted.
    if (fds[0].revents != 0) return;
    // The link's bytes (and its close) first, so that a link reconnecting
    // is seen to have left before its new connection is judged.
    if (client_fd_ >= 0 && fds[2].fd == client_fd_ && fds[2].revents != 0) ReadFromClient();
    if (fds[1].revents & POLLIN) Accept();
  }
}

// The connection counts as gone when there is none, when a zero-timeout poll reports hang-up or
// error, or when nothing has arrived from it for replace_silent_after.
bool StationServer::ClientGone() {
  if (client_fd_ < 0) return true;
  pollfd p{client_fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
  return std::chrono::steady_clock::now() - client_heard_ >= options_.replace_silent_after;
}

// Only one link is served: a new connection replaces the current one only when ClientGone says the
// current one has left.
void StationServer::Accept() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!ClientGone()) {
    // Counted before the close, which the refused client may see at once.
    refused_connections_.fetch_add(1);
    ::close(fd);
    Event("another connection refused: a link is being served");
    return;
  }
  // The link connects anew only after it has given up its old connection.
  CloseClient();
  const int one = 1;
  // TCP_NODELAY sends small replies at once instead of holding them back for coalescing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_fd_ = fd;
  client_heard_ = std::chrono::steady_clock::now();
  // Bytes left over from the old connection are dropped, so no frame straddles two connections.
  in_.clear();
  in_start_ = 0;
  connections_.fetch_add(1);
  client_connected_.store(true);
  Event("link connected (connection " + std::to_string(connections_.load()) + ")");
}

void StationServer::CloseClient() {
  if (client_fd_ >= 0) {
    ::close(client_fd_);
    client_fd_ = -1;
    // The disconnect is not reported while stopping.
    if (!stopping_.load()) Event("link disconnected");
  }
  client_connected_.store(false);
}

// in_ holds the received bytes, and in_start_ is the first byte not yet consumed by a whole frame.
void StationServer::ReadFromClient() {
  const size_t at = in_.size();
  in_.resize(at + kReadChunk);
  const ssize_t got = ::recv(client_fd_, in_.data() + at, kReadChunk, MSG_DONTWAIT);
  // recv returning 0 means the peer closed; EAGAIN and EINTR leave the connection open, and any
  // other error closes it.
  if (got <= 0) {
    in_.resize(at);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseClient();
    return;
  }
  in_.resize(at + static_cast<size_t>(got));
  client_heard_ = std::chrono::steady_clock::now();
  // Every whole frame is answered in turn.
  while (client_fd_ >= 0 && in_.size() - in_start_ >= kFrameHeaderSize) {
    const ByteSpan rest = ByteSpan(in_).subspan(in_start_);
    FrameHeader header;
    // A header the decoder rejects under message_cap closes the link, since the stream can no
    // longer be split into frames.
    if (!DecodeFrameHeader(rest, options_.message_cap, &header).ok()) {
      CloseClient();
      return;
    }
    const size_t whole = kFrameHeaderSize + header.carried_length;
    // An incomplete frame stays in the buffer until more bytes arrive.
    if (rest.size() < whole) break;
    Bytes message;
    if (!DecodePayload(header, rest.subspan(kFrameHeaderSize), options_.message_cap, &message)
             .ok()) {
      CloseClient();
      return;
    }
    // The raw frame header is kept so the received log can show how the message was framed.
    const Bytes frame_header(rest.begin(), rest.begin() + kFrameHeaderSize);
    in_start_ += whole;
    HandleMessage(message, frame_header, header.compressed);
  }
  // A fully consumed buffer is reset; otherwise the consumed prefix is erased only once it passes
  // 8 MiB, so leftovers are not shifted on every read.
  if (in_start_ == in_.size()) {
    in_.clear();
    in_start_ = 0;
  } else if (in_start_ > (size_t{8} << 20)) {
    in_.erase(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(in_start_));
    in_start_ = 0;
  }
}

void StationServer::HandleMessage(ByteSpan message, const Bytes& frame_header,
                                  bool compressed) {
  MessageView view;
  // A message that fails to decode is not logged, but it is still answered, by NextReply with poll
  // set to false.
  const bool valid = DecodeMessage(message, &view).ok();
  if (valid) {
    ReceivedMessage r;
    r.kind = view.header.kind;
    r.sequence = view.header.sequence;
    r.body_length = view.header.body_length;
    r.body.assign(view.body.begin(), view.body.end());
    r.compressed = compressed;
    r.frame_header = frame_header;
    r.connection = connections_.load();
    MutexLock lock(&mu_);
    // Past kReceivedKept entries the oldest message is dropped first.
    if (received_.size() >= kReceivedKept) received_.erase(received_.begin());
    received_.push_back(std::move(r));
  }

  Reply reply;
  const MessageKind kind = static_cast<MessageKind>(valid ? view.header.kind : 0);
  // With answer_hello_ set, a Hello gets LoggedIn and the table serving is queued; without it, the
  // Hello gets a batch as if no login had happened.
  if (valid && kind == MessageKind::kHello) {
    if (answer_hello_.load()) {
      reply.kind = KindValue(MessageKind::kLoggedIn);
      Event("link logged in");
      StartServing();
    } else {
      MutexLock lock(&mu_);
      reply = BuildBatch();
    }
  } else if (valid && (kind == MessageKind::kInsertRecord || kind == MessageKind::kEditRecord)) {
    ChangeHandler handler;
    {
      MutexLock lock(&mu_);
      handler = change_handler_;
    }
    ChangeResult result;
    // Without a handler, result keeps its default values.
    if (handler) result = handler(kind, view.body);
    Event(std::string(kind == MessageKind::kEditRecord ? "edit" : "new record") + " of table " +
          result.table + (result.ok ? "" : " refused"));
    MutexLock lock(&mu_);
    // On success PostAck names the table and the record updates wait as batch items for the next
    // poll or relay; a refused change is answered with a batch.
    if (result.ok) {
      reply.kind = KindValue(MessageKind::kPostAck);
      reply.body = TableNameBody(result.table);
      for (Bytes& update : result.record_updates) {
        batch_items_.push_back(
            BatchItem{KindValue(MessageKind::kRecordUpdate), std::move(update), nullptr});
      }
    } else {
      reply = BuildBatch();
    }
  } else {
    // The observer runs before NextReply, so items it queues can ride in the reply to this poll.
    if (valid && kind == MessageKind::kPoll) {
      PollObserver observer;
      {
        MutexLock lock(&mu_);
        observer = poll_observer_;
      }
      if (observer) observer(view.body, connections_.load());
    }
    if (valid && kind == MessageKind::kDeviceRelay) {
      DeviceRelayHandler handler;
      {
        MutexLock lock(&mu_);
        handler = device_relay_handler_;
      }
      // The answer rides in the reply to the relay itself.
      if (std::optional<Bytes> answer = handler ? handler(view.body) : std::nullopt) {
        MutexLock lock(&mu_);
        batch_items_.push_back(
            BatchItem{KindValue(MessageKind::kDeviceAnswer), std::move(*answer), nullptr});
      }
    }
    // Polls and relays take pending batch items ahead of the serving queue; every other message,
    // TableLoaded among them, takes the next serving reply first.
    reply = NextReply(valid && (kind == MessageKind::kPoll || kind == MessageKind::kDeviceRelay));
    if (valid && kind == MessageKind::kTableLoaded) {
      std::string table;
      DecodeTableName(view.body, &table);
      int32_t records = -1;
      {
        MutexLock lock(&mu_);
        const auto it = served_records_.find(table);
        if (it != served_records_.end()) records = it->second;
      }
      Event("link loaded table " + table +
            (records >= 0 ? " (" + std::to_string(records) + " records)" : std::string()));
    }
  }
  SendReply(reply);
}

// Rebuilds serving_ at each login: a TableList, then a FullTable per table either in serving_ or
// as batch items, then TableComplete notices when the tables are not batched. Record counts are
// read from each image's header for the TableLoaded event line.
void StationServer::StartServing() {
  if (!options_.serve_tables_on_login) return;
  TableSource source;
  {
    MutexLock lock(&mu_);
    source = table_source_;
  }
  // The source is called without mu_, so a source that takes its own lock, as StationHost does,
  // never runs with both locks held.
  const std::vector<ServedTable> tables = source ? source() : std::vector<ServedTable>{};
  MutexLock lock(&mu_);
  serving_.clear();
  std::vector<std::string> names;
  for (const ServedTable& t : tables) {
    names.push_back(t.name);
    FullTableHeader header;
    if (t.full_image && ReadFullTableHeader(*t.full_image, &header).ok()) {
      served_records_[t.name] = header.record_count;
    }
  }
  // With no tables, no list is sent and serving_ stays empty.
  if (names.empty()) return;
  serving_.push_back(Reply{KindValue(MessageKind::kTableList), TableListBody(names), nullptr});
  // Every full table is answered by the link's `TableLoaded`, which asks
  // for the next reply at once: the tables go out back to back, and the
  // completion notices, which the link does not answer, follow them.
  for (const ServedTable& t : tables) {
    if (options_.full_tables_in_batch) {
      batch_items_.push_back(BatchItem{KindValue(MessageKind::kFullTable), {}, t.full_image});
    } else {
      serving_.push_back(Reply{KindValue(MessageKind::kFullTable), {}, t.full_image});
    }
  }
  if (!options_.full_tables_in_batch) {
    for (const ServedTable& t : tables) {
      serving_.push_back(
          Reply{KindValue(MessageKind::kTableComplete), TableNameBody(t.name), nullptr});
    }
  }
}

// Takes the first available reply, in the order the overview gives; the batch built last is empty
// when nothing is queued.
StationServer::Reply StationServer::NextReply(bool poll) {
  MutexLock lock(&mu_);
  if (!scripted_.empty()) {
    Reply r = std::move(scripted_.front());
    scripted_.pop_front();
    return r;
  }
  // Changes waiting for a poll go before the rest of the tables' serving.
  if (poll && !batch_items_.empty()) return BuildBatch();
  if (!serving_.empty()) {
    Reply r = std::move(serving_.front());
    serving_.pop_front();
    return r;
  }
  if (!raw_batches_.empty()) {
    // A raw batch body goes out as given, under the poll kind.
    Reply r{KindValue(MessageKind::kPoll), std::move(raw_batches_.front()), nullptr};
    raw_batches_.pop_front();
    return r;
  }
  return BuildBatch();
}

// Callers hold mu_. Items are taken in order until kMaxBatchItems or the byte budget; the first
// item always goes in, even when larger than kBatchBudget, so one big item cannot stall the queue.
// Example: with 15 MiB already in the batch, a 2 MiB item waits for the next batch.
StationServer::Reply StationServer::BuildBatch() {
  BatchWriter batch(ServerTime());
  while (!batch_items_.empty() && batch.count() < kMaxBatchItems &&
         (batch.count() == 0 || batch.size() + batch_items_.front().span().size() <= kBatchBudget)) {
    batch.Add(batch_items_.front().kind, batch_items_.front().span());
    batch_items_.pop_front();
  }
  return Reply{KindValue(MessageKind::kPoll), batch.Take(), nullptr};
}

// Returns true when the delay elapsed, and false when the stop event fired first.
bool StationServer::PauseFor(std::chrono::milliseconds d) {
  pollfd fd{stop_.fd(), POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(d.count())) == 0;
}

// Sends without blocking; on EAGAIN it waits for the socket to become writable or for the stop
// event. A stop, an error or a closed peer closes the client and returns false.
bool StationServer::SendBytes(ByteSpan bytes) {
  size_t done = 0;
  while (done < bytes.size() && client_fd_ >= 0) {
    const ssize_t n = ::send(client_fd_, bytes.data() + done, bytes.size() - done,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fds[2] = {{client_fd_, POLLOUT, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) > 0 && fds[1].revents == 0) continue;
    }
    CloseClient();
    return false;
  }
  // With nothing to send, the result only says whether the client is still connected.
  return client_fd_ >= 0;
}

void StationServer::SendReply(const Reply& reply) {
  // Each reply consumes at most one queued fault, taken under the lock and acted on outside it.
  std::optional<Fault> fault;
  {
    MutexLock lock(&mu_);
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
  }
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kDelayReply:
        // A stop during the delay abandons the reply.
        if (!PauseFor(fault->delay)) return;
        break;
      case FaultKind::kNoReply:
        return;
      case FaultKind::kCloseWithoutReply:
        CloseClient();
        return;
      default:
        break;
    }
  }
  const ByteSpan body = reply.span();
  Bytes head;
  // The broken-header faults change one byte after the header is built, so lengths stay right and
  // only that byte's content is wrong.
  PutMessageHeader(&head, reply.kind, static_cast<uint32_t>(body.size()), 0);
  if (fault && fault->kind == FaultKind::kBrokenMessageHeader) head[17] = 0x00;

  Bytes frame;
  ByteSpan tail;
  // Compressed replies encode header and body as one frame; plain replies write the frame header
  // and message header, then send the body from the reply in a second send without copying it. If
  // encoding fails, nothing is sent.
  if (compress_.load()) {
    Bytes message = head;
    message.insert(message.end(), body.begin(), body.end());
    if (!EncodeFrame(message, true, &frame)) return;
  } else {
    FrameHeader fh;
    fh.carried_length = fh.plain_length = static_cast<uint32_t>(head.size() + body.size());
    PutFrameHeader(&frame, fh);
    frame.insert(frame.end(), head.begin(), head.end());
    tail = body;
  }
  if (fault && fault->kind == FaultKind::kBrokenFrameHeader) frame[0] = 0x00;
  if (fault && (fault->kind == FaultKind::kCloseMidFrame ||
                fault->kind == FaultKind::kStallMidFrame)) {
    // half counts from after the frame header: the header plus half the rest go out, so with 1000
    // bytes after the header, 500 of them are sent, taking body bytes from tail when half runs
    // past frame.
    const size_t total = frame.size() + tail.size();
    const size_t half = kFrameHeaderSize + (total - kFrameHeaderSize) / 2;
    Bytes part(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(std::min(half, frame.size())));
    if (half > frame.size()) part.insert(part.end(), tail.begin(), tail.begin() + (half - frame.size()));
    SendBytes(part);
    // A stall leaves the connection open with the frame half sent, and the reply is not counted.
    if (fault->kind == FaultKind::kCloseMidFrame) CloseClient();
    return;
  }
  if (!SendBytes(frame) || !SendBytes(tail)) return;
  replies_sent_.fetch_add(1);
  // bytes_sent_ counts everything after the frame header.
  bytes_sent_.fetch_add(frame.size() + tail.size() - kFrameHeaderSize);
  if (fault && fault->kind == FaultKind::kResetAfterReply) {
    // Linger on with a zero timeout makes close send a reset instead of an orderly shutdown.
    const linger reset{1, 0};
    setsockopt(client_fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    CloseClient();
  }
}

}  // namespace gate
