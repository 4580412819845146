// The table engine on a table of 100 000 records and 40 fields: 20
// fixed-width, 15 text slots of 32..128 bytes, 3 dictionaries and 2 heap
// texts.
//  - BM_FullLoad/*: the full load, with the ratio to memcpy of the same image
//    bytes (into a fresh buffer, as the load fills fresh columns) measured in
//    the same iterations ("x_memcpy"), and to memcpy into a buffer already
//    in memory ("x_memcpy_warm"); "Fixed" is the image of only the 20
//    fixed-width fields.
//  - BM_Memory: bytes the loaded table holds, against the bytes of its values
//    (fixed values at their width, texts at length + 1, dictionary codes at
//    their width, dictionary entries at code width + length + 1).
//  - BM_UpdateAndRefresh: a record update of 5 fields followed by the view
//    rebuild (records per second).
//  - BM_Read*: FieldByNumberAt + a read over every record (time per read).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "common/short_string.h"
#include "tables/field_type.h"
#include "tables/images.h"
#include "tables/station_images.h"
#include "tables/table.h"

namespace gate {
namespace {

constexpr int32_t kRecords = 100000;

// Built once by Table(); `image` holds all 40 fields, `fixed_image` only the first 20,
// `value_bytes` the value total that BM_Memory divides by, and `fields` the descriptors in image
// order, so bt.fields[i] is the i-th field written.
struct BenchTable {
  Bytes image;
  Bytes fixed_image;
  size_t value_bytes = 0;
  std::vector<FieldDescriptor> fields;
};

// Prefix letter and number, e.g. ('f', 12) gives "f12".
std::string Name(char prefix, int k) {
  std::string name(1, prefix);
  name += std::to_string(k);
  return name;
}

// The length is drawn from 0..max_len inclusive, so the empty text occurs; letters are lowercase
// a..z.
std::string RandomText(std::mt19937& rng, size_t max_len) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<int> ch('a', 'z');
  std::string s(len(rng), ' ');
  for (char& c : s) c = static_cast<char>(ch(rng));
  return s;
}

const BenchTable& Table() {
  // The static lambda runs once, on the first call, and every benchmark then shares the same
  // image; the fixed seed below makes that image the same on every run.
  static const BenchTable table = [] {
    BenchTable t;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int64_t> any(0, 1000000);
    const uint8_t fixed_types[20] = {1, 3, 1, 1, 5, 5, 7, 7, 8, 8, 9, 9, 13, 4, 25, 25, 21, 6, 1, 18};
    std::vector<std::pair<FieldDescriptor, ColumnValues>> fixed;
    std::vector<std::pair<FieldDescriptor, ColumnValues>> all;
    for (int k = 0; k < 20; ++k) {
      FieldDescriptor d;
      d.name = k == 0 ? "n_abs" : k == 1 ? "p_d" : Name('f', k);
      d.type = fixed_types[k];
      d.size = FixedWidth(StorageOf(d.type));
      ColumnValues v;
      // Fields of these three types get doubles and all others integers; the rule is by type
      // number only.
      const bool number = d.type == 6 || d.type == 7 || d.type == 9;
      for (int32_t r = 0; r < kRecords; ++r) {
        if (number) {
          // 36526.0 plus 0..10000 in steps of 0.01.
          v.numbers.push_back(36526.0 + static_cast<double>(any(rng)) / 100);
        } else {
          // Field 0 numbers the records 1..100000, field 1 is 1 on every 50th record (r = 0, 50,
          // 100 ...) and 0 elsewhere, and the rest are 0..1000000.
          v.integers.push_back(k == 0 ? r + 1 : k == 1 ? (r % 50 == 0) : any(rng));
        }
      }
      t.value_bytes += static_cast<size_t>(kRecords) * d.size;
      // `fixed` takes a copy before `all` takes the moved values; swapping these two lines would
      // leave `fixed` with empty columns.
      fixed.emplace_back(d, v);
      all.emplace_back(d, std::move(v));
    }
    for (int k = 0; k < 15; ++k) {
      FieldDescriptor d;
      d.name = Name('t', k);
      d.type = field_type::kText;
      // k = 0 gives 32, k = 7 gives 80 and k = 14 gives 128.
      d.size = 32 + (k * 96) / 14;  // 32..128
      ColumnValues v;
      for (int32_t r = 0; r < kRecords; ++r) {
        // At most size - 1 characters, so each text with its terminating byte fits its slot; that
        // is also why value_bytes adds 1.
        v.texts.push_back(RandomText(rng, static_cast<size_t>(d.size) - 1));
        t.value_bytes += v.texts.back().size() + 1;
      }
      all.emplace_back(d, std::move(v));
    }
    for (int k = 0; k < 3; ++k) {
      FieldDescriptor d;
      d.name = Name('k', k);
      d.type = k < 2 ? field_type::kDictWord : field_type::kDictByte;
      d.size = k < 2 ? 2 : 1;
      d.subsize = 40;
      ColumnValues v;
      const int codes = k < 2 ? 200 : 30;
      for (int c = 1; c <= codes; ++c) {
        v.dictionary.emplace_back(c, RandomText(rng, 39));
        // Each entry counts 4 bytes (word dictionaries) or 2 (byte dictionary), plus the text and
        // its terminating byte.
        t.value_bytes += (k < 2 ? 4 : 2) + v.dictionary.back().second.size() + 1;
      }
      // Draws 0..codes inclusive, while the entries carry codes 1..codes, so some records hold
      // code 0.
      std::uniform_int_distribution<int> code(0, codes);
      for (int32_t r = 0; r < kRecords; ++r) v.integers.push_back(code(rng));
      t.value_bytes += static_cast<size_t>(kRecords) * d.size;
      all.emplace_back(d, std::move(v));
    }
    for (int k = 0; k < 2; ++k) {
      FieldDescriptor d;
      d.name = Name('h', k);
      d.type = field_type::kHeapText;
      d.size = 4;
      ColumnValues v;
      for (int32_t r = 0; r < kRecords; ++r) {
        v.texts.push_back(RandomText(rng, 100));
        t.value_bytes += v.texts.back().size() + 1;
      }
      all.emplace_back(d, std::move(v));
    }
    // The writer takes the field count up front: 20 + 15 + 3 + 2 = 40.
    FullTableImageWriter w("bench", kRecords, static_cast<int32_t>(all.size()));
    for (const auto& [d, v] : all) {
      w.AddField(d, v);
      t.fields.push_back(d);
    }
    t.image = w.Take();
    FullTableImageWriter wf("bench", kRecords, static_cast<int32_t>(fixed.size()));
    for (const auto& [d, v] : fixed) wf.AddField(d, v);
    t.fixed_image = wf.Take();
    return t;
  }();
  return table;
}

void RunFullLoad(benchmark::State& state, const Bytes& image) {
  // One table object for all iterations; each load is written into it again.
  TGFBaseC table("bench");
  double load_seconds = 0;
  double copy_seconds = 0;
  double warm_copy_seconds = 0;
  // Filled with 1 at construction, so its pages are already mapped before timing starts.
  Bytes warm(image.size(), 1);  // touched once: copies into it take no page faults
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const ImageStatus s = LoadFullTable(table, image);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s);
    // memcpy of the same bytes into a fresh buffer.
    const auto t2 = std::chrono::steady_clock::now();
    {
      // A new allocation every iteration, so the copy pays for first touching its pages, as the
      // load does for its fresh columns.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size()]);
      std::memcpy(copy.get(), image.data(), image.size());
      benchmark::DoNotOptimize(copy.get());
      benchmark::ClobberMemory();
    }
    const auto t3 = std::chrono::steady_clock::now();
    std::memcpy(warm.data(), image.data(), image.size());
    benchmark::ClobberMemory();
    const auto t4 = std::chrono::steady_clock::now();
    load_seconds += std::chrono::duration<double>(t1 - t0).count();
    copy_seconds += std::chrono::duration<double>(t3 - t2).count();
    warm_copy_seconds += std::chrono::duration<double>(t4 - t3).count();
    // Only the load is reported as iteration time; the two copies are timed by hand and kept out
    // of it.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!s.ok()) state.SkipWithError(s.ToString().c_str());
  }
  // Ratios of totals over all iterations: 30 ms of load against 10 ms of fresh copy gives 3.
  state.counters["x_memcpy"] = load_seconds / copy_seconds;
  state.counters["memcpy_ms"] = copy_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["x_memcpy_warm"] = load_seconds / warm_copy_seconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
  state.counters["image_MB"] = static_cast<double>(image.size()) / 1e6;
}

void BM_FullLoad(benchmark::State& state) { RunFullLoad(state, Table().image); }
void BM_FullLoadFixed(benchmark::State& state) { RunFullLoad(state, Table().fixed_image); }
BENCHMARK(BM_FullLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FullLoadFixed)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

size_t HeapInUse() {
  // mallinfo2 reports bytes in use in the main heap (uordblks) and in mmap'd blocks (hblkhd);
  // large column buffers may come from the latter, so both are summed.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_Memory(benchmark::State& state) {
  const BenchTable& bt = Table();
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = HeapInUse();
    auto table = std::make_unique<TGFBaseC>("bench");
    LoadFullTable(*table, bt.image);
    // The view that Refresh builds is counted in the heap figure; x_values_no_view takes it back
    // out at 4 bytes per element of its capacity.
    table->Refresh();
    const size_t after = HeapInUse();
    state.counters["value_MB"] = static_cast<double>(bt.value_bytes) / 1e6;
    state.counters["heap_MB"] = static_cast<double>(after - before) / 1e6;
    state.counters["x_values"] = static_cast<double>(after - before) / static_cast<double>(bt.value_bytes);
    state.counters["x_values_no_view"] =
        static_cast<double>(after - before - table->View().capacity() * 4) / static_cast<double>(bt.value_bytes);
    state.counters["accounted_MB"] = static_cast<double>(table->MemoryBytes()) / 1e6;
  }
}
// One iteration: the figure is a heap difference, not a time.
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

class Loaded {
 public:
  // table_ is already constructed here, since members are initialised before the constructor body
  // runs.
  Loaded() {
    LoadFullTable(table_, Table().image);
    table_.Refresh();
  }
  TGFBaseC& table() { return table_; }

 private:
  TGFBaseC table_{"bench"};
};

void BM_UpdateAndRefresh(benchmark::State& state) {
  Loaded loaded;
  TGFBaseC& t = loaded.table();
  const BenchTable& bt = Table();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> record(0, kRecords - 1);
  // Updates of 5 fields (integer, double, text, dictionary, heap text).
  std::vector<Bytes> images;
  // The updates' heap offsets are planned from h0's heap length after a fresh load: each heap text
  // goes at the current end, and the end then moves by its length + 1.
  size_t heap_length = t.FieldByName("h0")->data().heap.size();
  for (int k = 0; k < 1024; ++k) {
    // Each update targets a random record in 0..kRecords - 1.
    RecordUpdateImageWriter w("bench", record(rng), kRecords);
    FieldValue v;
    v.integer = k;
    w.AddEntry(bt.fields[2], v);
    v.number = k * 1.5;
    w.AddEntry(bt.fields[6], v);
    // `v` is reused, so this text is written to field 21 and again as the heap text of field 38;
    // for k = 0, "x0" takes offset L and heap_length becomes L + 3.
    v.text = Name('x', k);
    w.AddEntry(bt.fields[21], v);
    // 0..199.
    v.integer = k % 200;
    w.AddEntry(bt.fields[35], v);
    v.heap_offset = static_cast<int32_t>(heap_length);
    heap_length += v.text.size() + 1;
    v.heap_length = static_cast<int32_t>(heap_length);
    w.AddEntry(bt.fields[38], v);
    images.push_back(w.Take());
  }
  size_t k = 0;
  for (auto _ : state) {
    // The planned offsets assume the heap grows from the freshly loaded length, so after all 1024
    // images the table is reloaded before they are replayed.
    if (k == images.size()) {
      state.PauseTiming();
      // The heap keeps growing; start over from the loaded table.
      LoadFullTable(t, bt.image);
      k = 0;
      state.ResumeTiming();
    }
    const ImageStatus s = t.ApplyRecordImage(images[k++]);
    t.Refresh();
    if (!s.ok()) state.SkipWithError(s.ToString().c_str());
  }
  // One item per update applied together with its refresh.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UpdateAndRefresh)->Unit(benchmark::kMicrosecond);

template <class Read>
void RunReads(benchmark::State& state, int field, Read read) {
  Loaded loaded;
  TGFBaseC& t = loaded.table();
  const int32_t count = t.Count();
  for (auto _ : state) {
    // Record positions run from 1 to Count().
    for (int32_t p = 1; p <= count; ++p) read(t.FieldByNumberAt(field, p));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_ReadInteger(benchmark::State& state) {
  // These field numbers are one more than the bt.fields indexes used by the update benchmark (3
  // and 2, 22 and 21, 36 and 35, 39 and 38).
  RunReads(state, 3, [](FieldGFB* f) { benchmark::DoNotOptimize(f->AsInteger()); });
}
void BM_ReadStringOfText(benchmark::State& state) {
  RunReads(state, 22, [](FieldGFB* f) { benchmark::DoNotOptimize(f->AsString()); });
}
void BM_ReadStringOfInteger(benchmark::State& state) {
  RunReads(state, 3, [](FieldGFB* f) { benchmark::DoNotOptimize(f->AsString()); });
}
void BM_ReadStringOfDictionary(benchmark::State& state) {
  RunReads(state, 36, [](FieldGFB* f) { benchmark::DoNotOptimize(f->AsString()); });
}
void BM_ReadStringOfHeapText(benchmark::State& state) {
  RunReads(state, 39, [](FieldGFB* f) { benchmark::DoNotOptimize(f->AsString()); });
}
BENCHMARK(BM_ReadInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStringOfText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStringOfInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStringOfDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStringOfHeapText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gate

// Benchmarks below register through static initialisation, which runs before main, so they run
// too.
BENCHMARK_MAIN();

namespace {

// A hostile station's image of 100 000 distinct fields and one record: with
// names found through the hashed index it loads in well under a second
// (walking the fields for each name took 26 s).
void BM_FullLoadOfManyFields(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  gate::ByteWriter w;
  // Header: the table name, a record count of 1, then the field count; each descriptor is followed
  // by its one value, f, as a 4-byte little-endian integer.
  gate::PutShortStringSlot(w, "wide", gate::kTableNameSlot);
  w.PutI32LE(1);
  w.PutI32LE(fields);
  for (int f = 1; f <= fields; ++f) {
    gate::PutFieldDescriptor(w, gate::FieldDescriptor{f, "f" + std::to_string(f),
                                                      gate::field_type::kInteger, 4, 0});
    w.PutI32LE(f);
  }
  const gate::Bytes image = w.Take();
  gate::FullTableLimits limits;
  // Sets the limit to the field count, so the load is checked against the exact size it is given.
  limits.max_fields = fields;
  for (auto _ : state) {
    // A new table each iteration, so every load starts empty.
    gate::TGFBaseC table("wide");
    benchmark::DoNotOptimize(gate::LoadFullTable(table, image, limits).ok());
  }
}
// 100 000 and 300 000 fields, which shows how the load time grows with the field count.
BENCHMARK(BM_FullLoadOfManyFields)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace
