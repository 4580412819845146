#include "gatesvc/journal/journal_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cassert>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

namespace gate {
namespace {

constexpr int32_t kLargestObject = 999999;
// Positions are kept as 32-bit numbers. The service caps its day files far
// below this; a larger index file is served by the plain walk.
constexpr size_t kLargestIndexedFile = std::numeric_limits<uint32_t>::max() - 16;

// How many entries ahead a query asks for the record it will decode.
constexpr size_t kPrefetchAhead = 8;

constexpr DayFileKind kKinds[] = {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8};

const Bytes& FileOf(const DayFilesSnapshot& s, DayFileKind kind) {
  static const Bytes kEmpty;
  const auto& p = s.files[static_cast<size_t>(kind)];
  return p ? *p : kEmpty;
}

struct Range {
  size_t begin;
  size_t end;
};

// The first and one past the last byte in [lo, hi) where `a` and `b` differ;
// an empty range when they agree there. Both must hold hi bytes.
Range Difference(ByteSpan a, ByteSpan b, size_t lo, size_t hi) {
  if (lo >= hi) return {0, 0};
  auto first = std::mismatch(a.begin() + lo, a.begin() + hi, b.begin() + lo);
  if (first.first == a.begin() + hi) return {0, 0};
  const size_t begin = static_cast<size_t>(first.first - a.begin());
  size_t end = hi;
  while (end > begin && a[end - 1] == b[end - 1]) --end;
  return {begin, end};
}

// One file as it stood before a write: the copy, which holds the write
// already, with the overwritten bytes laid back over it, cut to the old size.
struct FileView {
  ByteSpan bytes;
  size_t size = 0;
  size_t patch_at = 0;
  ByteSpan patch;

  static FileView Of(ByteSpan b) { return {b, b.size(), 0, {}}; }

  // n bytes at `at`; at + n <= size.
  void Read(size_t at, size_t n, uint8_t* out) const {
    std::memcpy(out, bytes.data() + at, n);
    const size_t lo = std::max(at, patch_at);
    const size_t hi = std::min(at + n, patch_at + patch.size());
    if (lo < hi) std::memcpy(out + (lo - at), patch.data() + (lo - patch_at), hi - lo);
  }
};

struct Views {
  FileView index;
  FileView data;
};

// The entry at p when the walk standing there takes it (JournalEntryAt).
bool EntryIn(const Views& v, size_t p, uint16_t* code, int32_t* offset) {
  if (p + kJournalEntrySize > v.index.size) return false;
  uint8_t e[kJournalEntrySize];
  v.index.Read(p, sizeof e, e);
  return JournalEntryAt(ByteSpan(e, sizeof e), v.data.size, 0, code, offset);
}

bool Takes(const Views& v, size_t p) {
  uint16_t code;
  int32_t offset;
  return EntryIn(v, p, &code, &offset);
}

// Where the object number of the taken entry at p lies in the data file:
// [start, end); end is 0 for a code without one.
void ObjectField(const Views& v, size_t p, size_t* start, size_t* end) {
  uint16_t code = 0;
  int32_t offset = 0;
  const bool taken = EntryIn(v, p, &code, &offset);
  assert(taken);
  const JournalRecordLayout* layout = taken ? FindJournalRecordLayout(code) : nullptr;
  if (layout == nullptr) {
    *start = *end = 0;
    return;
  }
  *start = static_cast<size_t>(offset) + kJournalTimeSize + layout->object;
  *end = *start + 4;
}

// Where the time bytes of the taken entry at p lie in the data file.
size_t TimeAt(const Views& v, size_t p) {
  uint16_t code = 0;
  int32_t offset = 0;
  const bool taken = EntryIn(v, p, &code, &offset);
  assert(taken);
  return taken ? static_cast<size_t>(offset) : 0;
}

// The object number of the taken entry at p, when its field lies inside the
// data (0 for a code without one, as the decoder gives it).
bool ObjectOf(const Views& v, size_t p, int32_t* object) {
  size_t start, end;
  ObjectField(v, p, &start, &end);
  if (end == 0) {
    *object = 0;
    return true;
  }
  if (end > v.data.size) return false;
  uint8_t raw[4];
  v.data.Read(start, sizeof raw, raw);
  std::memcpy(object, raw, sizeof raw);
  return true;
}

// One taken entry of an object, in the order the walk takes it: what a query
// needs before it reads the record, so that it reads nothing else. For a
// decoded code the time of day (seconds) and the code's layout are kept; the
// record's object field lies inside the data, so its time bytes do too. An
// entry with a code the system does not decode (only object 0 has them) keeps
// layout 0 and is read from the files at query time.
struct ObjectEntry {
  uint32_t position;  // of the entry's marker in the index file
  uint32_t offset;    // of the time bytes in the data file
  uint32_t seconds_and_layout;

  static constexpr uint32_t kLayoutShift = 17;  // seconds of a day fit in 17 bits
  uint32_t seconds() const { return seconds_and_layout & ((1u << kLayoutShift) - 1); }
  uint32_t layout() const { return seconds_and_layout >> kLayoutShift; }
  bool operator==(const ObjectEntry&) const = default;
};
static_assert(sizeof(ObjectEntry) == 12);

bool PositionBefore(const ObjectEntry& e, uint32_t p) { return e.position < p; }

// The entry to keep for the taken entry at p as it reads in `v`.
ObjectEntry ObjectEntryOf(const Views& v, uint32_t p) {
  uint16_t code = 0;
  int32_t offset = 0;
  const bool taken = EntryIn(v, p, &code, &offset);
  assert(taken);
  (void)taken;
  ObjectEntry e{p, static_cast<uint32_t>(offset), 0};
  const uint32_t layout = journal_internal::kLayoutOfCode[code];
  if (layout == 0) return e;
  uint8_t t[kJournalTimeSize];
  assert(static_cast<size_t>(offset) + kJournalTimeSize <= v.data.size);
  v.data.Read(static_cast<size_t>(offset), sizeof t, t);
  JournalTime time;
  ReadJournalTime(ByteSpan(t, sizeof t), 0, &time);
  e.seconds_and_layout = static_cast<uint32_t>(time.Seconds()) | layout << ObjectEntry::kLayoutShift;
  return e;
}

// Buffers grown outside the readers' lock (JournalIndex::State::PrepareRoom).
struct Room {
  std::array<Bytes, 3> files;
  std::vector<uint64_t> taken;
};

// Min-queue of (key << 32 | position).
using PositionQueue = std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>>;

uint64_t QueueItem(uint64_t key, size_t position) { return key << 32 | position; }
uint64_t QueueKey(uint64_t item) { return item >> 32; }
uint32_t QueuePosition(uint64_t item) { return static_cast<uint32_t>(item); }

}  // namespace

// The index proper, over its own copies of the files. Invariants:
// - bit p of `taken_` is set exactly when the walk takes the entry at p;
// - `by_object_[n]` holds, ascending, the taken positions whose record's
//   object field lies inside the data and reads n (0 for codes outside the
//   record table, which have no object field);
// - every taken position whose object field runs past the data is in
//   `waiting_objects_` keyed by the end of that field;
// - every position holding a whole entry with a data offset >= 0 that is not
//   below the data size - 1 is in `waiting_entries_` keyed by that offset.
// The queues may also hold stale items; they are checked as they come out.
class JournalIndex::State {
 public:
  explicit State(const DayFilesSnapshot& files) : base_name_(files.base_name) {
    names_ = FileOf(files, DayFileKind::kFm8);
    data_ = FileOf(files, DayFileKind::kFp8);
    index_ = FileOf(files, DayFileKind::kFz8);
    Build();
  }

  // Whether `files` can be reached by Advance, or needs a rebuild.
  bool CanAdvanceTo(const DayFilesSnapshot& files) const {
    return !oversized_ && files.base_name == base_name_ &&
           FileOf(files, DayFileKind::kFp8).size() >= data_.size() &&
           FileOf(files, DayFileKind::kFz8).size() >= index_.size() &&
           FileOf(files, DayFileKind::kFz8).size() <= kLargestIndexedFile;
  }

  // Buffers for the copies that `files` would grow past their capacity,
  // holding the copies' bytes with room to spare: filled by the writer
  // outside the readers' lock, so that the copy of a day's data (tens of
  // megabytes) never happens while readers wait.
  // The bits of the taken positions likewise.
  void PrepareRoom(const DayFilesSnapshot& files, Room* room) const {
    for (DayFileKind kind : kKinds) {
      const size_t next = FileOf(files, kind).size();
      const Bytes& copy = CopyOf(kind);
      if (next <= copy.capacity()) continue;
      Bytes& r = room->files[static_cast<size_t>(kind)];
      r.reserve(next + next / 2);
      r.assign(copy.begin(), copy.end());
    }
    const size_t words = FileOf(files, DayFileKind::kFz8).size() / 64 + 1;
    if (words > taken_.capacity()) {
      room->taken.reserve(words + words / 2);
      room->taken.assign(taken_.begin(), taken_.end());
    }
  }
  // Takes the buffers PrepareRoom filled; `room` is left with the old ones.
  void TakeRoom(Room* room) {
    for (DayFileKind kind : kKinds) {
      Bytes& r = room->files[static_cast<size_t>(kind)];
      if (r.capacity() == 0) continue;
      assert(r == CopyOf(kind));
      CopyOf(kind).swap(r);
    }
    if (room->taken.capacity() != 0) {
      assert(room->taken == taken_);
      taken_.swap(room->taken);
    }
  }

  // Brings the copies and the index to `files` (CanAdvanceTo holds).
  void Advance(const DayFilesSnapshot& files, std::span<const JournalIndex::Change> changes) {
    for (DayFileKind kind : kKinds) {
      const Bytes& next = FileOf(files, kind);
      Bytes& copy = CopyOf(kind);
      Range hint{0, copy.size()};
      if (!changes.empty() && !HintFor(kind, changes, copy.size(), &hint)) {
        if (next.size() == copy.size()) continue;
        hint = {0, copy.size()};  // not named, yet it changed: compare it whole
      }
      if (kind == DayFileKind::kFm8 && next.size() < copy.size()) {
        copy = next;  // names are read at query time only
        continue;
      }
      const Range changed = Difference(copy, next, hint.begin, hint.end);
      if (changed.begin == changed.end && next.size() == copy.size()) continue;
      // The overwritten bytes, to read the file as it stood before.
      const Bytes before(copy.begin() + changed.begin, copy.begin() + changed.end);
      const size_t old_size = copy.size();
      std::copy(next.begin() + changed.begin, next.begin() + changed.end,
                copy.begin() + changed.begin);
      copy.insert(copy.end(), next.begin() + old_size, next.end());
      const FileView old_view{copy, old_size, changed.begin, before};
      switch (kind) {
        case DayFileKind::kFm8: break;
        case DayFileKind::kFp8: DataChanged(old_view, changed); break;
        case DayFileKind::kFz8: IndexChanged(old_view, changed); break;
      }
    }
  }

  void Select(const JournalQuery& query, JournalDuplicateRing* ring,
              std::vector<JournalEvent>* out) const {
    const JournalFiles files{names_, data_, index_};
    if (oversized_) {
      SelectJournalEvents(files, query, ring, out);
      return;
    }
    if (query.object > kLargestObject) return;  // the walk drops every such record
    auto it = by_object_.find(query.object);
    if (it == by_object_.end()) return;
    JournalEvent event;
    JournalEntry entry;
    const std::vector<ObjectEntry>& entries = it->second;
    for (size_t i = 0; i < entries.size(); ++i) {
      const ObjectEntry& e = entries[i];
      // The records of one object lie far apart in the data: asking for one a
      // few entries ahead overlaps its fetch with the decoding of this one.
      if (i + kPrefetchAhead < entries.size()) {
        __builtin_prefetch(files.data.data() + entries[i + kPrefetchAhead].offset);
      }
      entry.position = e.position;
      entry.record = static_cast<size_t>(e.offset) + kJournalTimeSize;
      const uint32_t layout = e.layout();
      if (layout != 0) {
        // Entries not later than the asked time are passed over unread.
        if (static_cast<int>(e.seconds()) <= query.after_seconds) continue;
        entry.code = journal_internal::kLayouts[layout - 1].code;
        const uint32_t seconds = e.seconds();
        entry.time = {static_cast<uint8_t>(seconds / 3600),
                      static_cast<uint8_t>(seconds / 60 % 60), static_cast<uint8_t>(seconds % 60)};
      } else {
        int32_t offset;
        const bool taken =
            JournalEntryAt(files.index, files.data.size(), e.position, &entry.code, &offset);
        assert(taken);
        if (!taken || !ReadJournalTime(files.data, static_cast<size_t>(offset), &entry.time)) {
          continue;
        }
      }
      if (TakeJournalEntry(files, entry, query, ring, &event)) out->push_back(std::move(event));
    }
  }

  std::shared_ptr<const DayFilesSnapshot> Copy() const {
    auto s = std::make_shared<DayFilesSnapshot>();
    s->base_name = base_name_;
    for (DayFileKind kind : kKinds) {
      s->files[static_cast<size_t>(kind)] = std::make_shared<const Bytes>(CopyOf(kind));
    }
    return s;
  }

  size_t entry_count() const { return entry_count_; }

  bool SameAs(const State& other) const {
    if (oversized_ || other.oversized_) return oversized_ == other.oversized_;
    const size_t words = std::max(taken_.size(), other.taken_.size());
    for (size_t w = 0; w < words; ++w) {
      const uint64_t a = w < taken_.size() ? taken_[w] : 0;
      const uint64_t b = w < other.taken_.size() ? other.taken_[w] : 0;
      if (a != b) return false;
    }
    auto non_empty = [](const auto& map) {
      size_t n = 0;
      for (const auto& [object, positions] : map) n += !positions.empty();
      return n;
    };
    if (non_empty(by_object_) != non_empty(other.by_object_)) return false;
    for (const auto& [object, positions] : by_object_) {
      if (positions.empty()) continue;
      auto it = other.by_object_.find(object);
      if (it == other.by_object_.end() || it->second != positions) return false;
    }
    return entry_count_ == other.entry_count_;
  }

 private:
  Bytes& CopyOf(DayFileKind kind) {
    return const_cast<Bytes&>(static_cast<const State*>(this)->CopyOf(kind));
  }
  const Bytes& CopyOf(DayFileKind kind) const {
    switch (kind) {
      case DayFileKind::kFm8: return names_;
      case DayFileKind::kFp8: return data_;
      case DayFileKind::kFz8: return index_;
    }
    return names_;
  }

  Views Current() const { return {FileView::Of(index_), FileView::Of(data_)}; }

  // The part of a file of `old_size` bytes that `changes` allows to differ
  // (growth aside); false when the file is not named.
  static bool HintFor(DayFileKind kind, std::span<const JournalIndex::Change> changes,
                      size_t old_size, Range* hint) {
    bool named = false;
    Range r{old_size, 0};
    for (const JournalIndex::Change& c : changes) {
      if (c.kind != kind) continue;
      named = true;
      const uint64_t end = c.offset + std::min<uint64_t>(c.length, UINT64_MAX - c.offset);
      r.begin = std::min<size_t>(r.begin, std::min<uint64_t>(c.offset, old_size));
      r.end = std::max<size_t>(r.end, std::min<uint64_t>(end, old_size));
    }
    *hint = r.begin < r.end ? r : Range{0, 0};
    return named;
  }

  void Build() {
    oversized_ = index_.size() > kLargestIndexedFile;
    if (oversized_) return;
    taken_.assign(index_.size() / 64 + 1, 0);
    const Views now = Current();
    // Every marker whose data has not arrived, taken by the walk or not: a
    // change elsewhere may bring the walk onto it.
    for (size_t p = kJournalFirstEntry; p < index_.size(); ++p) {
      const void* at = std::memchr(index_.data() + p, kJournalEntryMarker, index_.size() - p);
      if (at == nullptr) break;
      p = static_cast<size_t>(static_cast<const uint8_t*>(at) - index_.data());
      QueueIfWaiting(now, p);
    }
    size_t p = kJournalFirstEntry;
    while (p + kJournalEntrySize <= index_.size()) {
      if (Takes(now, p)) {
        Take(now, p);
        p += kJournalEntrySize;
      } else {
        ++p;
      }
    }
  }

  // A whole entry at p whose data has not arrived is queued by its offset.
  void QueueIfWaiting(const Views& v, size_t p) {
    if (p < kJournalFirstEntry || p + kJournalEntrySize > v.index.size) return;
    uint8_t e[kJournalEntrySize];
    v.index.Read(p, sizeof e, e);
    int32_t offset;
    std::memcpy(&offset, e + 3, sizeof offset);
    if (e[0] != kJournalEntryMarker || offset < 0 ||
        static_cast<int64_t>(offset) < static_cast<int64_t>(v.data.size) - 1) {
      return;
    }
    waiting_entries_.push(QueueItem(static_cast<uint32_t>(offset), p));
  }

  bool IsTaken(size_t p) const { return (taken_[p / 64] >> (p % 64)) & 1; }

  // Files the taken entry at p, as it reads in `v`, under `object`; an entry
  // already there is brought up to date.
  void Insert(const Views& view, int32_t object, uint32_t p) {
    const ObjectEntry e = ObjectEntryOf(view, p);
    std::vector<ObjectEntry>& v = by_object_[object];
    if (v.empty() || v.back().position < p) {
      v.push_back(e);
      return;
    }
    auto it = std::lower_bound(v.begin(), v.end(), p, PositionBefore);
    if (it != v.end() && it->position == p) {
      *it = e;
    } else {
      v.insert(it, e);
    }
  }

  void Erase(int32_t object, uint32_t p) {
    auto found = by_object_.find(object);
    if (found == by_object_.end()) return;
    std::vector<ObjectEntry>& v = found->second;
    auto it = std::lower_bound(v.begin(), v.end(), p, PositionBefore);
    if (it != v.end() && it->position == p) v.erase(it);
  }

  // Marks p taken (as it reads in `v`) and files it under its object.
  void Take(const Views& v, size_t p) {
    taken_[p / 64] |= uint64_t{1} << (p % 64);
    ++entry_count_;
    int32_t object;
    if (ObjectOf(v, p, &object)) {
      Insert(v, object, static_cast<uint32_t>(p));
    } else {
      size_t start, end;
      ObjectField(v, p, &start, &end);
      waiting_objects_.push(QueueItem(end, p));
    }
  }

  // Unmarks p, read as it stood in `v` (what the index reflected).
  void Drop(const Views& v, size_t p) {
    taken_[p / 64] &= ~(uint64_t{1} << (p % 64));
    --entry_count_;
    int32_t object;
    if (ObjectOf(v, p, &object)) Erase(object, static_cast<uint32_t>(p));
    // An entry still waiting for its object number leaves a stale item in
    // waiting_objects_, passed over when it comes out.
  }

  // Calls fn(p) for every taken p in [begin, end).
  template <class Fn>
  void ForEachTaken(size_t begin, size_t end, Fn&& fn) const {
    end = std::min(end, taken_.size() * 64);
    for (size_t w = begin / 64; w * 64 < end; ++w) {
      uint64_t bits = taken_[w];
      while (bits != 0) {
        const size_t p = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (p >= begin && p < end) fn(p);
      }
    }
  }

  // True when the walk as the bits still record it reached p: no entry taken
  // among the six bytes before it.
  bool ReachedBefore(size_t p) const {
    for (size_t q = p >= 6 ? p - 6 : 0; q < p; ++q) {
      if (IsTaken(q)) return false;
    }
    return true;
  }

  // Re-walks the index around `dirty`, the positions where whether the walk
  // takes an entry may have changed. Entries leaving the walk are read as in
  // `before` (what the index reflected), entries joining it as in `now`.
  //
  // Before the first dirty position both walks agree. From there the new walk
  // runs until it stands, past every dirty position, on a byte the old walk
  // stood on too: from that byte on the two walks are the same again. The old
  // entries between are dropped and the new ones taken.
  void Rewalk(std::vector<Range> dirty, const Views& before, const Views& now) {
    if (dirty.empty()) return;
    std::sort(dirty.begin(), dirty.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    const size_t size = now.index.size;
    std::vector<size_t> joining;
    size_t i = 0;
    while (i < dirty.size()) {
      const size_t a = std::max(dirty[i].begin, kJournalFirstEntry);
      size_t range_end = dirty[i].end;
      ++i;
      if (a >= size) break;
      // An entry taken among the six bytes before `a` covers it; the walk
      // goes on after that entry.
      size_t p = a;
      for (size_t q = a >= 6 ? a - 6 : 0; q < a; ++q) {
        if (IsTaken(q)) p = q + kJournalEntrySize;
      }
      joining.clear();
      size_t end;
      while (true) {
        if (p + kJournalEntrySize > size) {
          end = size;
          break;
        }
        while (i < dirty.size() && dirty[i].begin <= p) {
          range_end = std::max(range_end, dirty[i].end);
          ++i;
        }
        if (p >= range_end && ReachedBefore(p)) {
          end = p;
          break;
        }
        if (Takes(now, p)) {
          joining.push_back(p);
          p += kJournalEntrySize;
        } else {
          ++p;
        }
      }
      ForEachTaken(a, end, [&](size_t q) { Drop(before, q); });
      for (size_t q : joining) Take(now, q);
      while (i < dirty.size() && dirty[i].end <= end) ++i;
      if (i < dirty.size() && dirty[i].begin < end) dirty[i].begin = end;
    }
  }

  // The index copy now holds a write: `before` reads it as it was,
  // `changed` is where old bytes were overwritten; it may also have grown.
  void IndexChanged(const FileView& before_index, Range changed) {
    const size_t old_size = before_index.size;
    const size_t new_size = index_.size();
    const Views before{before_index, FileView::Of(data_)};
    const Views now = Current();
    std::vector<Range> dirty;
    if (changed.begin < changed.end) {
      dirty.push_back({changed.begin >= 6 ? changed.begin - 6 : 0, changed.end});
    }
    if (new_size > old_size) dirty.push_back({old_size >= 6 ? old_size - 6 : 0, new_size});
    taken_.resize(new_size / 64 + 1, 0);
    for (const Range& r : dirty) {
      for (size_t p = std::max(r.begin, kJournalFirstEntry); p < r.end; ++p) {
        if (index_[p] == kJournalEntryMarker) QueueIfWaiting(now, p);
      }
    }
    Rewalk(std::move(dirty), before, now);
  }

  // The data copy now holds a write; see IndexChanged.
  void DataChanged(const FileView& before_data, Range changed) {
    const size_t old_size = before_data.size;
    const size_t new_size = data_.size();
    const Views before{FileView::Of(index_), before_data};
    const Views now = Current();

    // Object numbers and times rewritten under entries already taken.
    if (changed.begin < changed.end) {
      ForEachTaken(0, index_.size(), [&](size_t p) {
        size_t start, end;
        ObjectField(now, p, &start, &end);
        const size_t time_start = end == 0 ? 0 : TimeAt(now, p);
        const bool object_hit = end != 0 && end > changed.begin && start < changed.end;
        const bool time_hit = end != 0 && time_start + kJournalTimeSize > changed.begin &&
                              time_start < changed.end;
        if (!object_hit && !time_hit) return;
        int32_t object;
        if (ObjectOf(before, p, &object)) Erase(object, static_cast<uint32_t>(p));
        if (ObjectOf(now, p, &object)) Insert(now, object, static_cast<uint32_t>(p));
      });
    }
    if (new_size == old_size) return;

    // Object numbers that have arrived.
    while (!waiting_objects_.empty() && QueueKey(waiting_objects_.top()) <= new_size) {
      const uint32_t p = QueuePosition(waiting_objects_.top());
      waiting_objects_.pop();
      int32_t object;
      if (p < index_.size() && IsTaken(p) && ObjectOf(now, p, &object)) Insert(now, object, p);
    }

    // Entries whose data has arrived may join the walk.
    std::vector<Range> dirty;
    while (!waiting_entries_.empty() &&
           static_cast<int64_t>(QueueKey(waiting_entries_.top())) <
               static_cast<int64_t>(new_size) - 1) {
      const uint64_t item = waiting_entries_.top();
      waiting_entries_.pop();
      const uint32_t p = QueuePosition(item);
      int32_t offset;
      if (p + kJournalEntrySize > index_.size() || index_[p] != kJournalEntryMarker) continue;
      std::memcpy(&offset, index_.data() + p + 3, sizeof offset);
      if (static_cast<uint64_t>(offset) != QueueKey(item)) continue;  // rewritten since
      dirty.push_back({p, p + 1});
    }
    Rewalk(std::move(dirty), now, now);
  }

  std::string base_name_;
  Bytes names_;
  Bytes data_;
  Bytes index_;
  bool oversized_ = false;
  std::vector<uint64_t> taken_;  // a bit per index byte
  size_t entry_count_ = 0;
  std::unordered_map<int32_t, std::vector<ObjectEntry>> by_object_;
  PositionQueue waiting_objects_;  // key: end of the object field
  PositionQueue waiting_entries_;  // key: data offset
};

namespace {

uint64_t ThreadCpuNanoseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void KeepLongest(std::atomic<uint64_t>* longest, uint64_t ns) {
  uint64_t seen = longest->load(std::memory_order_relaxed);
  while (ns > seen && !longest->compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
  }
}

// Notes how long the readers' lock was held, from its construction right
// after the lock was taken to its destruction right before it is released:
// the wall time, and the processor time the writer spent (the rest is time
// the writer was off the processor while holding it).
class HoldTimer {
 public:
  HoldTimer(std::atomic<uint64_t>* longest_wall, std::atomic<uint64_t>* longest_cpu)
      : longest_wall_(longest_wall), longest_cpu_(longest_cpu) {}
  ~HoldTimer() {
    const auto held = std::chrono::steady_clock::now() - start_;
    KeepLongest(longest_wall_, static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(held).count()));
    KeepLongest(longest_cpu_, ThreadCpuNanoseconds() - cpu_start_);
  }

 private:
  std::atomic<uint64_t>* const longest_wall_;
  std::atomic<uint64_t>* const longest_cpu_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const uint64_t cpu_start_ = ThreadCpuNanoseconds();
};

}  // namespace

JournalIndex::JournalIndex() : state_(std::make_unique<State>(DayFilesSnapshot())) {}
JournalIndex::~JournalIndex() = default;

void JournalIndex::Rebuild(const DayFilesSnapshot& files) {
  MutexLock writer(&writer_mu_);
  // Built outside the lock; the old state, swapped into `fresh`, is freed
  // after the lock is released.
  auto fresh = std::make_unique<State>(files);
  MutexLock lock(&mu_);
  HoldTimer timer(&longest_writer_hold_ns_, &longest_writer_hold_cpu_ns_);
  state_.swap(fresh);
}

const JournalIndex::State& JournalIndex::StateForWriter() const { return *state_; }

void JournalIndex::Update(const DayFilesSnapshot& files, std::span<const Change> changes) {
  MutexLock writer(&writer_mu_);
  // Declared before the readers' lock: the buffers it ends up holding are
  // freed after that lock is released.
  Room room;
  const State& current = StateForWriter();
  if (current.CanAdvanceTo(files)) {
    current.PrepareRoom(files, &room);
    MutexLock lock(&mu_);
    HoldTimer timer(&longest_writer_hold_ns_, &longest_writer_hold_cpu_ns_);
    state_->TakeRoom(&room);
    state_->Advance(files, changes);
    return;
  }
  auto fresh = std::make_unique<State>(files);
  MutexLock lock(&mu_);
  HoldTimer timer(&longest_writer_hold_ns_, &longest_writer_hold_cpu_ns_);
  state_.swap(fresh);
}

void JournalIndex::OnChunk(const DayFilesSnapshot& files, DayFileKind kind, uint64_t offset,
                           uint64_t length) {
  const Change change{kind, offset, length};
  Update(files, std::span<const Change>(&change, 1));
}

void JournalIndex::Select(const JournalQuery& query, JournalDuplicateRing* ring,
                          std::vector<JournalEvent>* out) const {
  MutexLock lock(&mu_);
  state_->Select(query, ring, out);
}

std::shared_ptr<const DayFilesSnapshot> JournalIndex::CopyForTest() const {
  MutexLock lock(&mu_);
  return state_->Copy();
}

size_t JournalIndex::entry_count() const {
  MutexLock lock(&mu_);
  return state_->entry_count();
}

size_t JournalIndex::EntryCountForTest() const {
  MutexLock lock(&mu_);
  return state_->entry_count();
}

bool JournalIndex::MatchesRebuildForTest() const {
  MutexLock lock(&mu_);
  const State fresh(*state_->Copy());
  return state_->SameAs(fresh);
}

}  // namespace gate
