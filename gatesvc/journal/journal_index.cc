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
// Positions are kept in 29 bits: an index file of 512 MB holds 76 million
// entries, far more than a station writes in a day. A larger index file is
// served by the plain walk.
constexpr size_t kLargestIndexedFile = size_t{1} << 29;

// How many entries ahead a query asks for the index bytes of an entry, and
// for the record it will decode (whose offset lies in those index bytes).
constexpr size_t kIndexAhead = 16;
constexpr size_t kDataAhead = 8;

constexpr DayFileKind kKinds[] = {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8};

const DayFileBytes& FileOf(const DayFilesSnapshot& s, DayFileKind kind) {
  return s.files[static_cast<size_t>(kind)];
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

// The index and data files as the walk read them at one moment: before a
// change (the snapshot the index was on, whose bytes never change) or after.
struct Views {
  ByteSpan index;
  ByteSpan data;
};

// The entry at p when the walk standing there takes it (JournalEntryAt).
bool EntryIn(const Views& v, size_t p, uint16_t* code, int32_t* offset) {
  return JournalEntryAt(v.index, v.data.size(), p, code, offset);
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
  if (end > v.data.size()) return false;
  std::memcpy(object, v.data.data() + start, sizeof *object);
  return true;
}

// One taken entry of an object, in the order the walk takes it, in five
// bytes: its position in the index file, and for a decoded code the minute
// of the day of its time, so that a query passes over the entries of the
// minutes before the asked time without reading the files. The code, the
// data offset and the time itself are read from the files for the entries a
// query does not pass over: their records are decoded from the data anyway,
// and the time bytes lie right before the record. An entry with a code the
// system does not decode (only object 0 has them) keeps no minute.
class ObjectEntry {
 public:
  static constexpr uint32_t kPositionBits = 29;
  static constexpr uint32_t kNoMinute = (1u << 11) - 1;

  ObjectEntry() = default;
  ObjectEntry(uint32_t position, uint32_t minute) {
    assert(position < (1u << kPositionBits) && (minute < 24 * 60 || minute == kNoMinute));
    Store(uint64_t{position} | uint64_t{minute} << kPositionBits);
  }
  uint32_t position() const { return static_cast<uint32_t>(Load() & ((1u << kPositionBits) - 1)); }
  uint32_t minute() const { return static_cast<uint32_t>(Load() >> kPositionBits); }
  // Whether every second of the entry's minute is at most `seconds`.
  bool NotAfter(int seconds) const {
    const uint32_t m = minute();
    return m != kNoMinute && static_cast<int>(m * 60 + 59) <= seconds;
  }
  bool operator==(const ObjectEntry& other) const { return Load() == other.Load(); }

 private:
  uint64_t Load() const {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof bytes_; ++i) v |= uint64_t{bytes_[i]} << (8 * i);
    return v;
  }
  void Store(uint64_t v) {
    for (size_t i = 0; i < sizeof bytes_; ++i) bytes_[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint8_t bytes_[5];
};
static_assert(sizeof(ObjectEntry) == 5);

// The entry to keep for the taken entry at p as it reads in `v`.
ObjectEntry ObjectEntryOf(const Views& v, uint32_t p) {
  uint16_t code = 0;
  int32_t offset = 0;
  const bool taken = EntryIn(v, p, &code, &offset);
  assert(taken);
  (void)taken;
  if (journal_internal::kLayoutOfCode[code] == 0) return ObjectEntry(p, ObjectEntry::kNoMinute);
  // A decoded code's object field lies inside the data, so its time does too.
  JournalTime time;
  const bool timed = ReadJournalTime(v.data, static_cast<size_t>(offset), &time);
  assert(timed);
  (void)timed;
  return ObjectEntry(p, static_cast<uint32_t>(time.Seconds() / 60));
}

// One object's entries in walk order, as readers see them: an array whose
// first `size` entries never change once published. A query copies the
// pointer and the size under the readers' lock and reads the array after
// letting go of it. A writer builds the next array of an object beside the
// published one and only swaps the pointer under the lock; entries that
// only follow the last one (the day growing, by far the most common change)
// are written into the array's room past every size published, as the day
// files' buffers are, so that a busy object's array is not copied for each
// chunk.
struct ObjectList {
  std::shared_ptr<ObjectEntry[]> entries;
  uint32_t size = 0;
  uint32_t capacity = 0;  // the writer's: entries past `size` are unused room

  const ObjectEntry* begin() const { return entries.get(); }
  const ObjectEntry* end() const { return entries.get() + size; }
};

bool SameEntries(const ObjectList& a, const ObjectList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// An array of `size` entries to fill before it is published.
std::shared_ptr<ObjectEntry[]> NewEntries(size_t size) {
  return std::make_shared_for_overwrite<ObjectEntry[]>(size);
}

// A change to one object's entries that a writer has made but not yet
// published: the entry at `position` is now `entry`, or gone.
struct PendingChange {
  uint32_t position;
  bool erase;
  ObjectEntry entry;
};

// The room an array grows by when entries are appended: a quarter of what
// it holds, so that appends copy each entry a few times in all and an
// array is never much larger than its entries.
uint32_t GrownCapacity(uint32_t needed) {
  constexpr uint32_t kLeast = 16;
  const uint64_t grown = uint64_t{needed} + std::max<uint64_t>(kLeast, needed / 4);
  return static_cast<uint32_t>(std::min<uint64_t>(grown, UINT32_MAX));
}

// `list` with `changes` applied in the order they were made: the last
// change at a position decides it. `changes` is sorted on the way.
ObjectList Apply(const ObjectList& list, std::vector<PendingChange>* changes,
                 std::vector<ObjectEntry>* scratch) {
  std::stable_sort(changes->begin(), changes->end(),
                   [](const PendingChange& a, const PendingChange& b) {
                     return a.position < b.position;
                   });
  auto decides = [&](size_t i) {
    return i + 1 == changes->size() || (*changes)[i + 1].position != (*changes)[i].position;
  };
  // Entries that only follow the last one go into the array's room.
  const bool appends =
      !changes->empty() &&
      (list.size == 0 || changes->front().position > list.entries[list.size - 1].position()) &&
      std::none_of(changes->begin(), changes->end(),
                   [](const PendingChange& c) { return c.erase; });
  if (appends) {
    size_t added = 0;
    for (size_t i = 0; i < changes->size(); ++i) added += decides(i);
    ObjectList out = list;
    out.size = static_cast<uint32_t>(list.size + added);
    if (out.size > list.capacity) {
      out.capacity = GrownCapacity(out.size);
      out.entries = NewEntries(out.capacity);
      if (list.size != 0) {
        std::memcpy(out.entries.get(), list.entries.get(), list.size * sizeof(ObjectEntry));
      }
    }
    ObjectEntry* next = out.entries.get() + list.size;
    for (size_t i = 0; i < changes->size(); ++i) {
      if (decides(i)) *next++ = (*changes)[i].entry;
    }
    return out;
  }
  scratch->clear();
  const ObjectEntry* old = list.begin();
  const ObjectEntry* const old_end = list.end();
  for (size_t i = 0; i < changes->size(); ++i) {
    const PendingChange& c = (*changes)[i];
    if (!decides(i)) continue;
    while (old != old_end && old->position() < c.position) scratch->push_back(*old++);
    if (old != old_end && old->position() == c.position) ++old;
    if (!c.erase) scratch->push_back(c.entry);
  }
  scratch->insert(scratch->end(), old, old_end);
  ObjectList out;
  out.size = static_cast<uint32_t>(scratch->size());
  out.capacity = out.size;
  if (out.size != 0) {
    out.entries = NewEntries(out.size);
    std::memcpy(out.entries.get(), scratch->data(), out.size * sizeof(ObjectEntry));
  }
  return out;
}

// What a writer lets go of only after the readers' lock: the files the index
// was on, which the walk of a change reads as they were, and the snapshot
// readers may still hold (a buffer's last release hands tens of megabytes
// back to the kernel).
struct Room {
  std::array<DayFileBytes, 3> released;
  std::shared_ptr<const DayFilesSnapshot> replaced_files;
};

// Min-queue of (key << 32 | position).
using PositionQueue = std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>>;

uint64_t QueueItem(uint64_t key, size_t position) { return key << 32 | position; }
uint64_t QueueKey(uint64_t item) { return item >> 32; }
uint32_t QueuePosition(uint64_t item) { return static_cast<uint32_t>(item); }

}  // namespace

// The index proper, over the snapshot of the day files it was last brought
// to (`files_`: shared with the service, never copied). Once the writer has
// published (no changes pending), invariants:
// - bit p of `taken_` is set exactly when the walk takes the entry at p;
// - `by_object_[n]` holds, ascending, the taken positions whose record's
//   object field lies inside the data and reads n (0 for codes outside the
//   record table, which have no object field);
// - `published_files_` holds the same files as `files_`;
// - every taken position whose object field runs past the data is in
//   `waiting_objects_` keyed by the end of that field;
// - every position holding a whole entry with a data offset >= 0 that is not
//   below the data size - 1 is in `waiting_entries_` keyed by that offset.
// The queues may also hold stale items; they are checked as they come out.
//
// Readers and the writer share a State: readers (under the readers' lock)
// read only `by_object_`, `published_files_`, `published_entry_count_` and
// `oversized_`; the writer changes those only under that lock, in Publish,
// and everything else outside it.
class JournalIndex::State {
 public:
  explicit State(const DayFilesSnapshot& files)
      : files_(files), published_files_(std::make_shared<const DayFilesSnapshot>(files)) {
    Build();
    published_entry_count_ = entry_count_;
  }

  // Whether `files` can be reached by Advance, or needs a rebuild.
  bool CanAdvanceTo(const DayFilesSnapshot& files) const {
    return !oversized_ && files.base_name == files_.base_name &&
           FileOf(files, DayFileKind::kFp8).size() >= Data().size() &&
           FileOf(files, DayFileKind::kFz8).size() >= Index().size() &&
           FileOf(files, DayFileKind::kFz8).size() <= kLargestIndexedFile;
  }

  // Brings the writer's part of the index to `files` (CanAdvanceTo holds);
  // the changes to the objects' lists wait for Prepare and Publish. Bytes
  // below the old size of a file still in the same buffer are the same
  // bytes (day_file_bytes.h): only a file in another buffer is compared,
  // inside the ranges `changes` names. Run without the readers' lock.
  void Advance(const DayFilesSnapshot& files, std::span<const JournalIndex::Change> changes,
               Room* room) {
    for (DayFileKind kind : kKinds) {
      const size_t k = static_cast<size_t>(kind);
      // Keeps the old buffer, which `before` reads, until the update is done.
      DayFileBytes& old = room->released[k];
      old = files_.files[k];
      const DayFileBytes& next = FileOf(files, kind);
      if (next.buffer() == old.buffer() && next.size() == old.size()) continue;
      Range hint{0, old.size()};
      if (!changes.empty() && !HintFor(kind, changes, old.size(), &hint)) {
        // Not named: the same bytes, unless its size changed all the same.
        hint = next.size() == old.size() ? Range{0, 0} : Range{0, old.size()};
      }
      files_.files[k] = next;
      if (kind == DayFileKind::kFm8) continue;  // names are read at query time only
      const Range changed = next.buffer() == old.buffer()
                                ? Range{0, 0}
                                : Difference(old, next, hint.begin, hint.end);
      if (changed.begin == changed.end && next.size() == old.size()) continue;
      switch (kind) {
        case DayFileKind::kFm8: break;
        case DayFileKind::kFp8: DataChanged(old, changed); break;
        case DayFileKind::kFz8: IndexChanged(old, changed); break;
      }
    }
  }

  // The new list of an object Advance changed, built beside the published
  // one, and where the published one stands (null for an object the index
  // had no list for). The map's values stay where they are when it grows.
  struct PreparedList {
    int32_t object;
    ObjectList* published;
    ObjectList list;
  };

  // Builds the new lists of the objects Advance changed. Run without the
  // readers' lock.
  void Prepare(std::vector<PreparedList>* lists) {
    lists->reserve(pending_.size());
    for (auto& [object, changes] : pending_) {
      auto it = by_object_.find(object);
      ObjectList* published = it == by_object_.end() ? nullptr : &it->second;
      const ObjectList none;
      lists->push_back({object, published, Apply(published ? *published : none, &changes,
                                                  &scratch_)});
    }
    pending_.clear();
    std::vector<ObjectEntry>().swap(scratch_);
  }

  // Swaps in the lists Prepare built and the files Advance reached: the only
  // part of an update done under the readers' lock, a swap per object
  // changed. The lists and files readers may still hold are left in `lists`
  // and `room`, to be let go of after the lock. An object whose list became
  // empty keeps its empty list.
  void Publish(std::vector<PreparedList>* lists, std::shared_ptr<const DayFilesSnapshot> files,
               Room* room) {
    for (PreparedList& p : *lists) {
      if (p.published != nullptr) {
        std::swap(*p.published, p.list);
      } else if (p.list.size != 0) {
        by_object_.emplace(p.object, std::move(p.list));
      }
    }
    room->replaced_files = std::exchange(published_files_, std::move(files));
    published_entry_count_ = entry_count_;
  }

  // What a query of `object` reads, copied out under the readers' lock.
  struct ReaderView {
    std::shared_ptr<const DayFilesSnapshot> files;
    ObjectList list;
    bool oversized = false;
  };
  ReaderView ForReader(int32_t object) const {
    ReaderView v;
    v.files = published_files_;
    v.oversized = oversized_;
    if (auto it = by_object_.find(object); it != by_object_.end()) v.list = it->second;
    return v;
  }

  // The query, on what ForReader copied out; no lock held.
  static void Select(const ReaderView& view, const JournalQuery& query,
                     JournalDuplicateRing* ring, std::vector<JournalEvent>* out) {
    const JournalFiles files = JournalFilesOf(*view.files);
    if (view.oversized) {
      SelectJournalEvents(files, query, ring, out);
      return;
    }
    if (query.object > kLargestObject) return;  // the walk drops every such record
    // Entries of the minutes not later than the asked time are passed over
    // unread; those of the asked minute are settled by their time.
    const int after = query.after_seconds;
    auto passed_over = [after](const ObjectEntry& e) { return e.NotAfter(after); };
    const ObjectEntry* const entries = view.list.begin();
    const size_t n = view.list.size;
    out->reserve(out->size() + std::min<size_t>(n, 1024));
    JournalEvent event;
    JournalEntry entry;
    for (size_t i = 0; i < n; ++i) {
      // The entries of one object lie far apart in both files: asking for
      // the index bytes, then the record, of entries a little ahead
      // overlaps their fetch with the decoding of this one.
      if (i + kIndexAhead < n) {
        __builtin_prefetch(files.index.data() + entries[i + kIndexAhead].position());
      }
      if (i + kDataAhead < n && !passed_over(entries[i + kDataAhead])) {
        int32_t ahead;
        std::memcpy(&ahead, files.index.data() + entries[i + kDataAhead].position() + 3,
                    sizeof ahead);
        __builtin_prefetch(files.data.data() + static_cast<uint32_t>(ahead));
      }
      const ObjectEntry& e = entries[i];
      if (passed_over(e)) continue;
      int32_t offset;
      const bool taken =
          JournalEntryAt(files.index, files.data.size(), e.position(), &entry.code, &offset);
      assert(taken);
      if (!taken) continue;
      entry.position = e.position();
      entry.record = static_cast<size_t>(offset) + kJournalTimeSize;
      if (!ReadJournalTime(files.data, static_cast<size_t>(offset), &entry.time)) continue;
      if (TakeJournalEntry(files, entry, query, ring, &event)) out->push_back(std::move(event));
    }
  }

  std::shared_ptr<const DayFilesSnapshot> published_files() const { return published_files_; }

  size_t entry_count() const { return published_entry_count_; }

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
      for (const auto& [object, positions] : map) n += positions.size != 0;
      return n;
    };
    if (non_empty(by_object_) != non_empty(other.by_object_)) return false;
    for (const auto& [object, positions] : by_object_) {
      if (positions.size == 0) continue;
      auto it = other.by_object_.find(object);
      if (it == other.by_object_.end() || !SameEntries(it->second, positions)) return false;
    }
    return entry_count_ == other.entry_count_ && pending_.empty() && other.pending_.empty();
  }

 private:
  ByteSpan Data() const { return files_.data(); }
  ByteSpan Index() const { return files_.index(); }

  Views Current() const { return {Index(), Data()}; }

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
    const ByteSpan index = Index();
    oversized_ = index.size() > kLargestIndexedFile;
    if (oversized_) return;
    taken_.assign(index.size() / 64 + 1, 0);
    const Views now = Current();
    // Every marker whose data has not arrived, taken by the walk or not: a
    // change elsewhere may bring the walk onto it.
    for (size_t p = kJournalFirstEntry; p < index.size(); ++p) {
      const void* at = std::memchr(index.data() + p, kJournalEntryMarker, index.size() - p);
      if (at == nullptr) break;
      p = static_cast<size_t>(static_cast<const uint8_t*>(at) - index.data());
      QueueIfWaiting(now, p);
    }
    // The walk marks the taken positions and counts each object's entries;
    // the entries are then filed into arrays of the right size.
    std::unordered_map<int32_t, uint32_t> counts;
    size_t p = kJournalFirstEntry;
    while (p + kJournalEntrySize <= index.size()) {
      if (Takes(now, p)) {
        taken_[p / 64] |= uint64_t{1} << (p % 64);
        ++entry_count_;
        int32_t object;
        if (ObjectOf(now, p, &object)) {
          ++counts[object];
        } else {
          size_t start, end;
          ObjectField(now, p, &start, &end);
          waiting_objects_.push(QueueItem(end, p));
        }
        p += kJournalEntrySize;
      } else {
        ++p;
      }
    }
    struct Filling {
      std::shared_ptr<ObjectEntry[]> entries;
      uint32_t size = 0;
    };
    std::unordered_map<int32_t, Filling> filling;
    filling.reserve(counts.size());
    for (const auto& [object, count] : counts) filling[object].entries = NewEntries(count);
    ForEachTaken(0, index.size(), [&](size_t q) {
      int32_t object;
      if (!ObjectOf(now, q, &object)) return;
      Filling& f = filling[object];
      f.entries[f.size++] = ObjectEntryOf(now, static_cast<uint32_t>(q));
    });
    by_object_.reserve(filling.size());
    for (auto& [object, f] : filling) {
      assert(f.size == counts[object]);
      by_object_.emplace(object, ObjectList{std::move(f.entries), f.size, f.size});
    }
  }

  // A whole entry at p whose data has not arrived is queued by its offset.
  void QueueIfWaiting(const Views& v, size_t p) {
    if (p < kJournalFirstEntry || p + kJournalEntrySize > v.index.size()) return;
    const uint8_t* e = v.index.data() + p;
    int32_t offset;
    std::memcpy(&offset, e + 3, sizeof offset);
    if (e[0] != kJournalEntryMarker || offset < 0 ||
        static_cast<int64_t>(offset) < static_cast<int64_t>(v.data.size()) - 1) {
      return;
    }
    waiting_entries_.push(QueueItem(static_cast<uint32_t>(offset), p));
  }

  bool IsTaken(size_t p) const { return (taken_[p / 64] >> (p % 64)) & 1; }

  // Files the taken entry at p, as it reads in `v`, under `object`; an entry
  // already there is brought up to date.
  void Insert(const Views& view, int32_t object, uint32_t p) {
    pending_[object].push_back({p, false, ObjectEntryOf(view, p)});
  }

  void Erase(int32_t object, uint32_t p) {
    pending_[object].push_back({p, true, ObjectEntry()});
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
    const size_t size = now.index.size();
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
  void IndexChanged(ByteSpan before_index, Range changed) {
    const size_t old_size = before_index.size();
    const ByteSpan index = Index();
    const size_t new_size = index.size();
    const Views before{before_index, Data()};
    const Views now = Current();
    std::vector<Range> dirty;
    if (changed.begin < changed.end) {
      dirty.push_back({changed.begin >= 6 ? changed.begin - 6 : 0, changed.end});
    }
    if (new_size > old_size) dirty.push_back({old_size >= 6 ? old_size - 6 : 0, new_size});
    taken_.resize(new_size / 64 + 1, 0);
    for (const Range& r : dirty) {
      for (size_t p = std::max(r.begin, kJournalFirstEntry); p < r.end; ++p) {
        if (index[p] == kJournalEntryMarker) QueueIfWaiting(now, p);
      }
    }
    Rewalk(std::move(dirty), before, now);
  }

  // The data copy now holds a write; see IndexChanged.
  void DataChanged(ByteSpan before_data, Range changed) {
    const size_t old_size = before_data.size();
    const size_t new_size = Data().size();
    const ByteSpan index = Index();
    const Views before{index, before_data};
    const Views now = Current();

    // Object numbers and times rewritten under entries already taken.
    if (changed.begin < changed.end) {
      ForEachTaken(0, index.size(), [&](size_t p) {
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
      if (p < index.size() && IsTaken(p) && ObjectOf(now, p, &object)) Insert(now, object, p);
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
      if (p + kJournalEntrySize > index.size() || index[p] != kJournalEntryMarker) continue;
      std::memcpy(&offset, index.data() + p + 3, sizeof offset);
      if (static_cast<uint64_t>(offset) != QueueKey(item)) continue;  // rewritten since
      dirty.push_back({p, p + 1});
    }
    Rewalk(std::move(dirty), now, now);
  }

  // The writer's.
  DayFilesSnapshot files_;
  bool oversized_ = false;  // set at construction only
  std::vector<uint64_t> taken_;  // a bit per index byte
  size_t entry_count_ = 0;
  std::unordered_map<int32_t, std::vector<PendingChange>> pending_;
  std::vector<ObjectEntry> scratch_;
  // Shared with readers; changed only by Publish (and the constructor).
  std::shared_ptr<const DayFilesSnapshot> published_files_;
  size_t published_entry_count_ = 0;
  std::unordered_map<int32_t, ObjectList> by_object_;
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

JournalIndex::State& JournalIndex::StateForWriter() { return *state_; }

void JournalIndex::Update(const DayFilesSnapshot& files, std::span<const Change> changes) {
  MutexLock writer(&writer_mu_);
  // Declared before the readers' lock: what it ends up holding is freed
  // after that lock is released.
  Room room;
  State& current = StateForWriter();
  if (current.CanAdvanceTo(files)) {
    // Everything but the swap of the changed objects' lists is done here,
    // while readers go on reading the published ones.
    current.Advance(files, changes, &room);
    std::vector<State::PreparedList> lists;
    current.Prepare(&lists);
    auto published = std::make_shared<const DayFilesSnapshot>(files);
    MutexLock lock(&mu_);
    HoldTimer timer(&longest_writer_hold_ns_, &longest_writer_hold_cpu_ns_);
    state_->Publish(&lists, std::move(published), &room);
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
  State::ReaderView view;
  {
    MutexLock lock(&mu_);
    view = state_->ForReader(query.object);
  }
  State::Select(view, query, ring, out);
}

std::shared_ptr<const DayFilesSnapshot> JournalIndex::SelectForTest(
    const JournalQuery& query, JournalDuplicateRing* ring, std::vector<JournalEvent>* out) const {
  State::ReaderView view;
  {
    MutexLock lock(&mu_);
    view = state_->ForReader(query.object);
  }
  State::Select(view, query, ring, out);
  return view.files;
}

std::shared_ptr<const DayFilesSnapshot> JournalIndex::CopyForTest() const {
  MutexLock lock(&mu_);
  return state_->published_files();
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
  MutexLock writer(&writer_mu_);
  MutexLock lock(&mu_);
  const State fresh(*state_->published_files());
  return state_->SameAs(fresh);
}

}  // namespace gate
