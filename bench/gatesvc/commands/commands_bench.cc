// Benchmarks of the JSON command server, all over loopback in one process:
//  - scrambling alone (bytes per second);
//  - upload and download of a 200 MB file in 64 KiB chunks, against a plain
//    TCP copy of the same file (send the bytes, write them to a file);
//  - "udu" round trips with 100 concurrent clients (closed loop, one load
//    thread, udu_load.h) against a core thread that answers a fixed text
//    (p50, p99, rate and the load's processor share in the counters);
//  - resident memory per idle registered connection, 1 000 connections.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bench/gatesvc/commands/udu_load.h"
#include "gatesvc/commands/command_work.h"
#include "gatesvc/commands/scramble.h"
#include "gatesvc/commands/server_ex.h"
#include "tools/cmdclient/command_client.h"

namespace gate {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr size_t kFileSize = size_t{200} << 20;
constexpr size_t kChunk = size_t{64} << 10;

const fs::path& BenchFolder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() / ("gatecmd_bench_" + std::to_string(::getpid()));
    fs::create_directories(p);
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    std::ofstream out(p / "source.bin", std::ios::binary);
    for (size_t done = 0; done < kFileSize; done += block.size()) {
      for (char& c : block) c = static_cast<char>(random());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return p;
  }();
  return folder;
}

struct FolderCleanup {
  ~FolderCleanup() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("gatecmd_bench_" + std::to_string(::getpid())), ec);
  }
} cleanup;

std::unique_ptr<server_ex> StartServer(ServerExOptions options = {}) {
  options.any_free_port = true;
  options.file_folder = BenchFolder();
  auto server = std::make_unique<server_ex>(options);
  std::string error;
  if (!server->Start(&error)) std::abort();
  return server;
}

void BM_Scramble(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)) + 2, 0x5A);
  for (auto _ : state) {
    buffer[0] = static_cast<uint8_t>(buffer[0] + 1);
    ScrambleBytes(buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size() - 2));
}
BENCHMARK(BM_Scramble)->Arg(64 << 10)->Arg(1 << 20);

void BM_Upload200MB(benchmark::State& state) {
  const fs::path source = BenchFolder() / "source.bin";
  auto server = StartServer();
  for (auto _ : state) {
    CommandClient client;
    if (!client.Connect("127.0.0.1", server->port())) std::abort();
    UploadRequest request;
    request.filenameinserver = "upload.bin";
    request.chunk = kChunk;
    std::string stored;
    if (!client.Upload(source, request, &stored)) state.SkipWithError(client.error().c_str());
    // The server has the file once it answers the next request.
    std::string reply;
    client.Exchange(R"({"$c$":"getfile","filename":""})", &reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Upload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Download200MB(benchmark::State& state) {
  auto server = StartServer();
  const fs::path target = BenchFolder() / "download.bin";
  for (auto _ : state) {
    CommandClient client;
    if (!client.Connect("127.0.0.1", server->port())) std::abort();
    if (!client.Download("source.bin", "", target, kChunk, static_cast<size_t>(state.range(0)))) {
      state.SkipWithError(client.error().c_str());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["window"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Download200MB)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The anchor: the same file over a plain TCP connection, written to a file
// by the receiver in 64 KiB pieces, with no framing, scrambling or requests.
void BM_PlainTcpCopy200MB(benchmark::State& state) {
  const fs::path source = BenchFolder() / "source.bin";
  const fs::path target = BenchFolder() / "plain.bin";
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  for (auto _ : state) {
    std::thread receiver([&] {
      tcp::socket s = acceptor.accept();
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::vector<uint8_t> buffer(kChunk);
      boost::system::error_code ec;
      size_t done = 0;
      while (done < kFileSize) {
        const size_t n = asio::read(s, asio::buffer(buffer), ec);
        if (n > 0 && ::write(fd, buffer.data(), n) < 0) break;
        done += n;
        if (ec) break;
      }
      ::close(fd);
    });
    tcp::socket s(io);
    s.connect(acceptor.local_endpoint());
    const int fd = ::open(source.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      asio::write(s, asio::buffer(buffer.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    receiver.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainTcpCopy200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A core thread that sleeps until the server posts a request and answers
// every one with a fixed text, as the cabinet's "getobj" will.
class FixedCore {
 public:
  FixedCore() = default;
  void Run(OchPutGet* mailbox) {
    thread_ = std::thread([this, mailbox] {
      std::unique_lock<std::mutex> lock(mu_);
      while (!stop_) {
        cv_.wait(lock, [&] { return stop_ || pending_; });
        pending_ = false;
        lock.unlock();
        CommandWork(mailbox, [](const MailboxRequest&) {
          return std::optional<std::string>(
              R"({"$c$":"udu","command":"putobj","count":"0","factory":"bench"})");
        });
        lock.lock();
      }
    });
  }
  void Wake() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
    cv_.notify_one();
  }
  ~FixedCore() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

void BM_UduRoundTrip100Clients(benchmark::State& state) {
  FixedCore core;
  ServerExOptions options;
  options.any_free_port = true;
  options.file_folder = BenchFolder();
  server_ex server(options, {}, [&] { core.Wake(); });
  if (!server.Start()) std::abort();
  core.Run(server.mailbox());
  bench::UduLoadOptions load;
  load.port = server.port();
  load.clients = 100;
  load.seconds = 2;
  bench::UduLoadResult result;
  for (auto _ : state) {
    result = bench::RunUduLoad(load, {R"({"$c$":"udu","user":"u","pass":"p","command":"getobj"})"});
  }
  if (result.latencies_ms.empty()) return state.SkipWithError("no round trip completed");
  state.counters["p50_us"] = 1000 * result.Percentile(0.5);
  state.counters["p99_us"] = 1000 * result.Percentile(0.99);
  state.counters["per_second"] = result.Rate();
  state.counters["load_cpu_share"] = result.load_cpu_seconds / result.seconds;
}
BENCHMARK(BM_UduRoundTrip100Clients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_IdleRegisteredConnections(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    auto server = StartServer();
    asio::io_context io;
    std::vector<tcp::socket> sockets;
    sockets.reserve(count);
    // Client sockets first, so that only the server's share grows below.
    for (size_t i = 0; i < count; ++i) sockets.emplace_back(io);
    const size_t before = ResidentBytes();
    for (size_t i = 0; i < count; ++i) {
      tcp::socket& s = sockets[i];
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
      const std::string text = R"({"reg":"1","id":"idle)" + std::to_string(i) + R"("})";
      asio::write(s, asio::buffer(EncodeTextFrame(text)));
      // Reply frame ({"tid":"..."} is 46 bytes of text) and the echo.
      std::vector<uint8_t> reply(13 + 2 + 46 + 2 + text.size());
      asio::read(s, asio::buffer(reply));
    }
    const size_t after = ResidentBytes();
    state.counters["bytes_per_connection"] =
        static_cast<double>(after - before) / static_cast<double>(count);
    state.counters["connections"] = static_cast<double>(server->ConnectionCountForTest());
  }
}
BENCHMARK(BM_IdleRegisteredConnections)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
