// stationsim: the station's message server for gatesvc to connect to. It
// serves the demo station (or a generated large one), applies the changes
// that gatesvc posts and echoes them back, and prints what happens.
//
//   stationsim [--port 12543] [--bind 127.0.0.1] [--station demo|scale]
//              [--objects N] [--technicians N] [--seed N]
//              [--compress] [--tables-in-batch]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/date_time.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/scale_station.h"
#include "tools/stationsim/station_host.h"
#include "tools/stationsim/station_server.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: stationsim [--port N] [--bind ADDRESS] [--station demo|scale]\n"
               "                  [--objects N] [--technicians N] [--seed N]\n"
               "                  [--compress] [--tables-in-batch]\n");
}

void Print(const std::string& line) {
  std::printf("%s stationsim: %s\n", gate::FormatDateTime(gate::NowLocal()).c_str(),
              line.c_str());
  std::fflush(stdout);
}

bool ParseInt(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gate::StationServerOptions options;
  options.port = 12543;
  std::string station = "demo";
  gate::ScaleOptions scale;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    long v = 0;
    if (arg == "--port" && has_value && ParseInt(argv[i + 1], 0, 65535, &v)) {
      options.port = static_cast<uint16_t>(v);
      ++i;
    } else if (arg == "--bind" && has_value) {
      options.bind_address = argv[++i];
    } else if (arg == "--station" && has_value) {
      station = argv[++i];
    } else if (arg == "--objects" && has_value && ParseInt(argv[i + 1], 1, 148500, &v)) {
      scale.object_count = static_cast<int32_t>(v);
      ++i;
    } else if (arg == "--technicians" && has_value && ParseInt(argv[i + 1], 1, 9999, &v)) {
      scale.technician_count = static_cast<int32_t>(v);
      ++i;
    } else if (arg == "--seed" && has_value && ParseInt(argv[i + 1], 0, 0x7FFFFFFF, &v)) {
      scale.seed = static_cast<uint64_t>(v);
      ++i;
    } else if (arg == "--compress") {
      options.compress_replies = true;
    } else if (arg == "--tables-in-batch") {
      options.full_tables_in_batch = true;
    } else {
      Usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  if (station != "demo" && station != "scale") {
    Usage();
    return 2;
  }

  // Signals are taken by this thread only: block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  gate::Station content = station == "demo" ? gate::BuildDemoStation(gate::NowLocal())
                                            : gate::GenerateScaleStation(scale);
  gate::StationHost host(std::move(content));
  const double megabytes = static_cast<double>(host.ImagesSize()) / (1024.0 * 1024.0);

  gate::StationServer server(options);
  server.SetEventSink(Print);
  host.Attach(&server);
  if (!server.Start()) {
    std::fprintf(stderr, "stationsim: cannot listen on %s:%u\n", options.bind_address.c_str(),
                 options.port);
    return 1;
  }
  char line[256];
  std::snprintf(line, sizeof line, "%s station, %zu tables, %.1f MB of images; listening on %s:%u",
                station.c_str(), host.table_count(), megabytes, options.bind_address.c_str(),
                server.port());
  Print(line);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Print("stopping");
  server.Stop();
  return 0;
}
