#pragma once

// One device connection of `TFastServer`.
//
// The connection reads the device's byte stream, cuts it into packets by the
// fixed length of each type (a packet may arrive in pieces, or several in
// one receive) and hands them to the server's incoming ring one at a time:
// after handing a packet over it reads nothing more until the core's answer
// has arrived or the answer wait has run out. An answer is sent as it is; an
// empty answer only releases the connection. Answers queued while an earlier
// one is still being written are appended behind it.
//
// Received bytes are kept only up to one receive (4096 bytes) plus a partial
// packet; while more than the server's `max_unsent_bytes` wait to be written,
// no further packet is read. A connection that neither receives nor sends a
// byte nor waits for the core for the idle time-out is closed.
//
// Ownership and threads: shared by the server's connection table and by the
// handlers in flight; the server outlives it. Every method runs on the I/O
// thread that owns the socket, except StopByServer, which the server calls
// after that thread has been joined.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/bytes.h"
#include "platform/guid.h"

namespace gate {

class TFastServer;

class FastServerConnection : public std::enable_shared_from_this<FastServerConnection> {
 public:
  using Executor = boost::asio::io_context::executor_type;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
  using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  boost::asio::wait_traits<std::chrono::steady_clock>,
                                                  Executor>;

  // `prefix` starts every message of this connection ("Сообщение от клиента
  // address:port: ", Windows-1251).
  FastServerConnection(TFastServer* server, Socket socket, const Guid& guid, std::string prefix);
  ~FastServerConnection();
  FastServerConnection(const FastServerConnection&) = delete;
  FastServerConnection& operator=(const FastServerConnection&) = delete;

  const Guid& guid() const { return guid_; }
  Executor executor() { return socket_.get_executor(); }

  void Start();
  // The core's answer to the packet handed over last; dropped unless the
  // connection is waiting for one.
  void DeliverAnswer(Bytes answer);
  // The server is stopping: shut down and close without reading further.
  void StopByServer();

  // Connection objects alive in the process.
  static size_t LiveCountForTest() { return live_count_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Hands over buffered packets and reads until the connection has to wait
  // (for the core, for the socket, or for unsent bytes to drain).
  void Continue();
  void WaitReadable();
  // False when the packet was dropped because the incoming ring is full.
  bool HandOver(Bytes entry);
  void QueueSend(Bytes answer);
  // Writes `sending_` from `already_written` on.
  void StartWrite(size_t already_written);
  void ArmTimer(Clock::time_point deadline);
  void OnTimer();
  // Ends the connection; `message` (without the prefix) is reported first
  // when given.
  void Close(const std::string* message);
  void Report(const std::string& text);
  size_t UnsentBytes() const { return sending_.size() + queued_.size(); }

  static std::atomic<size_t> live_count_;

  TFastServer* const server_;
  Socket socket_;
  Timer timer_;
  const Guid guid_;
  const std::string prefix_;

  Bytes pending_;  // received, not yet handed over
  Bytes sending_;  // the write in progress
  Bytes queued_;   // answers queued behind it
  bool writing_ = false;
  bool waiting_answer_ = false;
  bool waiting_readable_ = false;  // a readiness wait or a resumption is queued
  int receive_errors_ = 0;     // failed receives in a row
  bool peer_closed_ = false;  // the device has closed its side
  bool closed_ = false;
  bool timer_armed_ = false;
  Clock::time_point timer_expiry_{};
  Clock::time_point answer_deadline_{};
  Clock::time_point last_activity_{};
};

}  // namespace gate
