/*
 * Drives many TCP device connections against a packet server from several generator threads, each
 * worker owning one io_context and a round-robin share of the devices added with Add. The phases
 * run in order: Add, ConnectAll, optionally Prime, then RunOpenLoop or RunClosedLoop, and finally
 * CloseAll. Each phase starts one thread per worker and joins them all before it returns, so a
 * worker's counters and figures are touched by its own thread only and are merged afterwards
 * without locking. A send is a direct nonblocking write, followed by a wait for readability and
 * recvmsg calls that keep the kernel's receive timestamp until AnswerLength reports the answer
 * complete. The file also holds percentile and median helpers and a reader of /proc socket memory.
 */
#include "bench/gatesvc/sockets/device_load.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace gate {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Wall-clock time, because the SO_TIMESTAMPNS receive stamps are on the same real-time clock and
// the server figure subtracts one from the other.
int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// CPU time of the calling thread only; RunWorkers takes its difference around each worker's run.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User plus system time of every thread of the process; the microsecond parts are added before
// dividing.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Negative values become 0, and values above UINT32_MAX microseconds (about 71 minutes) saturate.
uint32_t ClampUs(int64_t us) { return static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX)); }

int64_t Us(Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// One connection and the state of its current send; at most one answer is pending per device.
struct Device {
  explicit Device(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  Bytes packet;
  int group = 0;
  int index_in_group = 0;
  // The answer's first bytes (enough to tell its length) and its count.
  std::array<uint8_t, 16> head{};
  // Counts every byte of the answer so far, so it can grow past head's 16.
  size_t have = 0;
  Clock::time_point due{};
  Clock::time_point sent{};
  int64_t sent_real_ns = 0;
  // Left at 0 when no receive timestamp came with the answer; Complete then uses the generator's
  // own time.
  int64_t received_real_ns = 0;
  bool connected = false;
  // Set from Send until Complete or Failed; a send due while it is set is skipped.
  bool in_flight = false;
};

}  // namespace

// answer_length points at the owning DeviceLoad's member, which outlives every worker.
struct DeviceLoad::Worker {
  explicit Worker(const AnswerLength* length) : answer_length(length) {}

  // Each completion starts the next connect, so calling this `parallel` times keeps at most that
  // many pending; io.run returns once the chain reaches the last device. A failed connect leaves
  // the device unconnected, and Send ignores it.
  void ConnectNext() {
    if (next_connect >= devices.size()) return;
    Device& d = *devices[next_connect++];
    d.socket.async_connect(endpoint, [this, &d](boost::system::error_code ec) {
      if (ec) {
        ++failed;
      } else {
        d.connected = true;
        // TCP_NODELAY sends each small packet at once; SO_TIMESTAMPNS makes every recvmsg carry
        // the kernel's receive time.
        const int on = 1;
        ::setsockopt(d.socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(d.socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        ++connected;
      }
      ConnectNext();
    });
  }

  // `due` is the scheduled moment and the write happens now, so sent - due is the generator's
  // lateness. A write shorter than the packet, including one refused with EAGAIN, goes to Failed.
  void Send(Device& d, Clock::time_point due) {
    if (!d.connected) return;
    if (d.in_flight) {
      ++skipped;
      return;
    }
    d.in_flight = true;
    d.due = due;
    d.have = 0;
    d.received_real_ns = 0;
    // Real time pairs with the kernel stamp for the server figure; the steady stamp below gives
    // the seen figure.
    d.sent_real_ns = RealNowNs();
    d.sent = Clock::now();
    const ssize_t n = ::send(d.socket.native_handle(), d.packet.data(), d.packet.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(d.packet.size())) return Failed(d);
    WaitAnswer(d);
  }

  // Only waits for readability, so that ReadAnswer can read with recvmsg and get the control data.
  // Any wait error, including cancellation in CloseAll, ends in Failed.
  void WaitAnswer(Device& d) {
    d.socket.async_wait(tcp::socket::wait_read, [this, &d](boost::system::error_code ec) {
      if (ec) return Failed(d);
      ReadAnswer(d);
    });
  }

  // Reads until the answer is complete or the socket is drained. A later segment's timestamp
  // overwrites an earlier one, so the stamp kept is that of the last bytes.
  void ReadAnswer(Device& d) {
    for (;;) {
      iovec iov{scratch.data(), scratch.size()};
      // Room for exactly one control message holding a timespec.
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(d.socket.native_handle(), &msg, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitAnswer(d);
        return Failed(d);
      }
      if (n == 0) return Failed(d);
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts{};
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          d.received_real_ns = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
        }
      }
      // Only the part of this read that still fits in head is kept. Example: have = 10 and n = 20
      // leave 6 free bytes, which go to head[10..15], and have becomes 30; once have reaches 16,
      // keep is 0.
      const size_t keep = std::min(d.head.size() - std::min(d.head.size(), d.have), static_cast<size_t>(n));
      std::copy_n(scratch.begin(), keep, d.head.begin() + static_cast<ptrdiff_t>(std::min(d.head.size(), d.have)));
      d.have += static_cast<size_t>(n);
      // The length function sees at most 16 bytes; with FrameLength, fewer than 5 yields 0 and the
      // loop reads on.
      const size_t want = (*answer_length)(ByteSpan(d.head.data(), std::min(d.head.size(), d.have)));
      // A want of 0 means the length is not known yet.
      if (want != 0 && d.have >= want) return Complete(d);
    }
  }

  // In closed loop the device sends again at once. Otherwise only answers to sends due at or after
  // measure_from are recorded, and nothing is recorded while `record` is false, as in Prime.
  void Complete(Device& d) {
    const Clock::time_point now = Clock::now();
    d.in_flight = false;
    ++answers;
    if (closed_loop) return Send(d, now);
    if (!record || d.due < measure_from) return;
    LoadFigures& f = figures[static_cast<size_t>(d.group)];
    const int64_t seen = Us(now - d.sent);
    // Microseconds from write to the kernel's receipt, or the seen time when no stamp arrived.
    const int64_t server = d.received_real_ns != 0 ? (d.received_real_ns - d.sent_real_ns) / 1000 : seen;
    const int64_t lateness = Us(d.sent - d.due);
    f.server_us.push_back(ClampUs(server));
    f.seen_us.push_back(ClampUs(seen));
    // server + lateness equals the kernel's receipt minus the due time. Example: sent 300 µs late
    // with the server figure at 900 µs gives 1200 µs.
    f.scheduled_us.push_back(ClampUs(server + lateness));
    f.lateness_us.push_back(ClampUs(lateness));
  }

  // The device stays disconnected for every later phase; errors are not counted while CloseAll is
  // stopping.
  void Failed(Device& d) {
    d.in_flight = false;
    d.connected = false;
    if (!stopping) ++errors;
  }

  // A min-heap of next due times per device drives the sends; one timer is armed for the earliest
  // entry.
  void OpenLoop(const std::vector<double>& periods, const std::vector<int>& group_sizes,
                Clock::time_point start, Clock::time_point end) {
    struct Due {
      Clock::time_point at;
      Device* device;
      bool operator>(const Due& o) const { return at > o.at; }
    };
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    std::vector<Clock::duration> period(periods.size());
    for (size_t g = 0; g < periods.size(); ++g) {
      period[g] = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periods[g]));
    }
    for (auto& d : devices) {
      const size_t g = static_cast<size_t>(d->group);
      // Spreads a group's devices over its period. Example: period 1 s, group of 4, index 2 gives
      // a 0.5 s offset. index_in_group counts across all workers, so workers interleave.
      const auto offset = period[g] * d->index_in_group / std::max(1, group_sizes[g]);
      due.push({start + offset, d.get()});
    }
    asio::steady_timer timer(io);
    // On each firing, every entry due by now and before `end` is sent and pushed back one period
    // later, then the timer is re-armed. Arming stops once the next due time reaches `end`.
    std::function<void()> arm = [&] {
      if (due.empty() || due.top().at >= end) return;
      timer.expires_at(due.top().at);
      timer.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        const Clock::time_point now = Clock::now();
        while (!due.empty() && due.top().at <= now && due.top().at < end) {
          Due next = due.top();
          due.pop();
          Send(*next.device, next.at);
          next.at += period[static_cast<size_t>(next.device->group)];
          due.push(next);
        }
        arm();
      });
    };
    arm();
    // Answers to the last sends still come in after the end.
    io.run_until(end + std::chrono::milliseconds(500));
    // The timer handler refers to the locals `due` and `timer`. Cancelling and polling runs it
    // with an error before they go out of scope, and restart readies io for the next phase.
    timer.cancel();
    io.poll();
    io.restart();
  }

  // The concurrency hint of 1 matches the single thread that runs it.
  asio::io_context io{1};
  const AnswerLength* answer_length;
  std::vector<std::unique_ptr<Device>> devices;
  // One read buffer shared by all devices of this worker; only the bytes copied into each device's
  // head outlast a read.
  std::array<uint8_t, 65536> scratch{};
  tcp::endpoint endpoint;
  size_t next_connect = 0;
  int connected = 0;
  int failed = 0;
  bool closed_loop = false;
  bool record = false;
  bool stopping = false;
  Clock::time_point measure_from{};
  uint64_t answers = 0;
  // Cumulative over all phases; RunOpenLoop and RunClosedLoop report differences.
  long skipped = 0;
  long errors = 0;
  std::vector<LoadFigures> figures;
  double answers_per_second = 0;
  double thread_cpu = 0;
};

namespace {

// One thread per worker, all joined before returning; thread_cpu covers f alone.
template <class F>
void RunWorkers(std::vector<std::unique_ptr<DeviceLoad::Worker>>& workers, F f) {
  std::vector<std::thread> threads;
  for (auto& w : workers) {
    threads.emplace_back([&f, worker = w.get()] {
      const double cpu = ThreadCpuSeconds();
      f(*worker);
      worker->thread_cpu = ThreadCpuSeconds() - cpu;
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace

Percentiles PercentilesOf(std::vector<uint32_t> samples_us) {
  Percentiles p;
  p.count = samples_us.size();
  if (samples_us.empty()) return p;
  std::sort(samples_us.begin(), samples_us.end());
  auto at = [&](double q) {
    const size_t k = std::min(samples_us.size() - 1, static_cast<size_t>(q * static_cast<double>(samples_us.size())));
    return samples_us[k] / 1000.0;
  };
  p.p50 = at(0.50);
  p.p99 = at(0.99);
  p.p999 = at(0.999);
  p.max = samples_us.back() / 1000.0;
  return p;
}

std::string Describe(const Percentiles& p) {
  char text[160];
  std::snprintf(text, sizeof text, "p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms", p.p50, p.p99, p.p999,
                p.max);
  return text;
}

// The upper middle for an even count ({1,2,3,4} gives 3); an empty list gives 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string MinMedianMax(std::vector<double> values, const char* format) {
  if (values.empty()) return "none";
  std::sort(values.begin(), values.end());
  std::string text;
  // Sorting first makes front, middle and back the min, median and max.
  for (const double v : {values.front(), values[values.size() / 2], values.back()}) {
    char one[64];
    std::snprintf(one, sizeof one, format, v);
    text += (text.empty() ? "" : " / ") + std::string(one);
  }
  return text + " (min / median / max)";
}

size_t DeviceLoad::FrameLength(ByteSpan received) {
  if (received.size() < 5) return 0;
  // Bytes 1..4 form a big-endian length L; with bytes 0,0,0,10 the whole frame is 16.
  const size_t length = (size_t{received[1]} << 24) | (size_t{received[2]} << 16) | (size_t{received[3]} << 8) |
                        size_t{received[4]};
  return length + 6;
}

DeviceLoad::DeviceLoad(int threads, AnswerLength answer_length) : answer_length_(std::move(answer_length)) {
  // At least one worker even when threads is 0 or negative.
  for (int i = 0; i < std::max(1, threads); ++i) workers_.push_back(std::make_unique<Worker>(&answer_length_));
}

DeviceLoad::~DeviceLoad() = default;

// Devices go round-robin to workers, and their sockets belong to that worker's io_context, so
// every Add must come before ConnectAll.
void DeviceLoad::Add(Bytes packet, int group) {
  if (group_sizes_.size() <= static_cast<size_t>(group)) group_sizes_.resize(static_cast<size_t>(group) + 1, 0);
  Worker& w = *workers_[static_cast<size_t>(next_worker_)];
  next_worker_ = (next_worker_ + 1) % static_cast<int>(workers_.size());
  auto d = std::make_unique<Device>(w.io);
  d->packet = std::move(packet);
  d->group = group;
  d->index_in_group = group_sizes_[static_cast<size_t>(group)]++;
  w.devices.push_back(std::move(d));
}

// Every worker connects to loopback at the given port at once; the result is the wall time until
// the slowest one finishes.
double DeviceLoad::ConnectAll(uint16_t port, int parallel) {
  const auto start = Clock::now();
  RunWorkers(workers_, [&](Worker& w) {
    w.endpoint = tcp::endpoint(asio::ip::address_v4::loopback(), port);
    w.next_connect = 0;
    for (int i = 0; i < parallel; ++i) w.ConnectNext();
    w.io.run();
    w.io.restart();
  });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int DeviceLoad::connected() const {
  int n = 0;
  for (const auto& w : workers_) n += w->connected;
  return n;
}

int DeviceLoad::failed() const {
  int n = 0;
  for (const auto& w : workers_) n += w->failed;
  return n;
}

// Sends once on every connected device without recording, then runs in 100 ms slices until all
// answers are in, the limit passes, or the worker has any error.
bool DeviceLoad::Prime(std::chrono::seconds limit) {
  bool all = true;
  std::vector<char> done(workers_.size(), 0);
  RunWorkers(workers_, [&](Worker& w) {
    w.record = false;
    const uint64_t before = w.answers;
    uint64_t sent = 0;
    for (auto& d : w.devices) {
      if (!d->connected) continue;
      w.Send(*d, Clock::now());
      ++sent;
    }
    const auto deadline = Clock::now() + limit;
    while (w.answers - before < sent && Clock::now() < deadline && w.errors == 0) {
      w.io.run_for(std::chrono::milliseconds(100));
    }
    w.io.restart();
    if (w.answers - before != sent) all = false;
  });
  return all;
}

DeviceLoad::OpenLoopResult DeviceLoad::RunOpenLoop(const std::vector<double>& periods,
                                                   std::chrono::milliseconds warmup,
                                                   std::chrono::milliseconds measure) {
  // Leaves 20 ms for the threads to start before the first send is due.
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(20);
  const Clock::time_point measure_from = start + warmup;
  const Clock::time_point end = measure_from + measure;
  const double cpu = ProcessCpuSeconds();
  long skipped = 0;
  long errors = 0;
  for (auto& w : workers_) {
    w->figures.assign(periods.size(), {});
    w->record = true;
    w->measure_from = measure_from;
    // Subtracting the counters now and adding them after the run leaves only this run's skips and
    // errors.
    skipped -= w->skipped;
    errors -= w->errors;
  }
  RunWorkers(workers_, [&](Worker& w) { w.OpenLoop(periods, group_sizes_, start, end); });
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  OpenLoopResult r;
  r.groups.assign(periods.size(), {});
  for (auto& w : workers_) {
    w->record = false;
    skipped += w->skipped;
    errors += w->errors;
    // Each thread's CPU divided by the whole run's wall time, as a share of one core.
    r.busiest_thread_cpu = std::max(r.busiest_thread_cpu, w->thread_cpu / wall);
    for (size_t g = 0; g < periods.size(); ++g) {
      auto append = [](std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
        to.insert(to.end(), from.begin(), from.end());
      };
      append(r.groups[g].server_us, w->figures[g].server_us);
      append(r.groups[g].seen_us, w->figures[g].seen_us);
      append(r.groups[g].scheduled_us, w->figures[g].scheduled_us);
      append(r.groups[g].lateness_us, w->figures[g].lateness_us);
    }
    w->figures.clear();
  }
  r.skipped = skipped;
  r.errors = errors;
  r.generator_cpu = (ProcessCpuSeconds() - cpu) / wall;
  return r;
}

DeviceLoad::ClosedLoopResult DeviceLoad::RunClosedLoop(std::chrono::milliseconds warmup,
                                                       std::chrono::milliseconds measure) {
  const double cpu = ProcessCpuSeconds();
  const auto wall_start = Clock::now();
  long errors = 0;
  for (auto& w : workers_) errors -= w->errors;
  // Each device sends once and Complete keeps it going. Answers are counted only over the measured
  // window, after the warm-up.
  RunWorkers(workers_, [&](Worker& w) {
    w.closed_loop = true;
    for (auto& d : w.devices) w.Send(*d, Clock::now());
    w.io.run_for(warmup);
    const uint64_t before = w.answers;
    const auto start = Clock::now();
    w.io.run_for(measure);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Cleared so that answers handled later, as in CloseAll's poll, do not send again.
    w.closed_loop = false;
    w.answers_per_second = static_cast<double>(w.answers - before) / seconds;
    w.io.restart();
  });
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  ClosedLoopResult r;
  for (auto& w : workers_) {
    r.answers_per_second += w->answers_per_second;
    errors += w->errors;
    r.busiest_thread_cpu = std::max(r.busiest_thread_cpu, w->thread_cpu / wall);
  }
  r.errors = errors;
  r.generator_cpu = (ProcessCpuSeconds() - cpu) / wall;
  return r;
}

void DeviceLoad::CloseAll() {
  for (auto& w : workers_) {
    // Makes the Failed calls from cancelled waits leave the error count alone.
    w->stopping = true;
    for (auto& d : w->devices) {
      boost::system::error_code ignored;
      // Reset rather than closed in order: rounds that open thousands of
      // connections each must not fill the port range with TIME_WAIT.
      if (d->socket.is_open()) d->socket.set_option(asio::socket_base::linger(true, 0), ignored);
      d->socket.close(ignored);
      d->connected = false;
    }
    // Runs the cancelled handlers while their devices still exist.
    w->io.poll();
    w->io.restart();
  }
}

}  // namespace gate

namespace gate {

// Lines without a name and three numbers, such as headers, are skipped. `readable` is set only
// when a listed cache is found in slabinfo.
KernelSocketMemory ReadKernelSocketMemory() {
  KernelSocketMemory m;
  if (FILE* f = std::fopen("/proc/slabinfo", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      char name[128];
      long active = 0;
      long total = 0;
      long size = 0;
      if (std::sscanf(line, "%127s %ld %ld %ld", name, &active, &total, &size) != 4) continue;
      const std::string cache = name;
      if (cache == "TCP" || cache == "sock_inode_cache" || cache == "filp" || cache == "dentry" ||
          cache == "eventpoll_epi" || cache == "eventpoll_pwq") {
        // Active objects times object size.
        m.slab_bytes += int64_t{active} * size;
        m.readable = true;
      }
    }
    std::fclose(f);
  }
  if (FILE* f = std::fopen("/proc/net/sockstat", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      long pages = 0;
      const char* mem = std::strstr(line, " mem ");
      if (std::strncmp(line, "TCP:", 4) == 0 && mem != nullptr && std::sscanf(mem, " mem %ld", &pages) == 1) {
        // The mem figure of the TCP line, counted as 4096-byte pages.
        m.buffer_bytes = int64_t{pages} * 4096;
      }
    }
    std::fclose(f);
  }
  return m;
}

}  // namespace gate
