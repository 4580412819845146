// Figures for the day journal at the size of a busy day: 1 000 000 index
// entries over 5 000 objects.
//
// - Resident memory added by the day (the service's copy of the files and the
//   object index) against the bytes of the files.
// - The walk, decode and filter for one object (the cost of one events request
//   without the index), against a plain sequential scan of the bytes the walk
//   must read: the index and the data file. The walk touches the time bytes of
//   every record, so it reads every cache line of both; a scan of the index
//   alone flatters it. Both measured in the same run, interleaved.
// - The object index: building it, one object's query (median, p99, max over
//   every object), and keeping it in step as the day arrives in chunks.
// - Readers while chunks arrive: the latency of one object's query on another
//   thread while the day is fed in chunks, against the same queries on an idle
//   index.
//
// Prints the figures; lines starting "figure:" are read by bench/run-all.sh
// (name, value, then the anchor). Run from a Release build.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numeric>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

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

// Resident bytes of the process, from /proc.
double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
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
  row("scan of index + data (anchor)", both_ms, both_cpu);
  row("scan of the index alone", scan_ms, scan_cpu);
  row("entry parse, no data read", parse_ms, parse_cpu);
  std::printf("figure: journal_walk_over_scan %.2f anchor: scan of the bytes the walk reads "
              "(index + data) %.3f ms, walk %.3f ms (wall medians)\n",
              walk / Percentile(both_ms, 0.5), Percentile(both_ms, 0.5), walk);

  // The service's copy of the day and the index over it: what they add to
  // the resident memory, against the bytes of the three files.
  const double file_mb =
      static_cast<double>(writer.index().size() + writer.data().size() + writer.names().size()) /
      1e6;
  // Heap pages freed by the work above would otherwise be reused without
  // showing as added: hand them back first.
  malloc_trim(0);
  const double resident_before = ResidentMegabytes();
  const auto snapshot = writer.Snapshot();
  JournalIndex index;
  start = Clock::now();
  index.Rebuild(*snapshot);
  const double build_ms = MillisecondsSince(start);
  const double added_mb = ResidentMegabytes() - resident_before;
  std::printf("\nresident memory added by the day files and the index: %.1f MB for %.1f MB of "
              "files\n", added_mb, file_mb);
  std::printf("figure: journal_memory_over_files %.2f anchor: file bytes %.1f MB, added %.1f MB\n",
              added_mb / file_mb, file_mb, added_mb);
  std::vector<double> query_ms, query_cpu;
  size_t index_kept = 0;
  // One list for all queries, as each of the technician endpoint's threads
  // keeps one between requests.
  std::vector<JournalEvent> list;
  for (int round = 0; round < 3; ++round) {
    for (int32_t object = kFirstObject; object < kFirstObject + kObjects; ++object) {
      JournalDuplicateRing ring;
      list.clear();
      Stopwatch watch;
      index.Select({object, -1, JournalFlagsRule::kTechnician}, &ring, &list);
      watch.Stop(&query_ms, &query_cpu);
      index_kept += list.size();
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
  std::printf("    median query against the scan of index + data: %.5f\n",
              Percentile(query_ms, 0.5) / Percentile(both_ms, 0.5));
  std::printf("figure: journal_query_p99_ms %.4f anchor: goal 0.05 ms; cpu p99 %.4f ms; "
              "walk median %.3f ms\n",
              Percentile(query_ms, 0.99), Percentile(query_cpu, 0.99), walk);

  // The day arriving in chunks, as the link hands them over: each chunk
  // carries the next part of each file, written into the service's copy and
  // then handed to the index. A reader on another thread queries one object
  // after another meanwhile; the time it spends off the processor during a
  // query (wall minus cpu) is what it waited, for the index's lock or for a
  // core. The same reader over the idle whole index is the anchor.
  auto read_objects = [&](const JournalIndex& target, std::atomic<bool>* done,
                          std::vector<double>* wait_ms) {
    JournalRandom reader_random(11);
    while (!done->load(std::memory_order_acquire)) {
      const int32_t object = kFirstObject + static_cast<int32_t>(reader_random.Below(kObjects));
      JournalDuplicateRing ring;
      std::vector<JournalEvent> events;
      std::vector<double> w, c;
      Stopwatch watch;
      target.Select({object, -1, JournalFlagsRule::kTechnician}, &ring, &events);
      watch.Stop(&w, &c);
      wait_ms->push_back(std::max(0.0, w[0] - c[0]));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  std::vector<double> idle_wait;
  {
    std::atomic<bool> done{false};
    std::thread reader([&] { read_objects(index, &done, &idle_wait); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    done.store(true, std::memory_order_release);
    reader.join();
  }
  for (size_t chunk : {size_t{4096}, size_t{65536}}) {
    JournalIndex growing;
    DayFiles day_files("journal_bench_unused");
    day_files.SetBaseName(snapshot->base_name);
    // Parts of each file in proportion to its size, so the three keep pace.
    const size_t parts = (writer.data().size() + chunk - 1) / chunk;
    std::vector<size_t> fed(3, 0);
    std::vector<double> step_us, step_cpu, chunk_wait;
    std::atomic<bool> done{false};
    std::thread reader([&] { read_objects(growing, &done, &chunk_wait); });
    for (size_t i = 0; i < parts; ++i) {
      for (size_t k = 0; k < 3; ++k) {
        const DayFileKind kind = static_cast<DayFileKind>(k);
        const DayFileBytes& whole = snapshot->file(kind);
        const size_t end = (i + 1 == parts) ? whole.size() : whole.size() * (i + 1) / parts;
        const size_t from = fed[k];
        if (end <= from) continue;
        fed[k] = end;
        day_files.WriteAt(snapshot->base_name, kind, from,
                          ByteSpan(whole.data() + from, end - from));
        Stopwatch watch;
        growing.OnChunk(*day_files.Snapshot(), kind, from, end - from);
        watch.Stop(&step_us, &step_cpu);
      }
    }
    done.store(true, std::memory_order_release);
    reader.join();
    std::printf("  fed in %zu-byte data chunks (%zu parts): cpu total %.1f ms; per part "
                "cpu median %.3f ms, p99 %.3f ms, max %.3f ms (wall max %.3f ms); "
                "matches a rebuild: %s; bytes copied by the day files %.1f MB\n",
                chunk, step_us.size(), std::accumulate(step_cpu.begin(), step_cpu.end(), 0.0),
                Percentile(step_cpu, 0.5), Percentile(step_cpu, 0.99),
                *std::max_element(step_cpu.begin(), step_cpu.end()),
                *std::max_element(step_us.begin(), step_us.end()),
                growing.MatchesRebuildForTest() ? "yes" : "NO",
                static_cast<double>(day_files.bytes_copied()) / 1e6);
    std::printf("    reader meanwhile (%zu queries): wait p99 %.3f ms, max %.3f ms; idle index "
                "(%zu queries): wait p99 %.3f ms, max %.3f ms\n",
                chunk_wait.size(), Percentile(chunk_wait, 0.99),
                *std::max_element(chunk_wait.begin(), chunk_wait.end()), idle_wait.size(),
                Percentile(idle_wait, 0.99),
                *std::max_element(idle_wait.begin(), idle_wait.end()));
    std::printf("figure: journal_lock_hold_cpu_max_ms_%zu %.3f anchor: goal 1 ms; longest a chunk "
                "part held the readers' lock: cpu %.3f ms, wall %.3f ms (wall includes the writer "
                "preempted while holding it)\n",
                chunk, static_cast<double>(growing.longest_writer_hold_cpu_ns()) / 1e6,
                static_cast<double>(growing.longest_writer_hold_cpu_ns()) / 1e6,
                static_cast<double>(growing.longest_writer_hold_ns()) / 1e6);
    std::printf("figure: journal_reader_wait_max_ms_%zu %.3f anchor: off-cpu time of a query while "
                "chunks arrive (lock wait and preemption); idle reader wait "
                "max %.3f ms, p99 %.3f ms; wait p99 while chunks arrive %.3f ms\n",
                chunk, *std::max_element(chunk_wait.begin(), chunk_wait.end()),
                *std::max_element(idle_wait.begin(), idle_wait.end()),
                Percentile(idle_wait, 0.99), Percentile(chunk_wait, 0.99));
  }
  return 0;
}

}  // namespace
}  // namespace gate

int main() { return gate::Run(); }
