#pragma once

// The station's journal of the current day: three files "dv8_yyyymmdd.fm8"
// (name pool), ".fp8" (data) and ".fz8" (index) in the folder "temp/" under
// the current directory, held in memory.
//
// The core reloads them whole from disk (`Reload`) when the link connects and
// at a change of date; the link extends them chunk by chunk as the station
// sends them. Readers (request handlers, the core thread, the journal index)
// take a `Snapshot`: a snapshot never changes. The day is held once: every
// snapshot shares the same append-only buffers (day_file_bytes.h), so a chunk
// that extends a file is written in place past what any reader can see, and
// only a chunk that rewrites bytes already there (or outgrows its buffer)
// copies the file. A reader may keep a snapshot as long as it likes without
// making chunks copy.
// All members are safe to call from any thread. Changes run one at a time,
// and the readers' lock is held only to swap a new snapshot in.

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/mutex.h"
#include "gatesvc/journal/day_file_bytes.h"
#include "platform/date_time.h"

namespace gate {

enum class DayFileKind { kFm8 = 0, kFp8 = 1, kFz8 = 2 };

// What a reader sees: the base name ("dv8_20080315") and the three files.
struct DayFilesSnapshot {
  std::string base_name;
  std::array<DayFileBytes, 3> files;

  const DayFileBytes& file(DayFileKind kind) const { return files[static_cast<size_t>(kind)]; }
  const DayFileBytes& names() const { return file(DayFileKind::kFm8); }
  const DayFileBytes& data() const { return file(DayFileKind::kFp8); }
  const DayFileBytes& index() const { return file(DayFileKind::kFz8); }
};

class DayFiles {
 public:
  // Largest in-memory copy a chunk may make (offsets and lengths arrive from
  // the network) and largest file a reload reads.
  static constexpr size_t kMaxFileBytes = size_t{1} << 30;

  // `folder` is where the files lie ("temp" under the current directory).
  explicit DayFiles(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // The current contents; never null, never changes after it is handed out.
  std::shared_ptr<const DayFilesSnapshot> Snapshot() const EXCLUDES(mu_);

  // The base name of the date of `now`: "dv8_" + "yyyymmdd".
  static std::string BaseNameFor(DateTime now);

  // Reloads the three files of the date of `now` whole from disk (a missing
  // file gives an empty array). Clears the ready flag while it works and sets
  // it afterwards. A file marked in `keep` keeps its in-memory copy when the
  // date is the current one: that copy is newer than the disk's.
  void Reload(DateTime now, std::array<bool, 3> keep = {}) EXCLUDES(reload_mu_, write_mu_, mu_);

  // Replaces the contents of one file's in-memory copy (and, for a new day,
  // the base name). The contents are shared, not copied; the next chunk for
  // that file copies them into a buffer of the day files' own.
  void Replace(DayFileKind kind, DayFileBytes contents) EXCLUDES(write_mu_, mu_);
  void SetBaseName(std::string base_name) EXCLUDES(write_mu_, mu_);

  // One part of a chunk the station sends: when `base_name` is the current
  // base name, writes `data` at `offset` of that file's copy, growing it to
  // at least offset + size (it never shrinks here). False, changing nothing,
  // when the base name differs or the copy would grow past kMaxFileBytes.
  // Readers holding a snapshot keep seeing the old contents. Bytes past the
  // end of the copy are appended in place when its buffer has room; a write
  // over bytes already there goes to a new buffer.
  bool WriteAt(std::string_view base_name, DayFileKind kind, size_t offset, ByteSpan data)
      EXCLUDES(write_mu_, mu_);
  // Empties one copy when `base_name` is the current base name.
  bool Clear(std::string_view base_name, DayFileKind kind) EXCLUDES(write_mu_, mu_);

  // The path of one file of the base name: folder / base name + extension.
  std::filesystem::path PathOf(std::string_view base_name, DayFileKind kind) const;
  static const char* ExtensionOf(DayFileKind kind);

  // The link sends no day-file lengths in its poll while this is false.
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Bytes of a file copied into a new buffer because a chunk rewrote bytes
  // already there or outgrew the buffer's room.
  uint64_t bytes_copied() const { return bytes_copied_.load(std::memory_order_relaxed); }
  // Snapshots handed out so far.
  uint64_t snapshots_taken() const { return snapshots_taken_.load(std::memory_order_relaxed); }
  void set_ready(bool ready) { ready_.store(ready, std::memory_order_release); }

  // The least room a new buffer gets (1 MiB): small in tests, so that chunks
  // cross from one buffer to the next often.
  void SetLeastCapacityForTest(size_t bytes) { least_capacity_.store(bytes); }

 private:
  const std::filesystem::path folder_;
  // Serialises whole reloads so that the ready flag is set only when the
  // last of two overlapping reloads has finished.
  Mutex reload_mu_;  // taken before write_mu_
  // One change at a time; taken before mu_. The heavy part of a change
  // (copying a file into a new buffer) runs under this lock alone.
  Mutex write_mu_;
  mutable Mutex mu_;
  std::shared_ptr<const DayFilesSnapshot> current_ GUARDED_BY(mu_);
  // Per file, the buffer the current copy lies in when the day files may
  // append to it in place: they filled it, and the current copy ends where
  // their writes ended. Null when the copy came from elsewhere (Replace).
  std::array<std::shared_ptr<DayBuffer>, 3> appendable_ GUARDED_BY(write_mu_);
  std::atomic<size_t> least_capacity_;

  // The current contents, for a change (the writer holds write_mu_).
  std::shared_ptr<const DayFilesSnapshot> Current() const EXCLUDES(mu_);
  // Swaps `next` in as the current contents.
  void Publish(std::shared_ptr<const DayFilesSnapshot> next) EXCLUDES(mu_);
  std::atomic<bool> ready_{false};
  std::atomic<uint64_t> bytes_copied_{0};
  mutable std::atomic<uint64_t> snapshots_taken_{0};
};

}  // namespace gate
