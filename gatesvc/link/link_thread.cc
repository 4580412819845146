#include "gatesvc/link/link_thread.h"

#include <algorithm>
#include <cassert>
#include <exception>

#include "gatesvc/link/message.h"
#include "gatesvc/link/oversized_message.h"
#include "gatesvc/link/version_report.h"

namespace gate {

namespace {

// Receive buffers up to this size are kept for the next reply; larger ones
// (table images) are freed after each reply.
constexpr size_t kKeptBufferBytes = size_t{1} << 20;

}  // namespace

VersionNumbers LinkOptions::DefaultVersion() { return ProgramVersion(); }

cl::cl(LinkHooks hooks, LinkOptions options)
    : hooks_(std::move(hooks)),
      options_(std::move(options)),
      log_(options_.log_path, options_.log_clock, options_.log_sink) {}

cl::~cl() { Terminate(); }

void cl::SetHandler(MessageKind kind, Delivery delivery, MessageHandler handler) {
  assert(!thread_.joinable());
  handlers_[KindValue(kind)] = HandlerEntry{delivery, std::move(handler)};
}

void cl::Start() {
  assert(!thread_.joinable());
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
}

void cl::Terminate() {
  {
    MutexLock lock(&sleep_mu_);
    terminate_.store(true);
  }
  sleep_cv_.notify_all();
  waker_.Wake();
  if (thread_.joinable()) thread_.join();
}

bool cl::Send(uint32_t kind, ByteSpan data) {
  if (!running_.load()) return false;
  if (queue_.Push(kind, data)) {
    WakeLoop();
    return true;
  }
  queue_dropped_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool cl::SendChange(uint32_t kind, ByteSpan data) {
  const bool queued = Send(kind, data);
  // The poll falls due when more than the poll interval has passed since
  // the last send: moving that time back brings the poll forward.
  set_last_send(Clock::now() - options_.timings.poll_interval +
                options_.timings.change_poll_delay);
  WakeLoop();
  return queued;
}

void cl::PollNow() {
  poll_due_.store(true);
  WakeLoop();
}

void cl::WakeLoop() {
  {
    MutexLock lock(&sleep_mu_);
    wake_ = true;
  }
  sleep_cv_.notify_one();
}

cl::Clock::time_point cl::last_send() const {
  return Clock::time_point(Clock::duration(last_send_.load()));
}

void cl::set_last_send(Clock::time_point t) { last_send_.store(t.time_since_epoch().count()); }

void cl::Run() {
  try {
    const LinkSettings settings = hooks_.read_settings ? hooks_.read_settings() : LinkSettings{};
    packet_size_ = static_cast<size_t>(std::max(settings.packet_size, 1));
    compression_ = settings.compression;
  } catch (...) {
    OnStepFailure(std::current_exception());
  }
  // Steps fall on a 10 ms grid: a step that took longer (a large table) is
  // followed by the next one at once, and the grid starts again there.
  Clock::time_point next_step = Clock::now();
  while (!terminate_.load()) {
    next_step += options_.timings.step;
    // A step that fails (memory for a large reply, a day-file reload, a
    // handler) drops what it was doing and the link connects anew; no
    // failure ends the link thread.
    try {
      steps_.fetch_add(1, std::memory_order_relaxed);
      Step();
    } catch (...) {
      OnStepFailure(std::current_exception());
    }
    const Clock::time_point now = Clock::now();
    if (next_step < now) next_step = now;
    SleepUntilWork(next_step);
  }
  if (socket_.is_open()) socket_.Close();
  connected_.store(false);
}

namespace {

// The first point of the grid {anchor + k * step, k >= 0} at or after t.
cl::Clock::time_point GridPointFrom(cl::Clock::time_point anchor, cl::Clock::duration step,
                                    cl::Clock::time_point t) {
  if (t <= anchor) return anchor;
  if (step <= cl::Clock::duration::zero()) return t;
  const auto steps = (t - anchor + step - cl::Clock::duration(1)) / step;
  return anchor + steps * step;
}

}  // namespace

void cl::SleepUntilWork(Clock::time_point next_step) {
  const Clock::duration step = options_.timings.step;
  MutexLock lock(&sleep_mu_);
  while (!terminate_.load()) {
    // News that arrives from here on sets wake_ again and ends the wait.
    wake_ = false;
    const Clock::time_point due = NextWorkAt();
    const auto woken = [this]() REQUIRES(sleep_mu_) { return wake_ || terminate_.load(); };
    if (due == Clock::time_point::max()) {
      lock.Wait(sleep_cv_, woken);
      continue;
    }
    // Work for the next step (also one that is late after a long step)
    // runs at once; a deadline waits for the first step at or after it.
    const Clock::time_point at = due <= next_step ? next_step : GridPointFrom(next_step, step, due);
    const Clock::time_point now = Clock::now();
    if (at <= now) return;
    // Timed out: that step has work. Woken: the news may bring the work
    // forward, and the wait is worked out again.
    if (!lock.WaitFor(sleep_cv_, at - now, woken)) return;
  }
}

cl::Clock::time_point cl::NextWorkAt() const {
  constexpr Clock::time_point kNow = Clock::time_point::min();
  constexpr Clock::duration kTick(1);  // the conditions below are "more than"
  if (error_count_.load() > 15) return kNow;
  if (!running_.load()) return connected_.load() ? kNow : Clock::time_point::max();
  if (!connected_.load()) {
    return attempted_ ? last_attempt_ + options_.timings.attempt_spacing : kNow;
  }
  if (queue_.size() != 0 || poll_due_.load() || just_connected_) return kNow;
  if (logged_in_.load()) return last_send() + options_.timings.poll_interval + kTick;
  return last_attempt_ + options_.timings.login_wait + kTick;
}

void cl::Step() {
  const Clock::time_point now = Clock::now();
  if (!running_.load()) {
    // After `Stop` the socket is already closed; the link now counts as
    // disconnected for good.
    if (connected_.load()) Disconnect(Redraw::kAdvance);
    return;
  }
  if (!connected_.load()) {
    if (!attempted_ || now - last_attempt_ >= options_.timings.attempt_spacing) Attempt(now);
    if (!connected_.load()) return;
  }
  ConnectedStep(Clock::now());
  CheckErrorLimit();
}

void cl::Attempt(Clock::time_point now) {
  attempted_ = true;
  last_attempt_ = now;
  logged_in_.store(false);
  const LinkSettings settings = hooks_.read_settings ? hooks_.read_settings() : LinkSettings{};
  if (!socket_.Connect(settings.address, settings.port, options_.timings.connect_timeout)) {
    return;
  }
  connected_.store(true);
  connections_.fetch_add(1);
  ShowIndicator(Redraw::kAdvance);
  Send(MessageKind::kHello, HelloBody());
  if (hooks_.reload_day_files) hooks_.reload_day_files();
  just_connected_ = true;
  Send(MessageKind::kStartNoticeA, StartNoticeABody());
  Send(MessageKind::kStartNoticeB, StartNoticeBBody());
  Send(MessageKind::kVersionReport, VersionReportBody(options_.version));
}

void cl::ConnectedStep(Clock::time_point now) {
  Bytes message;
  bool sent = false;
  if (queue_.Pop(&message)) {
    if (!SendFrame(message)) {
      if (!terminate_.load()) log_.Write(LinkLog::WriteErrorQueued());
      return;
    }
    set_last_send(now);
    if (message.size() > kMessageHeaderSize) poll_due_.store(false);
    sent = true;
  } else if (logged_in_.load()) {
    if (now - last_send() > options_.timings.poll_interval) {
      poll_due_.store(true);
      set_last_send(now);
    }
  } else if (now - last_attempt_ > options_.timings.login_wait) {
    // No `LoggedIn` in time: closed quietly, retried after the spacing.
    Disconnect(Redraw::kNone);
    return;
  }

  if (!poll_due_.load() && !just_connected_ && !sent) return;
  if (poll_due_.exchange(false)) {
    const std::optional<PollEntry> entry =
        hooks_.poll_entry ? hooks_.poll_entry() : std::optional<PollEntry>{};
    const Bytes poll = EncodeMessage(MessageKind::kPoll, 0, PollBody(entry));
    if (!SendFrame(poll)) {
      if (!terminate_.load()) log_.Write(LinkLog::WriteErrorPoll());
      return;
    }
  }
  just_connected_ = false;
  ByteSpan reply;
  if (!ReceiveReply(&reply)) {
    ReleaseLargeBuffers();
    if (terminate_.load()) return;
    error_count_.fetch_add(1);
    log_.Write(LinkLog::ReadError());
    Disconnect(Redraw::kOnly);
    return;
  }
  // The pages of a large reply go back as its handlers pass them; a small
  // one stays in the buffer the next reply reuses.
  if (reply.size() > kKeptBufferBytes) reply_pages_.Begin(reply);
  HandleReply(reply);
  if (streaming_) {
    // A reply handled as it arrived counts as received once it is whole; a
    // failure on the way is a read error as before its handler ran.
    const bool whole = ReceiveWholeReply();
    ReleaseLargeBuffers();
    if (!whole) {
      if (terminate_.load()) return;
      error_count_.fetch_add(1);
      log_.Write(LinkLog::ReadError());
      Disconnect(Redraw::kOnly);
      return;
    }
    NoteReply();
    return;
  }
  ReleaseLargeBuffers();
}

void cl::OnStepFailure(std::exception_ptr failure) {
  step_failures_.fetch_add(1);
  std::string what = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  try {
    ReleaseLargeBuffers();
    if (connected_.load()) Disconnect(Redraw::kAdvance);
    log_.Write("link step failed (" + what + "), connecting anew");
  } catch (...) {
    // Even the line could not be made; the link goes on all the same.
  }
}

void cl::CheckErrorLimit() {
  if (error_count_.load() <= 15) return;
  error_count_.store(0);
  if (connected_.load()) Disconnect(Redraw::kAdvance);
  log_.Write(log_.NowText() + LinkLog::NetworkErrors());
}

void cl::Disconnect(Redraw redraw) {
  connected_.store(false);
  socket_.Close();
  ShowIndicator(redraw);
}

void cl::ShowIndicator(Redraw redraw) {
  if (redraw == Redraw::kNone) return;
  if (redraw == Redraw::kAdvance) phase_.store(static_cast<uint8_t>((phase_.load() + 1) % 16));
  if (hooks_.redraw_indicator) hooks_.redraw_indicator(indicator());
}

bool cl::SendFrame(ByteSpan message) {
  if (!EncodeFrame(message, compression_, &frame_) || !socket_.SendAll(frame_)) {
    // A send cut short by a stop request is no network error.
    if (terminate_.load()) return false;
    error_count_.fetch_add(1);
    Disconnect(Redraw::kAdvance);
    return false;
  }
  frames_sent_.fetch_add(1, std::memory_order_relaxed);
  bytes_sent_.fetch_add(frame_.size(), std::memory_order_relaxed);
  // A large frame's buffer is not kept between steps.
  if (frame_.capacity() > (size_t{1} << 20)) Bytes().swap(frame_);
  return true;
}

// Reads exactly n bytes, each wait up to the receive wait; false on a
// timeout, a failure, the peer's close or a stop request.
bool cl::ReceiveExactly(uint8_t* dst, size_t n) {
  size_t have = 0;
  while (have < n) {
    if (socket_.WaitReadable(options_.timings.receive_wait) != WaitResult::kReady) return false;
    const ptrdiff_t got = socket_.Receive(dst + have, n - have);
    if (got == -2) continue;
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

bool cl::ReceivePayloadTo(size_t upto) {
  while (payload_have_ < upto) {
    const int buffer = socket_.ReceiveBufferSize();
    const size_t chunk = buffer > 0 ? static_cast<size_t>(buffer) : packet_size_;
    chunk_size_.store(chunk);
    const size_t want = std::min(chunk, payload_carried_ - payload_have_);
    if (socket_.WaitReadable(options_.timings.receive_wait) != WaitResult::kReady) return false;
    const ptrdiff_t got = socket_.Receive(payload_.get() + payload_have_, want);
    if (got == -2) continue;
    if (got <= 0) return false;
    payload_have_ += static_cast<size_t>(got);
  }
  return true;
}

bool cl::StartsFullTable() const {
  if (payload_have_ < kMessageHeaderSize) return false;
  ByteReader in(ByteSpan(payload_.get(), kMessageHeaderSize));
  MessageHeader header;
  if (!ReadMessageHeader(in, &header).ok()) return false;
  return (header.start == kMessageStart || header.start == kMessageStartAlt) &&
         header.end == kMessageEnd && header.kind == KindValue(MessageKind::kFullTable);
}

void cl::CountFrame() {
  frames_received_.fetch_add(1, std::memory_order_relaxed);
  bytes_received_.fetch_add(kFrameHeaderSize + payload_carried_, std::memory_order_relaxed);
}

bool cl::ReceiveReply(ByteSpan* message) {
  uint8_t head[kFrameHeaderSize];
  if (!ReceiveExactly(head, sizeof head)) return false;
  FrameHeader header;
  const CodecStatus frame =
      DecodeFrameHeader(ByteSpan(head, sizeof head), options_.message_cap, &header);
  if (!frame.ok()) {
    if (frame.error() == CodecError::kTooLarge) LogOversized(header);
    return false;
  }
  // The payload buffer takes the capped length in address space only: its
  // pages are not touched (nor zeroed) until the chunks arrive, each chunk
  // the size of the socket's receive buffer.
  const size_t carried = header.carried_length;
  if (carried > payload_capacity_) {
    payload_.reset();
    payload_ = std::make_unique_for_overwrite<uint8_t[]>(carried);
    payload_capacity_ = carried;
  }
  payload_carried_ = carried;
  payload_have_ = 0;
  // A large table image is loaded as it arrives: its handler gets it once
  // the message header is in, and asks for the rest piece by piece, so that
  // no more than about a column block of it is resident at a time.
  if (!header.compressed && carried > kKeptBufferBytes) {
    if (!ReceivePayloadTo(kMessageHeaderSize)) return false;
    if (StartsFullTable()) {
      streaming_ = true;
      stream_failed_ = false;
      streamed_replies_.fetch_add(1, std::memory_order_relaxed);
      *message = ByteSpan(payload_.get(), carried);
      return true;
    }
  }
  if (!ReceivePayloadTo(carried)) return false;
  CountFrame();
  const ByteSpan payload(payload_.get(), carried);
  if (!header.compressed) {
    *message = payload;
    return true;
  }
  if (!DecodePayload(header, payload, options_.message_cap, &inflated_).ok()) return false;
  // The compressed bytes are not needed while the reply is handled.
  if (payload_capacity_ > kKeptBufferBytes) {
    payload_.reset();
    payload_capacity_ = 0;
  }
  *message = inflated_;
  return true;
}

bool cl::NeedReplyBytes(const uint8_t* upto) {
  if (!streaming_) return true;
  if (stream_failed_) return false;
  const uint8_t* begin = payload_.get();
  if (upto < begin || upto > begin + payload_carried_) return true;
  if (ReceivePayloadTo(static_cast<size_t>(upto - begin))) return true;
  stream_failed_ = true;
  return false;
}

bool cl::ReceiveWholeReply() {
  if (!streaming_) return true;
  if (stream_failed_) return false;
  // The rest is not kept: the pages of the payload that a handler left
  // unread stay untouched.
  if (drain_.empty()) drain_.resize(size_t{64} << 10);
  while (payload_have_ < payload_carried_) {
    const size_t want = std::min(drain_.size(), payload_carried_ - payload_have_);
    if (socket_.WaitReadable(options_.timings.receive_wait) != WaitResult::kReady) {
      stream_failed_ = true;
      return false;
    }
    const ptrdiff_t got = socket_.Receive(drain_.data(), want);
    if (got == -2) continue;
    if (got <= 0) {
      stream_failed_ = true;
      return false;
    }
    payload_have_ += static_cast<size_t>(got);
  }
  CountFrame();
  streaming_ = false;
  return true;
}

void cl::LogOversized(const FrameHeader& header) {
  // The first bytes tell which table's image it is; the rest is left unread
  // (the connection is closed as after any read error).
  uint8_t first[4096];
  const size_t take = std::min<size_t>(header.carried_length,
                                       header.compressed ? sizeof first : kMessageStartBytes);
  std::string what = "unknown contents";
  if (ReceiveExactly(first, take)) {
    const ByteSpan got(first, take);
    what = DescribeMessageStart(header.compressed ? ByteSpan(InflateStart(got, kMessageStartBytes))
                                                  : got);
  }
  const uint64_t size = header.compressed ? header.plain_length : header.carried_length;
  log_.Write("message refused: " + what + " of " + std::to_string(size) +
             " bytes is over the cap of " + std::to_string(options_.message_cap) +
             " bytes (MaxMessageMB in gatesvc.ini)");
}

void cl::ReleaseLargeBuffers() {
  reply_pages_.End();
  streaming_ = false;
  stream_failed_ = false;
  // A table image of hundreds of megabytes is not kept between replies.
  if (payload_capacity_ > kKeptBufferBytes) {
    payload_.reset();
    payload_capacity_ = 0;
  }
  if (inflated_.capacity() > kKeptBufferBytes) Bytes().swap(inflated_);
}

bool cl::CallHandler(const MessageHandler& handler, ByteSpan body) {
  try {
    return handler(body);
  } catch (const std::exception&) {
    return false;
  }
}

void cl::NoteReply() {
  last_reply_ = Clock::now();
  ShowIndicator(Redraw::kAdvance);
  error_count_.store(0);
}

void cl::HandleReply(ByteSpan message) {
  MessageView view;
  if (!DecodeMessage(message, &view).ok()) return;  // ignored, not counted
  // A reply that still arrives is noted once it is whole.
  if (!streaming_) NoteReply();

  const uint32_t kind = view.header.kind;
  switch (static_cast<MessageKind>(kind)) {
    case MessageKind::kLoggedIn:
      logged_in_.store(true);
      return;
    case MessageKind::kStop:
      running_.store(false);
      socket_.Close();
      return;
    case MessageKind::kErrorsReset:
      error_count_.store(0);
      return;
    case MessageKind::kDisconnect:
      Disconnect(Redraw::kAdvance);
      error_count_.store(0);
      last_attempt_ = Clock::now();
      return;
    case MessageKind::kDropAll:
      Disconnect(Redraw::kAdvance);
      break;  // then the tables are dropped by the handler
    case MessageKind::kPoll:
      HandleBatch(view.body);
      return;
    default:
      break;
  }
  const auto it = handlers_.find(kind);
  if (it == handlers_.end()) return;
  if ((static_cast<uint8_t>(it->second.delivery) & static_cast<uint8_t>(Delivery::kStandalone)) == 0) {
    return;
  }
  CallHandler(it->second.handler, view.body);
}

void cl::HandleBatch(ByteSpan body) {
  BatchReader batch(body);
  double server_time = 0;
  if (!batch.Start(&server_time).ok()) return;
  InnerMessage item;
  while (batch.Next(&item)) {
    if (!item.start_ok) log_.Write(LinkLog::Not255());
    const auto it = handlers_.find(item.header.kind);
    if (it == handlers_.end() ||
        (static_cast<uint8_t>(it->second.delivery) & static_cast<uint8_t>(Delivery::kBatch)) == 0) {
      continue;  // skipped by its body length
    }
    if (!CallHandler(it->second.handler, item.body)) return;
    ReleaseReplyBefore(item.body.data() + item.body.size());
  }
}

}  // namespace gate
