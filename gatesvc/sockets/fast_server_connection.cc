#include "gatesvc/sockets/fast_server_connection.h"

#include <array>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "gatesvc/sockets/device_packet.h"
#include "gatesvc/sockets/fast_server.h"
#include "gatesvc/sockets/fast_server_texts.h"
#include "gatesvc/sockets/packet_trace.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

// One receive takes at most this many bytes, as the devices expect.
constexpr size_t kReceiveSize = 4096;
// Receives in one go before a connection lets the others run.
constexpr int kReceivesPerTurn = 16;

// Receives land here first and are then appended to the connection's few
// pending bytes, so an idle connection holds no receive buffer of its own.
std::array<uint8_t, kReceiveSize>& ReceiveBuffer() {
  thread_local std::array<uint8_t, kReceiveSize> buffer;
  return buffer;
}

// Receive errors after which the connection is gone, as when the system
// reports the connection closed with an error.
bool IsBroken(const boost::system::error_code& ec) {
  return ec == boost::asio::error::connection_reset ||
         ec == boost::asio::error::connection_aborted || ec == boost::asio::error::timed_out ||
         ec == boost::asio::error::host_unreachable || ec == boost::asio::error::network_unreachable ||
         ec == boost::asio::error::bad_descriptor;
}

// Gives back the memory of a buffer that has grown past a few packets.
void Release(Bytes* bytes) {
  if (bytes->capacity() > 4 * kMaxDevicePacketSize) {
    Bytes().swap(*bytes);
  } else {
    bytes->clear();
  }
}

}  // namespace

std::atomic<size_t> FastServerConnection::live_count_{0};

FastServerConnection::FastServerConnection(TFastServer* server, Socket socket, const Guid& guid,
                                           std::string prefix)
    : server_(server),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      guid_(guid),
      prefix_(std::move(prefix)) {
  live_count_.fetch_add(1);
}

FastServerConnection::~FastServerConnection() { live_count_.fetch_sub(1); }

void FastServerConnection::Start() {
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  if (ec) {
    // The connection never starts, so it reports no end either.
    closed_ = true;
    Report(GetFastServerTexts().socket_setup_error + Utf8ToCp1251(ec.message()));
    socket_.close(ec);
    server_->Forget(this);
    return;
  }
  // An answer is written in one call as soon as the core has built it; the
  // rest of one that did not fit into the socket's buffer must not wait for
  // the device to acknowledge the first part (which it delays, waiting for
  // the whole answer).
  boost::system::error_code ignored;
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  last_activity_ = Clock::now();
  ArmTimer(last_activity_ + server_->options_.idle_timeout);
  Continue();
}

void FastServerConnection::Continue() {
  const FastServerOptions& options = server_->options_;
  int receives = 0;
  while (!closed_ && !peer_closed_ && !waiting_answer_ && !waiting_readable_ &&
         UnsentBytes() <= options.max_unsent_bytes) {
    DevicePacket packet;
    size_t consumed = 0;
    switch (ReadDevicePacket(pending_, &packet, &consumed)) {
      case DeviceReadResult::kPacket: {
        Bytes entry = WriteCorePacket(guid_, packet);
        if constexpr (kPacketTrace) packet_trace::Stamp(guid_, PacketStage::kReceived, last_activity_);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(consumed));
        if (pending_.empty()) Release(&pending_);
        HandOver(std::move(entry));
        continue;  // waits for the answer, or reads on when the packet was dropped
      }
      case DeviceReadResult::kNotAPacket:
        // A block starting with a byte that is no packet type is ignored:
        // everything received so far goes, the connection stays open.
        Release(&pending_);
        break;
      case DeviceReadResult::kNeedMore:
        break;
    }

    if (receives == kReceivesPerTurn) {
      // A device that keeps sending does not hold up the others.
      waiting_readable_ = true;
      boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->waiting_readable_ = false;
        self->Continue();
      });
      return;
    }
    ++receives;

    auto& buffer = ReceiveBuffer();
    boost::system::error_code ec;
    const size_t received = socket_.read_some(boost::asio::buffer(buffer), ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
      WaitReadable();
      return;
    }
    if (ec == boost::asio::error::eof) {
      // A device that closed its side may still be reading an answer: the
      // connection ends once the answer is out.
      if (writing_) {
        peer_closed_ = true;
        return;
      }
      Close(&GetFastServerTexts().client_closed);
      return;
    }
    if (IsBroken(ec)) {
      const std::string message = GetFastServerTexts().close_event_error + Utf8ToCp1251(ec.message());
      Close(&message);
      return;
    }
    if (ec) {
      // Reading goes on after a failed receive; a second one in a row ends
      // the connection rather than retrying a broken socket for ever.
      const std::string message = GetFastServerTexts().receive_error + Utf8ToCp1251(ec.message());
      if (++receive_errors_ >= 2) {
        Close(&message);
        return;
      }
      Report(message);
      WaitReadable();
      return;
    }
    receive_errors_ = 0;
    last_activity_ = Clock::now();
    pending_.insert(pending_.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(received));
  }
}

void FastServerConnection::WaitReadable() {
  waiting_readable_ = true;
  socket_.async_wait(Socket::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       self->waiting_readable_ = false;
                       if (self->closed_ || ec == boost::asio::error::operation_aborted) return;
                       if (ec) {
                         const std::string message =
                             GetFastServerTexts().wait_error + Utf8ToCp1251(ec.message());
                         self->Close(&message);
                         return;
                       }
                       self->Continue();
                     });
}

bool FastServerConnection::HandOver(Bytes entry) {
  if (!server_->QueueIncoming(std::move(entry))) return false;
  if constexpr (kPacketTrace) packet_trace::Stamp(guid_, PacketStage::kQueued);
  waiting_answer_ = true;
  answer_deadline_ = Clock::now() + server_->options_.answer_wait;
  ArmTimer(answer_deadline_);
  return true;
}

void FastServerConnection::DeliverAnswer(Bytes answer) {
  if (closed_ || !waiting_answer_) return;
  waiting_answer_ = false;
  last_activity_ = Clock::now();
  if constexpr (kPacketTrace) packet_trace::Stamp(guid_, PacketStage::kRouted, last_activity_);
  if (!answer.empty()) QueueSend(std::move(answer));
  if constexpr (kPacketTrace) packet_trace::Finish(guid_);
  Continue();
}

void FastServerConnection::QueueSend(Bytes answer) {
  if (writing_) {
    queued_.insert(queued_.end(), answer.begin(), answer.end());
    return;
  }
  // Most answers fit into the socket's buffer at once; the rest is written
  // as the device reads.
  boost::system::error_code ec;
  const size_t written = socket_.write_some(boost::asio::buffer(answer), ec);
  if (ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) {
    const std::string message = GetFastServerTexts().send_error + Utf8ToCp1251(ec.message());
    Close(&message);
    return;
  }
  if (written == answer.size()) return;
  sending_ = std::move(answer);
  StartWrite(written);
}

void FastServerConnection::StartWrite(size_t already_written) {
  writing_ = true;
  // async_write finishes the whole buffer, resuming after partial sends.
  boost::asio::async_write(
      socket_, boost::asio::buffer(sending_) + already_written,
      [self = shared_from_this()](const boost::system::error_code& ec, size_t /*written*/) {
        self->writing_ = false;
        if (self->closed_) return;
        if (ec) {
          const std::string message = GetFastServerTexts().send_error + Utf8ToCp1251(ec.message());
          self->Close(&message);
          return;
        }
        self->last_activity_ = Clock::now();
        Release(&self->sending_);
        if (!self->queued_.empty()) {
          self->sending_.swap(self->queued_);
          self->StartWrite(0);
        } else if (self->peer_closed_) {
          self->Close(&GetFastServerTexts().client_closed);
          return;
        }
        self->Continue();  // reading may have paused for unsent bytes
      });
}

void FastServerConnection::ArmTimer(Clock::time_point deadline) {
  // One timer serves both the answer wait and the idle time-out. It is moved
  // only to an earlier deadline; a later one is taken up when it fires.
  if (timer_armed_ && timer_expiry_ <= deadline) return;
  timer_armed_ = true;
  timer_expiry_ = deadline;
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;  // re-armed or closed
    self->timer_armed_ = false;
    self->OnTimer();
  });
}

void FastServerConnection::OnTimer() {
  if (closed_) return;
  const FastServerOptions& options = server_->options_;
  const Clock::time_point now = Clock::now();
  if (waiting_answer_ && now >= answer_deadline_) {
    waiting_answer_ = false;
    last_activity_ = now;
    Report(GetFastServerTexts().no_answer + std::to_string(options.answer_wait.count()));
    Continue();
    if (closed_) return;
  } else if (!waiting_answer_ && now >= last_activity_ + options.idle_timeout) {
    const std::string message =
        GetFastServerTexts().idle_closed + std::to_string(options.idle_timeout.count());
    Close(&message);
    return;
  }
  ArmTimer(waiting_answer_ ? answer_deadline_ : last_activity_ + options.idle_timeout);
}

void FastServerConnection::Close(const std::string* message) {
  if (closed_) return;
  closed_ = true;
  if (message != nullptr) Report(*message);
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
  Report(GetFastServerTexts().thread_stopped);
  Release(&pending_);
  Bytes().swap(sending_);
  Bytes().swap(queued_);
  server_->Forget(this);
}

void FastServerConnection::StopByServer() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
  Report(GetFastServerTexts().thread_stopped);
}

void FastServerConnection::Report(const std::string& text) { server_->Report(prefix_ + text); }

}  // namespace gate
