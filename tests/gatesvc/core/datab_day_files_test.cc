// The core's wiring of the day files: the station simulator streams the
// demo station's journal to a running `datab`; its copies, its files, its
// journal index and the technician endpoint (which reads events through the
// index) all follow. The link's lines and the packet server's texts go
// through the service's log.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gatesvc/core/datab.h"
#include "gatesvc/core/service_log.h"
#include "gatesvc/technician/tech_endpoint.h"
#include "gatesvc/journal/day_files_writer.h"
#include "gatesvc/link/link_thread.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/journal/journal_events.h"
#include "gatesvc/journal/journal_index.h"
#include "platform/cp1251.h"
#include "tests/test_support/test_support.h"
#include "tools/station_data/demo_station.h"
#include "tools/stationsim/day_journal_feed.h"
#include "tools/stationsim/station_host.h"

namespace gate {
namespace {

using namespace std::chrono_literals;
using testing::HttpExchange;
using testing::TempFolder;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string EventsRequest(int object) {
  return "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<GetEventsEObsl>\r\n"
         " <User>ivanov</User>\r\n <Password>1234</Password>\r\n <NumberObj>" +
         std::to_string(object) + "</NumberObj>\r\n <Count>0</Count>\r\n</GetEventsEObsl>\r\n";
}

class DatabDayFilesTest : public ::testing::Test {
 protected:
  std::string Ini(uint16_t station_port) const {
    return "[main]\nPortTeh=0\nPortJ=0\nPortDevice=0\nPortCommand=0\n[ServerHost]\n"
           "Address=127.0.0.1\nPort=" + std::to_string(station_port) + "\n";
  }

  TempFolder folder_;
  std::unique_ptr<ServiceLog> log_ =
      std::make_unique<ServiceLog>(folder_.path() / kServiceLogFile, false);
};

TEST_F(DatabDayFilesTest, StreamedJournalReachesCopiesFilesIndexAndTechnician) {
  const DateTime now = NowLocal();
  Station station = BuildDemoStation(now);
  DayJournalFeedOptions feed_options;
  const std::vector<int32_t> objects = StationObjectNumbers(station, false);
  feed_options.day_events = [objects](DateTime at) {
    return StationDayEvents(objects, 30000, 3, at);
  };
  // No live events: the files on disk are compared with the copies, and a
  // chunk arriving between the two reads would make them differ.
  feed_options.piece_size = 8192;
  // One fixed time for the feed and the core, so that a run across midnight
  // does not see two days.
  feed_options.clock = [now] { return now; };
  DayJournalFeed feed(std::move(feed_options));
  StationHost host(std::move(station));
  StationServer server;
  host.Attach(&server);
  feed.Attach(&server);
  ASSERT_TRUE(server.Start());

  folder_.Write("gatesvc.ini", Ini(server.port()));
  DatabOptions options;
  options.folder = folder_.path();
  options.clock = [now] { return now; };
  datab core(options, log_.get());
  std::string error;
  ASSERT_TRUE(core.Start(&error)) << error;

  auto in_step = [&] {
    const auto source = feed.Snapshot();
    const auto copies = core.day_files().Snapshot();
    return copies->base_name == source->base_name && copies->index() == source->index() &&
           copies->data() == source->data() && copies->names() == source->names() &&
           !copies->index().empty();
  };
  ASSERT_TRUE(WaitUntil(in_step, 20s));
  const auto copies = core.day_files().Snapshot();
  for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
    const DayFileBytes& bytes = copies->file(kind);
    EXPECT_EQ(folder_.Read("temp/" + copies->base_name + DayFiles::ExtensionOf(kind)),
              std::string(bytes.begin(), bytes.end()));
  }
  EXPECT_EQ(core.day_files_writer().chunks_refused(), 0u);

  // The index the core keeps gives what the walk gives.
  const JournalIndex& index = core.journal_index();
  ASSERT_TRUE(index.MatchesRebuildForTest());
  size_t events_seen = 0;
  for (int32_t object : objects) {
    const JournalQuery query{object, -1, JournalFlagsRule::kTechnician};
    JournalDuplicateRing walk_ring, index_ring;
    std::vector<JournalEvent> walked, selected;
    SelectJournalEvents(JournalFilesOf(*copies), query, &walk_ring, &walked);
    index.Select(query, &index_ring, &selected);
    ASSERT_EQ(selected.size(), walked.size()) << object;
    for (size_t i = 0; i < walked.size(); ++i) {
      ASSERT_EQ(selected[i].position, walked[i].position) << object;
    }
    events_seen += walked.size();
  }
  EXPECT_GT(events_seen, 0u);

  // The technician endpoint answers from the index exactly what a walk of
  // the same day files answers.
  ASSERT_TRUE(WaitUntil(
      [&] {
        TableRegistry* registry = core.registry();
        RecursiveMutexLock lock(registry->table_lock());
        for (size_t k = 0; k < kKnownTableCount; ++k) {
          TGFBaseC* t = registry->known(static_cast<KnownTable>(k));
          if (t == nullptr) return false;
        }
        return true;
      },
      20s));
  TechEndpoint walking(core.registry(), &core.day_files(), nullptr);
  int events_replied = 0;
  for (int object : {10001, 10002, 10003, 10005, 10008}) {
    SCOPED_TRACE(object);
    const std::string request = EventsRequest(object);
    const auto reply = HttpExchange(core.technician_port(), "POST", "/", request);
    ASSERT_TRUE(reply.ok);
    // The time under maintenance may tick between the two replies.
    auto without_elapsed = [](std::string text) {
      const size_t at = text.find("<TimeO>");
      const size_t end = text.find("</TimeO>");
      if (at != std::string::npos && end != std::string::npos && end > at) text.erase(at, end - at);
      return text;
    };
    EXPECT_EQ(without_elapsed(reply.body), without_elapsed(walking.Handle(request)));
    events_replied += reply.body.find("<Event>") != std::string::npos;
  }
  EXPECT_GT(events_replied, 0);
  core.Stop();
  server.Stop();
}

TEST_F(DatabDayFilesTest, LinkAndPacketServerWriteThroughTheServiceLog) {
  // The service log's own clock marks the lines that went through it.
  const DateTime marked = EncodeDateTime({2001, 2, 3, 4, 5, 6, 0});
  log_->SetClockForTest([marked] { return marked; });
  StationServer server;
  // The station closes the connection instead of answering: a read error.
  server.QueueFault(Fault{FaultKind::kCloseWithoutReply}, 1000);
  ASSERT_TRUE(server.Start());
  folder_.Write("gatesvc.ini", Ini(server.port()));
  DatabOptions options;
  options.folder = folder_.path();
  datab core(options, log_.get());
  std::string error;
  ASSERT_TRUE(core.Start(&error)) << error;
  const std::string prefix = FormatDateTime(marked) + " - ";
  const std::string read_error = prefix + Ansi("Ошибка чтения 0") + "\r\n";
  ASSERT_TRUE(WaitUntil([&] { return folder_.Read(kServiceLogFile).find(read_error) != std::string::npos; },
                        10s))
      << folder_.Read(kServiceLogFile);
  core.Stop();
  server.Stop();
  const std::string log = folder_.Read(kServiceLogFile);
  // The packet server's texts (Windows-1251) are there too, and every line
  // carries the service log's date-time.
  EXPECT_NE(log.find(prefix + Ansi("Сервер начал работу")), std::string::npos) << log;
  size_t lines = 0;
  for (size_t at = 0; at < log.size(); ++lines) {
    EXPECT_EQ(log.compare(at, prefix.size(), prefix), 0) << log.substr(at, 60);
    const size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    at = end + 2;
  }
  EXPECT_GE(lines, 3u);
}

}  // namespace
}  // namespace gate
