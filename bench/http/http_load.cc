#include "bench/http/http_load.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

namespace gate::bench {

double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

using Clock = std::chrono::steady_clock;

// Fields of /proc/PID/stat after the command's closing parenthesis: the
// parent (field 4) and user and system ticks (fields 14 and 15).
struct ProcStat {
  bool ok = false;
  pid_t parent = 0;
  unsigned long long ticks = 0;
};

ProcStat ReadProcStat(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  ProcStat stat;
  if (close == std::string::npos) return stat;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 4) stat.parent = static_cast<pid_t>(std::atoi(field.c_str()));
    if (k == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (k == 15) {
      system = std::strtoull(field.c_str(), nullptr, 10);
      stat.ok = true;
    }
  }
  stat.ticks = user + system;
  return stat;
}

// What a reply's head says, once it is whole.
struct ReplyHead {
  bool complete = false;
  bool ok = false;
  bool close = false;
  size_t head_size = 0;
  size_t content_length = 0;
  bool has_length = false;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

ReplyHead ParseHead(std::string_view in) {
  ReplyHead h;
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) return h;
  h.complete = true;
  h.head_size = end + 4;
  h.ok = in.starts_with("HTTP/1.1 200 ") || in.starts_with("HTTP/1.0 200 ");
  size_t at = in.find("\r\n") + 2;
  while (at < end) {
    const size_t eol = in.find("\r\n", at);
    const std::string_view line = in.substr(at, eol - at);
    if (StartsWithNoCase(line, "content-length:")) {
      h.content_length = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
      h.has_length = true;
    } else if (StartsWithNoCase(line, "connection:")) {
      h.close = line.find("close") != std::string_view::npos;
    }
    at = eol + 2;
  }
  return h;
}

// One client of the generator.
struct Client {
  int fd = -1;
  size_t next = 0;  // index of the request to send next
  const std::string* request = nullptr;
  size_t sent = 0;
  std::string in;
  ReplyHead head;
  Clock::time_point started;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

class Generator {
 public:
  Generator(uint16_t port, const std::vector<std::string>& requests, int clients, Connections mode)
      : addr_(Loopback(port)), requests_(requests), mode_(mode), clients_(static_cast<size_t>(clients)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t c = 0; c < clients_.size(); ++c) clients_[c].next = c * 7919;
  }
  ~Generator() {
    for (Client& c : clients_) Disconnect(c);
    ::close(epoll_);
  }

  LoadResult Run(double seconds) {
    LoadResult r;
    result_ = &r;
    const double cpu0 = ThreadCpuSeconds();
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (Client& c : clients_) Begin(c);
    epoll_event events[256];
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      const int wait_ms =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
      const int n = ::epoll_wait(epoll_, events, 256, wait_ms);
      for (int i = 0; i < n; ++i) Step(clients_[events[i].data.u64], events[i].events);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.generator_cpu_seconds = ThreadCpuSeconds() - cpu0;
    result_ = nullptr;
    return r;
  }

 private:
  size_t IndexOf(const Client& c) const { return static_cast<size_t>(&c - clients_.data()); }

  void Connect(Client& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A refused connection shows as an error event on the socket and is
    // counted as a failure there.
    ::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
  }

  void Disconnect(Client& c) {
    if (c.fd < 0) return;
    ::close(c.fd);  // closing removes it from the epoll set
    c.fd = -1;
  }

  // A new request: on a new connection, or on the kept one. The request goes
  // out at once when the socket takes it (a connection to this machine is
  // usually up when connect returns), so that the generator spends no
  // round through epoll on it: the generator shares the machine's cores
  // with the server it measures.
  void Begin(Client& c) {
    c.request = &requests_[c.next++ % requests_.size()];
    c.sent = 0;
    c.in.clear();
    c.head = {};
    c.started = Clock::now();
    const bool fresh = c.fd < 0;
    if (fresh) Connect(c);
    // An error shows again as an event on the socket and is counted there.
    const ssize_t n = ::send(c.fd, c.request->data(), c.request->size(), MSG_NOSIGNAL);
    if (n > 0) c.sent = static_cast<size_t>(n);
    epoll_event ev{};
    ev.events = c.sent == c.request->size() ? EPOLLIN | EPOLLRDHUP : EPOLLOUT;
    ev.data.u64 = IndexOf(c);
    ::epoll_ctl(epoll_, fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
  }

  void SetInterest(Client& c, uint32_t what) {
    epoll_event ev{};
    ev.events = what;
    ev.data.u64 = IndexOf(c);
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
  }

  void Fail(Client& c) {
    ++result_->failures;
    Disconnect(c);
    Begin(c);
  }

  void Done(Client& c, size_t body) {
    if (c.head.ok && body > 0) {
      ++result_->requests;
      result_->body_bytes += body;
      result_->latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.started).count());
    } else {
      ++result_->failures;
    }
    if (mode_ == Connections::kNewPerRequest || c.head.close) Disconnect(c);
    Begin(c);
  }

  void Step(Client& c, uint32_t events) {
    if (c.fd < 0) return;
    if (c.sent < c.request->size()) {
      if (events & (EPOLLERR | EPOLLHUP)) return Fail(c);
      if (!(events & EPOLLOUT)) return;
      const ssize_t n = ::send(c.fd, c.request->data() + c.sent, c.request->size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN) return;
        return Fail(c);
      }
      c.sent += static_cast<size_t>(n);
      if (c.sent == c.request->size()) SetInterest(c, EPOLLIN | EPOLLRDHUP);
      return;
    }
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0) {
        if (errno == EAGAIN) break;
        return Fail(c);
      }
      if (n == 0) {
        // The server closed: the end of the reply on a new connection per
        // request; on a kept connection only when the length is whole.
        if (!c.head.complete) c.head = ParseHead(c.in);
        if (!c.head.complete) return Fail(c);
        const size_t body = c.in.size() - c.head.head_size;
        if (c.head.has_length && body != c.head.content_length) return Fail(c);
        c.head.close = true;
        return Done(c, body);
      }
      c.in.append(buf, static_cast<size_t>(n));
    }
    if (mode_ == Connections::kKeepAlive) {
      if (!c.head.complete) c.head = ParseHead(c.in);
      if (c.head.complete && c.head.has_length && c.in.size() >= c.head.head_size + c.head.content_length) {
        Done(c, c.head.content_length);
      }
    }
  }

  const sockaddr_in addr_;
  const std::vector<std::string>& requests_;
  const Connections mode_;
  std::vector<Client> clients_;
  int epoll_ = -1;
  LoadResult* result_ = nullptr;
};

// One blocking exchange on a new connection, for probes.
bool Probe(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = Loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string reply;
  char buf[4096];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return ok && reply.starts_with("HTTP/1.1 200");
}

}  // namespace

Exchanged Exchange(uint16_t port, const std::string& request) {
  Exchanged out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  const sockaddr_in addr = Loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  for (size_t sent = 0; ok && sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[16384];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const ReplyHead head = ParseHead(reply);
  if (!ok || !head.complete || reply.size() < 12) return out;
  out.body = reply.substr(head.head_size);
  if (head.has_length && out.body.size() != head.content_length) return {};
  out.status = std::atoi(reply.c_str() + 9);
  return out;
}

namespace {

bool PortIsFree(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

}  // namespace

double LoadResult::Percentile(double q) {
  if (latencies_ms.empty()) return 0;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const size_t i =
      std::min(latencies_ms.size() - 1, static_cast<size_t>(q * static_cast<double>(latencies_ms.size())));
  return latencies_ms[i];
}

std::string PostRequest(const std::string& body, Connections mode) {
  return std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
         (mode == Connections::kNewPerRequest ? "Connection: close\r\n" : "") +
         "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string GetRequest(const std::string& target, Connections mode) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (mode == Connections::kNewPerRequest ? "Connection: close\r\n" : "") + "\r\n";
}

LoadResult RunLoad(uint16_t port, const std::vector<std::string>& requests, int clients, double seconds,
                   Connections mode) {
  Generator generator(port, requests, clients, mode);
  return generator.Run(seconds);
}

void PrintLoad(const char* what, LoadResult r) {
  std::printf("%-34s %8.0f requests/s  p50 %.3f ms  p99 %.3f ms  max %.3f ms  failures %llu", what, r.Rate(),
              r.Percentile(0.5), r.Percentile(0.99), r.Percentile(1.0), static_cast<unsigned long long>(r.failures));
  // Drivers of other protocols fill neither.
  if (r.body_bytes > 0) std::printf("  mean body %.0f B", r.MeanBody());
  if (r.generator_cpu_seconds > 0) std::printf("  generator CPU %.0f %%", r.GeneratorCpu() * 100);
  std::printf("\n");
}

uint16_t ServicePort() {
  static uint16_t next = 0;
  if (next == 0) {
    int low = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low;
    // Spread the drivers of one machine apart by their process number.
    const int span = std::max(1000, low - 10000);
    next = static_cast<uint16_t>(10000 + (::getpid() * 97) % (span - 200));
  }
  for (int tries = 0; tries < 1000; ++tries) {
    const uint16_t port = next++;
    if (PortIsFree(port)) return port;
  }
  return 0;
}

Nginx::Nginx(const std::string& binary, const std::string& body) {
  dir_ = std::filesystem::temp_directory_path() / ("http_bench_nginx_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir_ / "html");
  std::ofstream(dir_ / "html" / "reply", std::ios::binary) << body;
  port_ = ServicePort();
  const std::string d = dir_.string();
  std::ofstream conf(dir_ / "nginx.conf");
  conf << "worker_processes auto;\n"
       << (::getuid() == 0 ? "user root;\n" : "") << "daemon off;\nerror_log " << d << "/error.log;\npid " << d
       << "/nginx.pid;\nevents { worker_connections 4096; }\n"
       << "http {\n access_log off;\n keepalive_requests 100000000;\n client_body_temp_path " << d
       << ";\n proxy_temp_path " << d << ";\n fastcgi_temp_path " << d << ";\n uwsgi_temp_path " << d
       << ";\n scgi_temp_path " << d << ";\n server {\n  listen 127.0.0.1:" << port_ << ";\n  root " << d
       << "/html;\n  default_type text/plain;\n }\n}\n";
  conf.close();
  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string c = d + "/nginx.conf";
    const std::string p = d + "/";
    ::execl(binary.c_str(), binary.c_str(), "-c", c.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const std::string probe = GetRequest("/reply", Connections::kNewPerRequest);
  for (int i = 0; i < 100 && !ok_; ++i) {
    ok_ = Probe(port_, probe);
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Nginx::~Nginx() {
  if (pid_ > 0) {
    ::kill(pid_, SIGQUIT);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

double ProcessCpuSeconds(pid_t pid, bool children) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  unsigned long long ticks = ReadProcStat("/proc/" + std::to_string(pid) + "/stat").ticks;
  if (children) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const ProcStat child = ReadProcStat(entry.path().string() + "/stat");
      if (child.ok && child.parent == pid) ticks += child.ticks;
    }
  }
  return static_cast<double>(ticks) / tick;
}

CpuMeter InProcessCpuMeter() {
  return [] { return ProcessCpuSeconds(::getpid()) - ThreadCpuSeconds(); };
}

RoundsResult Rounds(int rounds, double seconds, const LoadRun& anchor, const LoadRun& subject,
                    const CpuMeter& anchor_cpu, const CpuMeter& subject_cpu) {
  RoundsResult out;
  anchor(0.5);  // warm-up of both
  subject(0.5);
  double body = 0;
  const bool metered = anchor_cpu && subject_cpu;
  // Processor time per request of one server's run, in microseconds.
  auto metered_run = [](const LoadRun& run, const CpuMeter& meter, double s, double* us) {
    const double before = meter ? meter() : 0;
    LoadResult r = run(s);
    if (meter && r.requests > 0) *us = (meter() - before) * 1e6 / static_cast<double>(r.requests);
    return r;
  };
  for (int round = 0; round < rounds; ++round) {
    LoadResult a, s;
    double a_us = 0, s_us = 0;
    if (round % 2 == 0) {
      a = metered_run(anchor, anchor_cpu, seconds, &a_us);
      s = metered_run(subject, subject_cpu, seconds, &s_us);
    } else {
      s = metered_run(subject, subject_cpu, seconds, &s_us);
      a = metered_run(anchor, anchor_cpu, seconds, &a_us);
    }
    if (metered) {
      out.anchor_cpu_us.push_back(a_us);
      out.subject_cpu_us.push_back(s_us);
      out.cpu_ratios.push_back(s_us > 0 ? a_us / s_us : 0);
    }
    out.anchor_rates.push_back(a.Rate());
    out.subject_rates.push_back(s.Rate());
    out.ratios.push_back(a.Rate() > 0 ? s.Rate() / a.Rate() : 0);
    out.anchor_p50_ms.push_back(a.Percentile(0.5));
    out.subject_p50_ms.push_back(s.Percentile(0.5));
    out.anchor_p90_ms.push_back(a.Percentile(0.9));
    out.subject_p90_ms.push_back(s.Percentile(0.9));
    out.anchor_p99_ms.push_back(a.Percentile(0.99));
    out.subject_p99_ms.push_back(s.Percentile(0.99));
    out.generator_cpu.push_back(a.GeneratorCpu());
    out.generator_cpu.push_back(s.GeneratorCpu());
    out.failures += a.failures + s.failures;
    body += s.MeanBody();
  }
  out.subject_mean_body = rounds > 0 ? body / rounds : 0;
  return out;
}

void PrintRounds(const char* what, const RoundsResult& r, double goal) {
  const Spread ratio = SpreadOf(r.ratios);
  const Spread a = SpreadOf(r.anchor_rates);
  const Spread s = SpreadOf(r.subject_rates);
  const Spread ap = SpreadOf(r.anchor_p99_ms);
  const Spread sp = SpreadOf(r.subject_p99_ms);
  const Spread cpu = SpreadOf(r.generator_cpu);
  std::printf("%s: ratio median %.2f (min %.2f, max %.2f; %zu rounds; goal >= %.2f)\n", what, ratio.median,
              ratio.min, ratio.max, r.ratios.size(), goal);
  const double a50 = SpreadOf(r.anchor_p50_ms).median, s50 = SpreadOf(r.subject_p50_ms).median;
  const double a90 = SpreadOf(r.anchor_p90_ms).median, s90 = SpreadOf(r.subject_p90_ms).median;
  std::printf("    anchor  %7.0f /s (%.0f .. %.0f)  p50 %.3f ms  p90 %.3f ms  p99 %.3f ms (%.3f .. %.3f)\n",
              a.median, a.min, a.max, a50, a90, ap.median, ap.min, ap.max);
  std::printf("    subject %7.0f /s (%.0f .. %.0f)  p50 %.3f ms  p90 %.3f ms  p99 %.3f ms (%.3f .. %.3f)  "
              "mean body %.0f B\n",
              s.median, s.min, s.max, s50, s90, sp.median, sp.min, sp.max, r.subject_mean_body);
  std::printf("    generator CPU %.0f %% of a core (%.0f .. %.0f); failures %llu\n", cpu.median * 100,
              cpu.min * 100, cpu.max * 100, static_cast<unsigned long long>(r.failures));
  if (!r.cpu_ratios.empty()) {
    const Spread ac = SpreadOf(r.anchor_cpu_us);
    const Spread sc = SpreadOf(r.subject_cpu_us);
    const Spread cr = SpreadOf(r.cpu_ratios);
    std::printf("    server processor time per request: anchor %.1f us (%.1f .. %.1f), subject %.1f us "
                "(%.1f .. %.1f); anchor / subject %.2f (%.2f .. %.2f)\n",
                ac.median, ac.min, ac.max, sc.median, sc.min, sc.max, cr.median, cr.min, cr.max);
  }
}

Process::Process(const std::string& program, std::vector<std::string> args, const std::filesystem::path& folder,
                 const std::string& output)
    : output_(folder / output) {
  int in[2];
  if (::pipe(in) != 0) return;
  std::vector<char*> argv;
  args.insert(args.begin(), program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in[0], 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(in[1]);
    if (::chdir(folder.c_str()) != 0) std::_Exit(126);
    ::execv(program.c_str(), argv.data());
    std::_Exit(127);
  }
  ::close(in[0]);
  input_ = in[1];
}

Process::~Process() {
  if (input_ >= 0) ::close(input_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

void Process::Send(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(input_, text.data(), text.size()) < 0) std::perror("write");
}

size_t Process::Count(const std::string& text) const {
  std::ifstream in(output_, std::ios::binary);
  const std::string out((std::istreambuf_iterator<char>(in)), {});
  size_t n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

bool Process::WaitFor(const std::string& text, size_t times, double limit_seconds, Clock::time_point* at) const {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit_seconds));
  while (Clock::now() < deadline) {
    if (Count(text) >= times) {
      if (at != nullptr) *at = Clock::now();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace gate::bench
