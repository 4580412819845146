/*
 * Drives many loopback TCP connections against the command server from a single thread; each
 * connection keeps at most one framed text outstanding, and the run collects answer counts,
 * latencies and CPU time. RunUduLoad builds a Load, whose constructor frames the texts once. Run
 * then calls Connect to open the sockets and the epoll set (plus a timerfd when paced), sends the
 * first texts or arms the timer, and loops on epoll_wait. Readable sockets go to OnReadable, which
 * decodes answers, records those inside the measured window and sends the next text; timer wakeups
 * go to OnTimer, which sends due texts and re-arms through ArmTimer and SetTimer. Once the window
 * closes, sending stops and the loop drains outstanding answers for at most two more seconds.
 */
#include "bench/gatesvc/commands/udu_load.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>

#include "common/bytes.h"
#include "gatesvc/commands/command_frame.h"

namespace gate::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Sums user and system time from getrusage for `who` (RUSAGE_THREAD or RUSAGE_SELF). For example,
// 1 s 250000 µs of user time plus 0 s 500000 µs of system time gives 1.75. The getrusage result is
// not checked, so a failed call yields 0 from the zeroed struct.
double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Per-connection state. `reader` carries partial frames across recv calls into `answer`.
// `next_text` indexes frames_ and wraps around. `waiting` is true from a successful Send until the
// matching answer arrives. `broken` marks a connection that Fail took out of epoll; it is skipped
// from then on.
struct Client {
  int fd = -1;
  TextFrameReader reader;
  std::string answer;
  size_t next_text = 0;
  bool waiting = false;
  bool broken = false;
  // When the text under way was (closed loop) or should have been (paced)
  // sent.
  Clock::time_point sent_at;
  // Paced mode only: the planned time of this client's next send. It advances by period_ after
  // each send, so a client that falls behind keeps its schedule instead of drifting.
  Clock::time_point next_due;
};

// Single-use run state. It owns every client socket, the timerfd and the epoll descriptor. The
// destructor closes whatever Connect managed to open, including after Connect fails partway.
class Load {
 public:
  Load(const UduLoadOptions& options, const std::vector<std::string>& texts) : options_(options) {
    // The texts are framed once: the keys a client draws do not matter to
    // the server, and framing them on every send would be the load's cost,
    // not the server's.
    frames_.reserve(texts.size());
    for (const std::string& t : texts) frames_.push_back(EncodeTextFrame(t));
  }
  ~Load() {
    for (Client& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    if (timer_ >= 0) ::close(timer_);
    if (epoll_ >= 0) ::close(epoll_);
  }

  UduLoadResult Run();

 private:
  bool Connect();
  void Send(Client& c, Clock::time_point sent_at);
  void OnReadable(Client& c, Clock::time_point now);
  void OnTimer(Clock::time_point now);
  void ArmTimer();
  void SetTimer(Clock::time_point at);
  void Fail(Client& c);

  const UduLoadOptions options_;
  std::vector<Bytes> frames_;
  std::vector<Client> clients_;
  int epoll_ = -1;
  int timer_ = -1;
  bool sending_ = true;
  // Together with measure_to_, forms the half-open window [from, to). Only answers arriving inside
  // it are counted, and CPU time is sampled at its two ends.
  Clock::time_point measure_from_;
  Clock::time_point measure_to_;
  // Zero selects the closed loop; otherwise it holds one over per_client_rate.
  Clock::duration period_{};
  // When the paced load's timer fires next (max when it is not armed).
  Clock::time_point armed_for_ = Clock::time_point::max();
  UduLoadResult result_;
};

// Any failure returns false at once. Descriptors opened so far stay in clients_, timer_ and epoll_
// until the destructor closes them.
bool Load::Connect() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  clients_ = std::vector<Client>(static_cast<size_t>(options_.clients));
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client& c = clients_[i];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // connect runs while the socket is still blocking; O_NONBLOCK is set only afterwards. Each
    // connection is therefore established before it joins the epoll set.
    if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The epoll payload is the client's index. The value clients_.size() is reserved for the timer
    // below, which lets Run tell the two apart.
    ev.data.u64 = i;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev) != 0) return false;
    // Spreads the clients' starting texts over the list. With 10 frames, client 0 starts at 0,
    // client 1 at 9 and client 2 at 8. The max with 1 keeps the modulo defined when frames_ is
    // empty.
    c.next_text = (i * 7919) % std::max<size_t>(frames_.size(), 1);
  }
  if (options_.per_client_rate > 0) {
    // Only paced runs get a timer. It is non-blocking, so OnTimer's read cannot stall the loop.
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = clients_.size();
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev) != 0) return false;
  }
  return true;
}

// Counts one failure and clears `waiting`, so the drain in Run stops waiting for this client. The
// descriptor is removed from epoll but stays open until the destructor.
void Load::Fail(Client& c) {
  ++result_.failures;
  c.broken = true;
  c.waiting = false;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
}

// Relies on frames_ being non-empty; Run checks this before any Send.
void Load::Send(Client& c, Clock::time_point sent_at) {
  const Bytes& frame = frames_[c.next_text];
  c.next_text = (c.next_text + 1) % frames_.size();
  // A frame of a hundred bytes always fits the empty send buffer of a
  // connection with nothing else under way.
  const ssize_t n = ::send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  // Anything short of the whole frame in one call fails the client; the rest of a partial send is
  // not retried.
  if (n != static_cast<ssize_t>(frame.size())) return Fail(c);
  c.waiting = true;
  // In paced mode this is the due time, not the actual send time. Latency therefore includes any
  // time the text spent waiting for the previous answer.
  c.sent_at = sent_at;
}

// Reads until EAGAIN. Each buffer may hold several frames or only part of one, so the reader is
// fed in a loop until it consumes the bytes or needs more.
void Load::OnReadable(Client& c, Clock::time_point now) {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A return of 0 means the server closed the connection. It counts as a failure, like any other
    // receive error.
    if (n <= 0) return Fail(c);
    ByteSpan bytes(buffer, static_cast<size_t>(n));
    while (!bytes.empty()) {
      const TextFrameReader::Event event = c.reader.Feed(&bytes, &c.answer);
      if (event == TextFrameReader::Event::kNone) break;
      // A complete text is the only acceptable event, and only while a text is outstanding. An
      // unsolicited answer or any other event fails the client.
      if (event != TextFrameReader::Event::kText || !c.waiting) return Fail(c);
      c.waiting = false;
      // The window is judged by arrival time. An answer that arrives during warm-up or draining
      // only frees the client; it is neither counted nor timed.
      if (now >= measure_from_ && now < measure_to_) {
        if (c.answer.starts_with(options_.expected_prefix)) {
          ++result_.answers;
          result_.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - c.sent_at).count());
        } else {
          ++result_.failures;
        }
      }
      // After the window closes, answers are still consumed so the drain can finish, but no new
      // texts go out.
      if (!sending_) continue;
      if (period_ == Clock::duration::zero()) {
        Send(c, now);
      } else if (c.next_due <= now) {
        // Late: the text waited for this answer; its time counts from when
        // it was due.
        Send(c, c.next_due);
        c.next_due += period_;
      } else if (c.next_due < armed_for_) {
        SetTimer(c.next_due);
      }
      // Send may have failed the client. Its remaining bytes are then abandoned, since it is out
      // of epoll.
      if (c.broken) return;
    }
    // A short read suggests the socket is empty, which saves a recv call that would only return
    // EAGAIN.
    if (static_cast<size_t>(n) < sizeof buffer) return;
  }
}

// Reading the expiration count clears the timerfd's readiness; the count itself is unused. Clients
// still waiting are skipped here, because their late sends happen in OnReadable when the answer
// arrives.
void Load::OnTimer(Clock::time_point now) {
  uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(timer_, &expirations, sizeof expirations);
  if (!sending_) return;
  for (Client& c : clients_) {
    if (c.broken || c.waiting || c.next_due > now) continue;
    Send(c, c.next_due);
    c.next_due += period_;
  }
  ArmTimer();
}

// Resets armed_for_ to max first. If no idle client remains, the next early answer in OnReadable
// will see a later due time than max and set the timer.
void Load::ArmTimer() {
  armed_for_ = Clock::time_point::max();
  Clock::time_point earliest = Clock::time_point::max();
  for (const Client& c : clients_) {
    if (!c.broken && !c.waiting) earliest = std::min(earliest, c.next_due);
  }
  // With every client waiting, the answers re-arm the timer.
  if (earliest != Clock::time_point::max()) SetTimer(earliest);
}

// Arms a one-shot absolute timer: it_interval stays zero. The steady_clock time_since_epoch is
// used directly as the CLOCK_MONOTONIC deadline.
void Load::SetTimer(Clock::time_point at) {
  armed_for_ = at;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  itimerspec spec{};
  // Clamped to at least 1 ns because an all-zero it_value disarms a timerfd. For example,
  // 2500000000 ns becomes tv_sec 2 and tv_nsec 500000000.
  spec.it_value.tv_sec = static_cast<time_t>(std::max<int64_t>(ns, 1) / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(std::max<int64_t>(ns, 1) % 1000000000);
  ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// With no texts or a failed Connect, every client counts as a failure. `seconds` stays 0, so Rate
// reports 0.
UduLoadResult Load::Run() {
  if (frames_.empty() || !Connect()) {
    result_.failures = static_cast<uint64_t>(options_.clients);
    return result_;
  }
  const auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  const Clock::time_point start = Clock::now();
  measure_from_ = start + seconds(options_.warmup_seconds);
  // With warmup 0.3 and seconds 2, the window runs from start+0.3 s to start+2.3 s.
  measure_to_ = measure_from_ + seconds(options_.seconds);
  if (options_.per_client_rate > 0) {
    period_ = seconds(1.0 / options_.per_client_rate);
    for (size_t i = 0; i < clients_.size(); ++i) {
      // Staggers the first due times over one period. With 4 clients and a 20 ms period, they fall
      // at 0, 5, 10 and 15 ms. Multiplying before dividing keeps the fractions.
      clients_[i].next_due = start + period_ * static_cast<int64_t>(i) / static_cast<int64_t>(clients_.size());
    }
    ArmTimer();
  } else {
    // Closed loop: every client sends its first text at once, and answers drive all further sends.
    for (Client& c : clients_) Send(c, start);
  }

  // -1 means the CPU baseline has not been taken yet. It is sampled on the first iteration at or
  // after measure_from_.
  double load_cpu_start = -1;
  double process_cpu_start = 0;
  const Clock::time_point drain_until = measure_to_ + std::chrono::seconds(2);
  epoll_event events[256];
  for (;;) {
    Clock::time_point now = Clock::now();
    if (load_cpu_start < 0 && now >= measure_from_) {
      load_cpu_start = CpuSeconds(RUSAGE_THREAD);
      process_cpu_start = CpuSeconds(RUSAGE_SELF);
    }
    // Runs exactly once: it stops sending and takes both CPU deltas at the window's close.
    if (sending_ && now >= measure_to_) {
      sending_ = false;
      result_.load_cpu_seconds = CpuSeconds(RUSAGE_THREAD) - load_cpu_start;
      result_.process_cpu_seconds = CpuSeconds(RUSAGE_SELF) - process_cpu_start;
    }
    if (!sending_) {
      const bool any_waiting =
          std::any_of(clients_.begin(), clients_.end(), [](const Client& c) { return c.waiting && !c.broken; });
      if (!any_waiting || now >= drain_until) break;
    }
    // Wake at the latest when the window opens or closes, so that the
    // figures are taken on time.
    const Clock::time_point next_mark = load_cpu_start < 0 ? measure_from_ : sending_ ? measure_to_ : drain_until;
    // Rounding up keeps the wait from ending just short of the mark and spinning on zero timeouts.
    // A mark already passed gives 0.
    const int timeout_ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(std::max(next_mark - now, Clock::duration::zero())).count());
    const int n = ::epoll_wait(epoll_, events, 256, timeout_ms);
    // An epoll error other than EINTR ends the run with whatever has been collected so far.
    if (n < 0 && errno != EINTR) break;
    // The clock is read again after the wait, so latencies reflect when the events were handled
    // rather than when the wait began.
    now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const size_t index = static_cast<size_t>(events[i].data.u64);
      if (index == clients_.size()) {
        OnTimer(now);
      } else if (!clients_[index].broken) {
        OnReadable(clients_[index], now);
      }
    }
  }
  // Reports the configured window length, not the elapsed time.
  result_.seconds = options_.seconds;
  return result_;
}

}  // namespace

// Sorts latencies_ms in place and takes index floor(q·n), clamped to the last element. With 200
// samples, q 0.99 picks index 198 and q 1.0 picks 199, the maximum.
double UduLoadResult::Percentile(double q) {
  if (latencies_ms.empty()) return 0;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const size_t i = std::min(latencies_ms.size() - 1, static_cast<size_t>(q * static_cast<double>(latencies_ms.size())));
  return latencies_ms[i];
}

// The Load is a temporary, so all its descriptors are closed as soon as Run has returned its
// result.
UduLoadResult RunUduLoad(const UduLoadOptions& options, const std::vector<std::string>& texts) {
  return Load(options, texts).Run();
}

}  // namespace gate::bench
