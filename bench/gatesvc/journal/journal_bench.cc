// Figures for the day journal at the size of a busy day: 1 000 000 index
// entries over 5 000 objects.
//
// - The walk, decode and filter for one object (the cost of one events request
//   without the index), against a plain sequential scan of the same index
//   bytes measured in the same run.
// - The object index: building it, one object's query (median, p99, max over
//   every object), and keeping it in step as the day arrives in chunks.
//
// Prints the figures; run from a Release build.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

#include "gatesvc/journal/journal_events.h"
#include "gatesvc/journal/journal_index.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread in milliseconds: on a machine shared with other
// work the wall clock also counts the time the thread waited for a core.
double ThreadCpuMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall and CPU time of one piece of work.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = ThreadCpuMilliseconds();
  void Stop(std::vector<double>* wall_ms, std::vector<double>* cpu_ms) const {
    wall_ms->push_back(MillisecondsSince(wall));
    cpu_ms->push_back(ThreadCpuMilliseconds() - cpu);
  }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Keeps a result alive so the compiler cannot drop the work.
volatile uint64_t g_sink;

// The plain scan: every index byte read once, in order.
uint64_t ScanIndexBytes(ByteSpan index) {
  uint64_t markers = 0;
  for (uint8_t b : index) markers += b == kJournalEntryMarker;
  return markers;
}

// The walk alone: every entry's code and offset, no data read.
uint64_t ParseEntries(ByteSpan index, size_t data_size) {
  uint64_t sum = 0;
  size_t p = kJournalFirstEntry;
  while (p + kJournalEntrySize <= index.size()) {
    uint16_t code;
    int32_t offset;
    if (JournalEntryAt(index, data_size, p, &code, &offset)) {
      sum += code + static_cast<uint32_t>(offset);
      p += kJournalEntrySize;
    } else {
      ++p;
    }
  }
  return sum;
}

int Run() {
  constexpr size_t kEntries = 1000000;
  constexpr int32_t kObjects = 5000;
  constexpr int32_t kFirstObject = 10000;

  auto start = Clock::now();
  JournalGeneratorOptions options;
  options.events = kEntries;
  options.objects = kObjects;
  options.first_object = kFirstObject;
  JournalWriter writer;
  writer.AddAll(GenerateJournalEvents(options));
  std::printf("journal: %zu entries over %d objects; index %.1f MB, data %.1f MB, names %zu B "
              "(generated in %.0f ms)\n",
              kEntries, kObjects, writer.index().size() / 1e6, writer.data().size() / 1e6,
              writer.names().size(), MillisecondsSince(start));
  const JournalFiles files = writer.files();

  // The walk for one object against the scans, interleaved so both see the
  // same machine.
  constexpr int kRounds = 60;
  std::vector<double> scan_ms, parse_ms, walk_ms, both_ms, scan_cpu, parse_cpu, walk_cpu, both_cpu;
  JournalRandom random(7);
  size_t kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    Stopwatch scan_watch;
    g_sink = ScanIndexBytes(files.index);
    scan_watch.Stop(&scan_ms, &scan_cpu);

    // The walk reads the data file as well: the same scan over both files
    // shows how close it runs to the memory's pace.
    Stopwatch both_watch;
    g_sink = ScanIndexBytes(files.index) + ScanIndexBytes(files.data);
    both_watch.Stop(&both_ms, &both_cpu);

    Stopwatch parse_watch;
    g_sink = ParseEntries(files.index, files.data.size());
    parse_watch.Stop(&parse_ms, &parse_cpu);

    const int32_t object = kFirstObject + static_cast<int32_t>(random.Below(kObjects));
    JournalDuplicateRing ring;
    std::vector<JournalEvent> events;
    Stopwatch walk_watch;
    SelectJournalEvents(files, {object, -1, JournalFlagsRule::kTechnician}, &ring, &events);
    walk_watch.Stop(&walk_ms, &walk_cpu);
    kept += events.size();
  }
  std::printf("\nfull walk, decode and filter for one object (median of %d; %.1f events kept on "
              "average):\n                              wall ms    ratio    cpu ms    ratio\n",
              kRounds, static_cast<double>(kept) / kRounds);
  const double walk = Percentile(walk_ms, 0.5), walk_c = Percentile(walk_cpu, 0.5);
  auto row = [&](const char* name, const std::vector<double>& w, const std::vector<double>& c) {
    const double wm = Percentile(w, 0.5), cm = Percentile(c, 0.5);
    std::printf("  %-26s %8.3f  %7.2f  %8.3f  %7.2f\n", name, wm, walk / wm, cm, walk_c / cm);
  };
  row("walk + decode + filter", walk_ms, walk_cpu);
  row("plain scan of the index", scan_ms, scan_cpu);
  row("entry parse, no data read", parse_ms, parse_cpu);
  row("plain scan of index + data", both_ms, both_cpu);

  // The index.
  const auto snapshot = writer.Snapshot();
  JournalIndex index;
  start = Clock::now();
  index.Rebuild(*snapshot);
  const double build_ms = MillisecondsSince(start);
  std::vector<double> query_ms, query_cpu;
  size_t index_kept = 0;
  for (int round = 0; round < 3; ++round) {
    for (int32_t object = kFirstObject; object < kFirstObject + kObjects; ++object) {
      JournalDuplicateRing ring;
      std::vector<JournalEvent> events;
      Stopwatch watch;
      index.Select({object, -1, JournalFlagsRule::kTechnician}, &ring, &events);
      watch.Stop(&query_ms, &query_cpu);
      index_kept += events.size();
    }
  }
  std::printf("\nobject index (%zu entries):\n", index.EntryCountForTest());
  std::printf("  rebuild                  %8.1f ms\n", build_ms);
  std::printf("  one object's query, %zu queries, %.1f events kept on average:\n",
              query_ms.size(), static_cast<double>(index_kept) / static_cast<double>(query_ms.size()));
  std::printf("    wall: median %.3f ms, p99 %.3f ms, max %.3f ms\n", Percentile(query_ms, 0.5),
              Percentile(query_ms, 0.99), *std::max_element(query_ms.begin(), query_ms.end()));
  std::printf("    cpu:  median %.3f ms, p99 %.3f ms, max %.3f ms\n", Percentile(query_cpu, 0.5),
              Percentile(query_cpu, 0.99), *std::max_element(query_cpu.begin(), query_cpu.end()));
  std::printf("    median query against the plain scan: %.3f\n",
              Percentile(query_ms, 0.5) / Percentile(scan_ms, 0.5));

  // The day arriving in chunks: each chunk carries the next part of each file.
  for (size_t chunk : {size_t{4096}, size_t{65536}}) {
    JournalIndex growing;
    DayFilesSnapshot files_now;
    files_now.base_name = snapshot->base_name;
    for (auto& f : files_now.files) f = std::make_shared<const Bytes>();
    // Parts of each file in proportion to its size, so the three keep pace.
    const size_t parts = (writer.data().size() + chunk - 1) / chunk;
    std::vector<Bytes> grown(3);
    std::vector<double> step_us, step_cpu;
    for (size_t i = 0; i < parts; ++i) {
      for (size_t k = 0; k < 3; ++k) {
        const Bytes& whole = snapshot->file(static_cast<DayFileKind>(k));
        const size_t end = (i + 1 == parts) ? whole.size() : whole.size() * (i + 1) / parts;
        const size_t from = grown[k].size();
        if (end <= from) continue;
        grown[k].insert(grown[k].end(), whole.begin() + static_cast<ptrdiff_t>(from),
                        whole.begin() + static_cast<ptrdiff_t>(end));
        // The snapshot shares the growing copies' bytes only for the call.
        files_now.files[k] = std::shared_ptr<const Bytes>(&grown[k], [](const Bytes*) {});
        Stopwatch watch;
        growing.OnChunk(files_now, static_cast<DayFileKind>(k), from, end - from);
        watch.Stop(&step_us, &step_cpu);
      }
    }
    std::printf("  fed in %zu-byte data chunks (%zu parts): cpu total %.1f ms; per part "
                "cpu median %.3f ms, p99 %.3f ms, max %.3f ms (wall max %.3f ms); "
                "matches a rebuild: %s\n",
                chunk, step_us.size(), std::accumulate(step_cpu.begin(), step_cpu.end(), 0.0),
                Percentile(step_cpu, 0.5), Percentile(step_cpu, 0.99),
                *std::max_element(step_cpu.begin(), step_cpu.end()),
                *std::max_element(step_us.begin(), step_us.end()),
                growing.MatchesRebuildForTest() ? "yes" : "NO");
  }
  return 0;
}

}  // namespace
}  // namespace gate

int main() { return gate::Run(); }
