#pragma once

// The link's TCP client socket: a non-blocking connect with a time limit,
// then a blocking socket whose waits (select-style, with a time limit) also
// end when the owner's `Waker` fires, so that a stop request never waits
// for the network. Owned and used by one thread; `Waker::Wake` may be
// called from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace gate {

// An event that, once fired, ends every wait of the sockets that watch it.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void Wake();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class WaitResult { kReady, kTimeout, kWoken, kFailed };

class LinkSocket {
 public:
  explicit LinkSocket(const Waker* waker) : waker_(waker) {}
  ~LinkSocket() { Close(); }
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Connects to a dotted IPv4 address. The connect runs non-blocking and
  // succeeds when the socket becomes writable (without a pending error)
  // within `timeout`; the socket is blocking again afterwards. A failed
  // attempt leaves the socket closed.
  bool Connect(const std::string& address, int port, std::chrono::milliseconds timeout);

  // Writes all bytes; false on a failure, a closed peer or a wake.
  bool SendAll(ByteSpan bytes);

  // Waits until data (or the peer's close) can be read.
  WaitResult WaitReadable(std::chrono::milliseconds timeout);

  // Reads at most `n` bytes without blocking: the count read, 0 when the
  // peer closed, -1 on a failure, -2 when nothing was there (wait again).
  ptrdiff_t Receive(uint8_t* dst, size_t n);

  // The socket's receive-buffer size, or -1 when the query fails.
  int ReceiveBufferSize() const;

  void Close();

 private:
  const Waker* const waker_;
  int fd_ = -1;
};

}  // namespace gate
