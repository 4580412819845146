// stationsim: the station's message server for gatesvc to connect to. It
// serves the demo station (or a generated large one), applies the changes
// that gatesvc posts and echoes them back, and prints what happens.
//
//   stationsim [--port 12543] [--bind 127.0.0.1] [--station demo|scale]
//              [--objects N] [--technicians N] [--seed N]
//              [--compress] [--tables-in-batch]
//              [--journal-events N] [--no-live-events] [--no-day-journal]
//              [--relay-answer default|silent]
//
// It also streams today's day journal ("dv8_yyyymmdd" .fm8, .fp8, .fz8) to
// gatesvc in chunks with the replies to its polls: generated events of the
// station's objects (--journal-events over the whole day, those up to now;
// 3000 by default for the demo station, 200000 for a scale station) and, for
// the demo station, a few live events a minute for the objects under
// maintenance. --no-day-journal sends no chunks at all (gatesvc keeps the
// day files it finds in its "temp" folder).
//
// Cabinet commands that gatesvc relays from devices (`DeviceRelay`) are
// answered with a `DeviceAnswer` (device_relay.h): accepted by default, not
// at all with --relay-answer silent.
//
// Lines typed on standard input send the station's control messages with
// the next replies: "disconnect", "stop", "dropall", "errorsreset",
// "delete TABLE KEY" (a deletion mark), "compress on|off", "help"; and
// change the answer to relayed commands: "relay default", "relay silent",
// "relay NUMBER TEXT".

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "gatesvc/devices/device_request.h"
#include "platform/cp1251.h"
#include "platform/date_time.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/scale_station.h"
#include "tools/stationsim/day_journal_feed.h"
#include "tools/stationsim/device_relay.h"
#include "tools/stationsim/station_host.h"
#include "tools/stationsim/station_server.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: stationsim [--port N] [--bind ADDRESS] [--station demo|scale]\n"
               "                  [--objects N] [--technicians N] [--seed N]\n"
               "                  [--compress] [--tables-in-batch]\n"
               "                  [--journal-events N] [--no-live-events] [--no-day-journal]\n"
               "                  [--relay-answer default|silent]\n");
}

void Print(const std::string& line) {
  std::printf("%s stationsim: %s\n", gate::FormatDateTime(gate::NowLocal()).c_str(),
              line.c_str());
  std::fflush(stdout);
}

const char kCommands[] =
    "commands: disconnect | stop | dropall | errorsreset | delete TABLE KEY | compress on|off | "
    "relay default|silent|NUMBER TEXT";

// One line from standard input.
void Command(const std::string& line, gate::StationServer& server, gate::StationHost& host,
             gate::DeviceRelayScript& relay) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word)) return;
  if (word == "disconnect") {
    server.QueueReply(gate::MessageKind::kDisconnect, {});
  } else if (word == "stop") {
    server.QueueReply(gate::MessageKind::kStop, {});
  } else if (word == "dropall") {
    server.QueueReply(gate::MessageKind::kDropAll, {});
  } else if (word == "errorsreset") {
    server.QueueReply(gate::MessageKind::kErrorsReset, {});
  } else if (word == "delete") {
    std::string table;
    int32_t key = 0;
    if (!(in >> table >> key)) {
      Print("usage: delete TABLE KEY");
      return;
    }
    gate::Bytes mark = host.DeleteRecord(table, key);
    if (mark.empty()) {
      Print("no record " + std::to_string(key) + " in table " + table);
      return;
    }
    server.QueueBatchItem(gate::MessageKind::kDeletionMark, std::move(mark));
  } else if (word == "relay") {
    std::string how;
    in >> how;
    char* end = nullptr;
    const unsigned long number = std::strtoul(how.c_str(), &end, 10);
    if (how == "default") {
      relay.AnswerByDefault();
    } else if (how == "silent") {
      relay.AnswerNothing();
    } else if (!how.empty() && *end == '\0' && number <= 0xFFFFFFFFul) {
      std::string text;
      std::getline(in >> std::ws, text);
      relay.AnswerWith(static_cast<uint32_t>(number), gate::Ansi(text));
    } else {
      Print("usage: relay default | relay silent | relay NUMBER TEXT");
      return;
    }
  } else if (word == "compress") {
    std::string on;
    in >> on;
    server.SetCompression(on == "on");
  } else {
    Print(kCommands);
    return;
  }
  Print("queued: " + line);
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
  long journal_events = -1;
  bool live_events = true;
  bool day_journal = true;
  gate::DeviceRelayScript relay;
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
    } else if (arg == "--journal-events" && has_value &&
               ParseInt(argv[i + 1], 0, 10000000, &journal_events)) {
      ++i;
    } else if (arg == "--no-live-events") {
      live_events = false;
    } else if (arg == "--no-day-journal") {
      day_journal = false;
    } else if (arg == "--relay-answer" && has_value &&
               (std::strcmp(argv[i + 1], "default") == 0 || std::strcmp(argv[i + 1], "silent") == 0)) {
      if (std::strcmp(argv[++i], "silent") == 0) relay.AnswerNothing();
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
  const bool demo = station == "demo";
  gate::DayJournalFeedOptions journal;
  {
    const std::vector<int32_t> objects = gate::StationObjectNumbers(content, false);
    const size_t count =
        static_cast<size_t>(journal_events >= 0 ? journal_events : (demo ? 3000 : 200000));
    const uint64_t seed = scale.seed;
    const std::vector<uint16_t> classes = gate::StationClassCodes(content);
    journal.day_events = [objects, count, seed, classes](gate::DateTime now) {
      return gate::StationDayEvents(objects, count, seed, now, classes);
    };
    journal.class_codes = classes;
    if (demo && live_events) journal.live_objects = gate::StationObjectNumbers(content, true);
  }
  gate::DayJournalFeed feed(std::move(journal));
  gate::StationHost host(std::move(content));
  const double megabytes = static_cast<double>(host.ImagesSize()) / (1024.0 * 1024.0);

  gate::StationServer server(options);
  server.SetEventSink(Print);
  host.Attach(&server);
  if (day_journal) feed.Attach(&server);
  server.SetDeviceRelayHandler([&relay](gate::ByteSpan body) {
    std::optional<gate::Bytes> answer = relay.AnswerFor(body);
    gate::DeviceRequest command;
    if (gate::ReadDeviceRelay(body, &command)) {
      Print("device command for object " + std::to_string(command.object) + " from " +
            std::to_string(command.phone) + (answer ? ", answered" : ", not answered"));
    } else {
      Print("device command relay of " + std::to_string(body.size()) + " bytes refused");
    }
    return answer;
  });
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
  if (day_journal) {
    const auto journal_files = feed.Snapshot();
    std::snprintf(line, sizeof line, "day journal %s: %zu index bytes, %zu data bytes, %zu name bytes",
                  journal_files->base_name.c_str(), journal_files->index().size(),
                  journal_files->data().size(), journal_files->names().size());
    Print(line);
  }

  // Wait for a stop signal, taking commands from standard input meanwhile.
  const int signals = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  bool read_input = true;
  std::string pending;
  while (true) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {read_input ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents == 0) continue;
    char chunk[512];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) {
      read_input = false;  // no more input: serve until stopped
      continue;
    }
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      Command(pending.substr(0, end), server, host, relay);
      pending.erase(0, end + 1);
    }
  }
  Print("stopping");
  server.Stop();
  return 0;
}
