#pragma once

// An index of the day journal by object number, so that one object's events
// cost in proportion to that object's records instead of a walk of the whole
// day. Every technician polls every few seconds; the walk of a day of a
// million entries for each poll is what this saves.
//
// The index follows the day files as they change: `Rebuild` takes a reload
// (or a new day) whole; `Update` takes the day files after the link has
// written a chunk and works only on what the chunk changed. `Select` gives
// exactly the events `SelectJournalEvents` gives over the files the index was
// last brought to, in the same order and with the same effect on the caller's
// duplicate ring — whatever order and size the chunks come in, when a chunk
// rewrites bytes already indexed, and when an entry points at data that has
// not arrived yet (the walk passes over such an entry, and its bytes may hold
// other entries, until the data comes).
//
// The index keeps the snapshot of the day files it was last brought to, not
// a copy: the day is held once (day_file_bytes.h), and a chunk that extends a
// file leaves the bytes the index reads untouched. It keeps the set of
// positions the walk takes (a bit per index byte) and, for each object
// number, its entries in walk order packed in five bytes (position, and the
// minute of the day for a decoded code), read front to back; a query reads
// the code and data offset of the entries it keeps from the index file. A
// change of index bytes re-walks from just before the change until the walk
// falls back into step with the positions it took before; growth of the data
// file wakes the entries that pointed past its end (kept in a queue by
// offset) and fills in object numbers that lay past it. A data or index file
// that shrinks, or a new base name, rebuilds.
//
// Thread safety: all members may be called from any thread. Writers (Update,
// Rebuild) are serialised. Each object's list of entries is an array whose
// published entries never change once readers can see them: a writer works
// out a chunk and builds the new arrays of the objects it changed without
// the readers' lock (entries that only follow an object's last one go into
// its array's room, past every length published), then takes the lock only
// to swap the lists and the snapshot in (a rebuild is built whole before it
// is swapped in). Select holds the lock
// only to copy out its object's array and the snapshot, and queries them
// after letting go, so a query sees one update whole and a reader never
// waits for a chunk's work. Writers must hand over the day files in the order
// the service's copies took them: call Rebuild right after a reload and
// OnChunk right after each part of a chunk, on the thread that made the
// change, with a snapshot taken after it.
//
// Use: after `DayFiles::WriteAt(base, kind, offset, bytes)` succeeds,
// `OnChunk(*day_files.Snapshot(), kind, offset, bytes.size())`; after
// `DayFiles::Clear(base, kind)`, `OnChunk(..., kind, 0, 0)`; after
// `DayFiles::Reload`, `Rebuild(*day_files.Snapshot())`. A request then calls
// `Select` instead of `SelectJournalEvents`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/mutex.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/journal/journal_events.h"

namespace gate {

// The three files of a snapshot of the day files, as the walk reads them.
inline JournalFiles JournalFilesOf(const DayFilesSnapshot& s) {
  return {s.names(), s.data(), s.index()};
}

class JournalIndex {
 public:
  // Where a file of the day files may differ from the snapshot the index is on: inside
  // [offset, offset + length), and by growing.
  struct Change {
    DayFileKind kind;
    uint64_t offset;
    uint64_t length;
  };

  // Starts with three empty files and an empty base name.
  JournalIndex();
  ~JournalIndex();
  JournalIndex(const JournalIndex&) = delete;
  JournalIndex& operator=(const JournalIndex&) = delete;

  // Indexes `files` afresh (a reload, a new day).
  void Rebuild(const DayFilesSnapshot& files) EXCLUDES(writer_mu_, mu_);

  // Brings the index to `files`. With `changes` empty all three files are
  // compared whole; otherwise a file named there differs from the snapshot the
  // index is on only inside the named ranges and by growing, and the others are the same
  // (one whose size changed all the same is compared whole). A data or index
  // file shorter than the one the index is on, or another base name, rebuilds.
  void Update(const DayFilesSnapshot& files, std::span<const Change> changes = {})
      EXCLUDES(writer_mu_, mu_);

  // The link's form of Update, after the day files took one part of a
  // `DayFileChunk`: `length` bytes written at `offset` (length 0: the file was
  // emptied).
  void OnChunk(const DayFilesSnapshot& files, DayFileKind kind, uint64_t offset,
               uint64_t length) EXCLUDES(writer_mu_, mu_);

  // Appends the kept events of `query.object` to `out`, as SelectJournalEvents
  // over the snapshot the index is on would.
  void Select(const JournalQuery& query, JournalDuplicateRing* ring,
              std::vector<JournalEvent>* out) const EXCLUDES(mu_);

  // The longest a writer has held the readers' lock, in nanoseconds: the
  // longest any reader can have waited for a chunk or a rebuild. The wall
  // time, and the writer's processor time (on a busy machine the writer may
  // lose the processor while it holds the lock).
  uint64_t longest_writer_hold_ns() const {
    return longest_writer_hold_ns_.load(std::memory_order_relaxed);
  }
  uint64_t longest_writer_hold_cpu_ns() const {
    return longest_writer_hold_cpu_ns_.load(std::memory_order_relaxed);
  }

  // Entries the walk takes in the files the index was last brought to.
  size_t entry_count() const EXCLUDES(mu_);

  // Select, giving the snapshot of the day files the query read: a query
  // sees the objects' lists and the files of one update, whatever a writer
  // does meanwhile. For tests.
  std::shared_ptr<const DayFilesSnapshot> SelectForTest(const JournalQuery& query,
                                                        JournalDuplicateRing* ring,
                                                        std::vector<JournalEvent>* out) const
      EXCLUDES(mu_);

  // The snapshot the index is on, for tests.
  std::shared_ptr<const DayFilesSnapshot> CopyForTest() const EXCLUDES(mu_);
  // Entries the walk takes.
  size_t EntryCountForTest() const EXCLUDES(mu_);
  // True when the incrementally kept index equals one built afresh.
  bool MatchesRebuildForTest() const EXCLUDES(writer_mu_, mu_);

 private:
  class State;

  // The state for the writer, which holds writer_mu_: the pointer changes
  // only under both locks, and the writer may change the parts of the state
  // readers do not read without the readers' lock (State says which).
  State& StateForWriter() REQUIRES(writer_mu_) NO_THREAD_SAFETY_ANALYSIS;

  mutable Mutex writer_mu_;  // one Update or Rebuild at a time; taken before mu_
  mutable Mutex mu_;
  std::unique_ptr<State> state_ GUARDED_BY(mu_);
  std::atomic<uint64_t> longest_writer_hold_ns_{0};
  std::atomic<uint64_t> longest_writer_hold_cpu_ns_{0};
};

}  // namespace gate
