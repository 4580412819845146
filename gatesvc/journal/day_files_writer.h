#pragma once

// The one writer of the day files: the reload from disk (when the link has
// connected and at a change of date) and the station's `DayFileChunk`s.
//
// A chunk whose base name is not the current one (yesterday's, after the
// date changed) is skipped. Otherwise, for the .fm8, .fp8 and .fz8 parts in
// that order, with offset o and length n: n > 0 grows the in-memory copy to
// at least o + n bytes (it never shrinks here), copies the bytes to o, and
// writes them at o of the file "temp/<base name>.<ext>", which is created
// when missing; n = 0 empties the in-memory copy and leaves the file alone;
// n < 0 does nothing. A chunk the reader refuses (bytes the body does not
// hold, a negative offset, an end past the size cap of the copies) changes
// nothing at all and is logged.
//
// The in-memory copies are the authority. A file whose write failed (a full
// or failing disk, too many open files) is marked dirty: at the next chunk
// for it, and at the next reload, it is written whole from its copy instead
// of part by part, and only a whole write that succeeds clears the mark. A
// reload keeps the copy of a dirty file instead of reading the disk's, which
// lacks what could not be written; since the station resends only past the
// lengths the link reports, the disk's shorter or holed file would lose those
// events for the rest of the day. A dirty file of a day that has ended is
// tried once more at the reload of the new day, and logged as lost if that
// fails too.
//
// Readers are never disturbed: the day files swap in new contents under
// their own lock (day_files.h). The observer hears of every change, in the
// order the copies took them — a reload whole, a chunk part by part — with
// the day files as they stood right after it; it keeps something in step
// with the journal (the journal index).
//
// Threads: `Reload` and `OnDayFileChunk` may be called from any thread; they
// run one at a time, observer calls included. The day files and the observer
// outlive the writer.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/mutex.h"
#include "gatesvc/journal/day_files.h"
#include "platform/date_time.h"

namespace gate {

class DayFilesWriter {
 public:
  struct Observer {
    // The day files were reloaded whole.
    std::function<void(const DayFilesSnapshot& files)> reloaded;
    // One part of a chunk: `length` bytes written at `offset`, or, with
    // length 0, the copy emptied.
    std::function<void(const DayFilesSnapshot& files, DayFileKind kind, uint64_t offset,
                       uint64_t length)>
        changed;
  };
  // A line for the service's log (Windows-1251).
  using LogFunction = std::function<void(std::string_view text)>;

  // `file_cap` (at most the day files' own cap) bounds the end of any part:
  // the largest copy a chunk may make.
  explicit DayFilesWriter(DayFiles* day_files, Observer observer = {}, LogFunction log = {},
                          size_t file_cap = DayFiles::kMaxFileBytes);
  DayFilesWriter(const DayFilesWriter&) = delete;
  DayFilesWriter& operator=(const DayFilesWriter&) = delete;

  // `ReloadDayFiles`: the files of the date of `now`, whole from disk.
  void Reload(DateTime now) EXCLUDES(mu_);

  // The handler of `DayFileChunk`; false when the body is malformed (the
  // link then stops handling the rest of that reply).
  bool OnDayFileChunk(ByteSpan body) EXCLUDES(mu_);

  DayFiles& day_files() { return *day_files_; }

  // Chunks written, skipped as another day's, and refused as malformed;
  // file writes that failed (the in-memory copy has the bytes all the same).
  uint64_t chunks_written() const { return chunks_written_.load(); }
  uint64_t chunks_skipped() const { return chunks_skipped_.load(); }
  uint64_t chunks_refused() const { return chunks_refused_.load(); }
  uint64_t file_errors() const { return file_errors_.load(); }
  // Whether the file of that kind waits to be written whole from memory.
  bool dirty(DayFileKind kind) const EXCLUDES(mu_);

 private:
  bool WriteFile(std::string_view base_name, DayFileKind kind, uint64_t offset, ByteSpan bytes);
  // Writes the whole in-memory copy of a dirty file; clears the mark when
  // that worked.
  void RewriteDirty(DayFileKind kind) REQUIRES(mu_);
  void Log(std::string_view text);

  DayFiles* const day_files_;
  const Observer observer_;
  const LogFunction log_;
  const size_t file_cap_;
  // One change at a time, so the observer sees them in the copies' order.
  mutable Mutex mu_;
  // Files whose copies are newer than the disk's, and the day they are of.
  std::array<bool, 3> dirty_ GUARDED_BY(mu_){};
  std::string dirty_base_name_ GUARDED_BY(mu_);
  std::atomic<uint64_t> chunks_written_{0};
  std::atomic<uint64_t> chunks_skipped_{0};
  std::atomic<uint64_t> chunks_refused_{0};
  std::atomic<uint64_t> file_errors_{0};
};

}  // namespace gate
