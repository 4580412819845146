// Figures of the message-server link, printed as a small report:
//  1. replication of a large generated station from the simulator over
//     loopback, from the link's start to the last table loaded, against
//     streaming the same image bytes over a plain loopback socket;
//  2. a technician's edit, from `Post` to the echoed record update applied,
//     with the station's own timings (10 ms step, 1 s poll);
//  3. zlib level 1 compression and inflation of a table image, and the
//     replication with compressed replies.
//
//   gate_link_bench [--objects 50000] [--edits 30] [--runs 3] [--skip-compressed]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gatesvc/link/compression.h"
#include "gatesvc/link/link_thread.h"
#include "gatesvc/link/replication.h"
#include "gatesvc/replica/table_registry.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/stationsim/station_host.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Streams `images` through a plain loopback TCP connection: one thread
// writes them back to back, this one reads them into buffers of their
// sizes. Milliseconds from connect to the last byte read.
double RawStreamMillis(const std::vector<ServedTable>& images) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero so the kernel picks a free one; getsockname below reads it back into
  // `at`, and the connect uses that address.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::listen(listener, 1);
  socklen_t len = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  // The writer thread accepts the single connection and sends each image whole, looping because
  // one send may take only part of the buffer.
  std::thread writer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    for (const ServedTable& t : images) {
      size_t done = 0;
      while (done < t.full_image->size()) {
        const ssize_t n = ::send(fd, t.full_image->data() + done, t.full_image->size() - done, 0);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    ::close(fd);
  });
  // The clock starts before the client socket is made, so the figure covers the connect as well as
  // the transfer.
  const Clock::time_point t0 = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  for (const ServedTable& t : images) {
    // The stream carries no framing: reading in buffers of each image's size, in the writer's
    // order, is what makes the reads line up with the images.
    Bytes buffer(t.full_image->size());
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // Timing stops at the last byte read, before close and join, so teardown is not counted.
  const double ms = MillisSince(t0);
  ::close(fd);
  writer.join();
  ::close(listener);
  return ms;
}

// One replication setup: a simulated station server, the link to it and the Replication filling
// the registry; `loaded` is atomic because ReplicationMillis polls it from the bench thread.
struct Rig {
  TableRegistry registry;
  std::unique_ptr<StationServer> server;
  std::unique_ptr<cl> link;
  std::unique_ptr<Replication> replication;
  std::atomic<int> loaded{0};
  Clock::time_point last_loaded;

  // The port is read only after the server has started, and the settings hook captures it by
  // value. The load observer is installed before link->Start so no table's load can go uncounted.
  void Start(StationHost& host, bool compress, const std::filesystem::path& log) {
    StationServerOptions so;
    so.compress_replies = compress;
    server = std::make_unique<StationServer>(so);
    host.Attach(server.get());
    server->Start();
    const uint16_t port = server->port();
    LinkHooks hooks;
    hooks.read_settings = [port, compress] {
      LinkSettings s;
      s.port = port;
      s.compression = compress;
      return s;
    };
    LinkOptions o;
    o.log_path = log;
    link = std::make_unique<cl>(hooks, o);
    replication = std::make_unique<Replication>(&registry, link.get());
    // Each load stamps its time and bumps the count, so when the count reaches nine `last_loaded`
    // holds the moment of the ninth load.
    replication->SetLoadObserver([this](const std::string&, int32_t, bool) {
      last_loaded = Clock::now();
      loaded.fetch_add(1);
    });
    link->Start();
  }
  void Stop() {
    link->Terminate();
    server->Stop();
  }
};

// Milliseconds from the link's start to the ninth table loaded.
double ReplicationMillis(StationHost& host, bool compress) {
  Rig rig;
  // t0 is taken before Start, so the figure includes starting the server and the link's connect.
  const Clock::time_point t0 = Clock::now();
  rig.Start(host, compress, std::filesystem::temp_directory_path() / "gate_link_bench.log");
  while (rig.loaded.load() < 9) std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The time comes from the observer's stamp rather than from when the poll noticed it, so the 200
  // µs poll sleep adds nothing.
  const double ms = std::chrono::duration<double, std::milli>(rig.last_loaded - t0).count();
  rig.Stop();
  return ms;
}

void EditLatency(StationHost& host, int edits) {
  Rig rig;
  rig.Start(host, false, std::filesystem::temp_directory_path() / "gate_link_bench.log");
  // Wait for the tables and their completion notices (one per poll).
  const auto all_ready = [&] {
    // The check runs under the registry's table lock; a table is null until it arrives and must
    // also report Ready.
    RecursiveMutexLock lock(rig.registry.table_lock());
    for (size_t k = 0; k < kKnownTableCount; ++k) {
      TGFBaseC* t = rig.registry.known(static_cast<KnownTable>(k));
      if (t == nullptr || !t->Ready()) return false;
    }
    return true;
  };
  while (!all_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  size_t records = 0;
  {
    RecursiveMutexLock lock(rig.registry.table_lock());
    // The record count is only printed alongside the latencies.
    records = static_cast<size_t>(rig.registry.known(KnownTable::kObject)->PhysicalCount());
  }
  std::vector<double> ms;
  for (int e = 0; e < edits; ++e) {
    const std::string text = "edit " + std::to_string(e);
    // Positions step by 97 from 1, so edit 3 goes to record 292 and the edits spread over the
    // object table.
    const int32_t position = 1 + e * 97;
    Clock::time_point t0;
    {
      RecursiveMutexLock lock(rig.registry.table_lock());
      TGFBaseC* object = rig.registry.known(KnownTable::kObject);
      object->SetRecordIndex(position);
      object->Edit();
      object->FieldByNumber(object_field::kName)->SetString(text);
      // The clock starts just before Post, so moving to the record and setting the field are not
      // counted.
      t0 = Clock::now();
      object->Post();
    }
    while (true) {
      {
        RecursiveMutexLock lock(rig.registry.table_lock());
        TGFBaseC* object = rig.registry.known(KnownTable::kObject);
        // Each edit's text carries its own number, so a match here cannot come from an earlier
        // edit.
        if (object->FieldByNumberAt(object_field::kName, position)->AsString() == text) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ms.push_back(MillisSince(t0));
    // Edits come from people: let the link fall back to idle polling.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + (e * 37) % 400));
  }
  rig.Stop();
  // Sorting turns the percentiles into index picks: with 30 edits the median is ms[15], 90% is
  // ms[27] and max is ms[29].
  std::sort(ms.begin(), ms.end());
  std::printf("edit Post -> echo applied (%d edits, object table of %zu records): "
              "median %.1f ms, 90%% %.1f ms, max %.1f ms   (goal <= 150 ms)\n",
              edits, records, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
}

// Milliseconds to load every image into a table, without any network.
double LoadOnlyMillis(const std::vector<ServedTable>& images) {
  // The same images loaded straight into fresh tables, with no network in between, separate the
  // table-loading cost from the link's share of the replication time.
  const Clock::time_point t0 = Clock::now();
  for (const ServedTable& t : images) {
    TGFBaseC table(t.name);
    LoadFullTable(table, *t.full_image);
    table.Refresh();
  }
  return MillisSince(t0);
}

void CompressionThroughput(const Bytes& image) {
  Bytes packed;
  const Clock::time_point t0 = Clock::now();
  CompressFast(image, &packed);
  const double pack_ms = MillisSince(t0);
  Bytes back;
  const Clock::time_point t1 = Clock::now();
  // The round trip counts as good only if Inflate succeeds and the bytes match the original image
  // exactly.
  const bool ok = Inflate(packed, image.size(), kDefaultMessageCap, &back).ok() && back == image;
  const double unpack_ms = MillisSince(t1);
  // Rates are MB over seconds: for example, 20 MB packed in 50 ms gives 400 MB/s. The ratio is
  // packed size over image size, so below 1 means smaller.
  const double mb = static_cast<double>(image.size()) / 1e6;
  std::printf("zlib level 1 on a %.1f MB table image: compress %.0f MB/s (ratio %.2f), "
              "inflate %.0f MB/s%s\n",
              mb, mb / (pack_ms / 1000), static_cast<double>(packed.size()) / image.size(),
              mb / (unpack_ms / 1000), ok ? "" : "  [ROUND TRIP FAILED]");
}

}  // namespace
}  // namespace gate

int main(int argc, char** argv) {
  gate::ScaleOptions scale;
  scale.object_count = 50000;
  int edits = 30;
  int runs = 3;
  bool compressed = true;
  // A flag that needs a value but comes last falls through to the usage message. `--runs` is
  // raised to at least 1, so the best-of loop always runs once.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--objects" && i + 1 < argc) {
      scale.object_count = std::atoi(argv[++i]);
    } else if (arg == "--edits" && i + 1 < argc) {
      edits = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--skip-compressed") {
      compressed = false;
    } else {
      std::fprintf(stderr, "usage: gate_link_bench [--objects N] [--edits N] [--runs N] [--skip-compressed]\n");
      return 2;
    }
  }
  using gate::Clock;
  const Clock::time_point g0 = Clock::now();
  // The station is generated once and the same host serves every rig below; g0 times only its
  // generation and image listing.
  gate::StationHost host(gate::GenerateScaleStation(scale));
  const std::vector<gate::ServedTable> images = host.ServedTables();
  uint64_t total = 0;
  size_t object_bytes = 0;
  for (const gate::ServedTable& t : images) {
    total += t.full_image->size();
    // If no table is named "object", object_bytes stays 0 and the compression figure below is
    // skipped.
    if (t.name == "object") object_bytes = t.full_image->size();
  }
  std::printf("station: %d objects, %zu tables, %.1f MB of images (object %.1f MB); built in %.0f ms\n",
              scale.object_count, images.size(), total / 1e6, object_bytes / 1e6,
              gate::MillisSince(g0));

  std::printf("loading the images into tables alone (no network): %.0f ms\n",
              gate::LoadOnlyMillis(images));
  // Interleaved runs; the best of each, as the machine is shared.
  double raw = 1e300;
  // Both start at 1e300 so the first run's value always replaces them.
  double link = 1e300;
  for (int run = 0; run < runs; ++run) {
    raw = std::min(raw, gate::RawStreamMillis(images));
    link = std::min(link, gate::ReplicationMillis(host, false));
  }
  std::printf("replication connect -> 9 tables loaded: %.0f ms; raw loopback stream of the same "
              "bytes: %.0f ms; ratio %.2f   (best of %d each; goal <= 2)\n",
              link, raw, link / raw, runs);
  if (compressed) {
    // The compressed replication is measured once, not best-of-runs.
    const double z = gate::ReplicationMillis(host, true);
    std::printf("replication with compressed replies: %.0f ms\n", z);
  }
  for (const gate::ServedTable& t : images) {
    if (t.name == "object") gate::CompressionThroughput(*t.full_image);
  }
  // Edit latency runs last, on its own rig against the same host.
  gate::EditLatency(host, edits);
  return 0;
}
