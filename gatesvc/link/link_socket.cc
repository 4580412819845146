/*
 * Wraps the TCP socket to the message server, plus an eventfd waker that can cut short any wait on
 * it. Connect opens the socket non-blocking to bound the connection time, then switches it back to
 * blocking. SendAll and Receive use per-call non-blocking flags instead. Every wait polls both the
 * socket and the waker, so another thread calling Wake ends a pending connect, send or read wait.
 */
#include "gatesvc/link/link_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace gate {

// Non-blocking so that Wake never stalls; the eventfd stays readable while its count is above
// zero, which the waits report as woken.
Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

namespace {

bool SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int ToPollTimeout(std::chrono::milliseconds timeout) {
  // A negative time left means the deadline has passed, so poll checks once without waiting;
  // anything beyond INT_MAX milliseconds is clamped to fit poll's int.
  if (timeout.count() < 0) return 0;
  if (timeout.count() > 0x7FFFFFFF) return 0x7FFFFFFF;
  return static_cast<int>(timeout.count());
}

// Waits for `events` on `fd` or for the waker; EINTR restarts the wait with
// the time left.
WaitResult WaitFor(int fd, short events, const Waker* waker,
                   std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    // A null waker gives fd -1, which poll ignores.
    pollfd fds[2] = {{fd, events, 0}, {waker != nullptr ? waker->fd() : -1, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int rc = ::poll(fds, 2, ToPollTimeout(left));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    // The waker is checked first, so a wake wins over a ready socket; POLLERR or POLLHUP on the
    // socket count as ready and surface in the following send or receive.
    if (fds[1].revents != 0) return WaitResult::kWoken;
    if (rc == 0) return WaitResult::kTimeout;
    if (fds[0].revents & POLLNVAL) return WaitResult::kFailed;
    return WaitResult::kReady;
  }
}

}  // namespace

bool LinkSocket::Connect(const std::string& address, int port,
                         std::chrono::milliseconds timeout) {
  Close();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Only numeric IPv4 text is accepted; no name lookup takes place.
  if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    return false;
  }
  to.sin_port = htons(static_cast<uint16_t>(port));
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!SetNonBlocking(fd_, true)) {
    Close();
    return false;
  }
  bool connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  // EINPROGRESS is the normal start of a non-blocking connect; completion shows as writability,
  // and SO_ERROR tells success from failure. A timeout, a wake or a failed wait leaves connected
  // false.
  if (!connected && errno == EINPROGRESS) {
    if (WaitFor(fd_, POLLOUT, waker_, timeout) == WaitResult::kReady) {
      int error = 0;
      socklen_t len = sizeof error;
      connected = getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  if (!connected || !SetNonBlocking(fd_, false)) {
    Close();
    return false;
  }
  return true;
}

bool LinkSocket::SendAll(ByteSpan bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A blocking send: wait as long as the peer takes, unless woken.
      const WaitResult w = WaitFor(fd_, POLLOUT, waker_, std::chrono::hours(24));
      // A day-long wait that times out simply retries the send; only a wake or a failed wait ends
      // it with false.
      if (w == WaitResult::kReady || w == WaitResult::kTimeout) continue;
    }
    return false;
  }
  return true;
}

WaitResult LinkSocket::WaitReadable(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return WaitResult::kFailed;
  return WaitFor(fd_, POLLIN, waker_, timeout);
}

ptrdiff_t LinkSocket::Receive(uint8_t* dst, size_t n) {
  if (fd_ < 0) return -1;
  while (true) {
    const ssize_t got = ::recv(fd_, dst, n, MSG_DONTWAIT);
    // A zero return means the peer closed the connection.
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    // Readable was reported but nothing is there: try again after a wait.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    return -1;
  }
}

int LinkSocket::ReceiveBufferSize() const {
  if (fd_ < 0) return -1;
  int size = 0;
  socklen_t len = sizeof size;
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return -1;
  return size;
}

void LinkSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace gate
