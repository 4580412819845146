/*
 * Turns the station's day-file chunks into changes of the in-memory copies and mirrors each part
 * to the file on disk. Chunks are decoded and checked first, then applied through
 * `DayFiles::WriteAt` or `Clear`. Only after the copy has changed is the part written to disk with
 * positional writes. A failed disk write marks that file dirty for `dirty_base_name_`, and later
 * chunks and reloads write the whole copy instead. `mu_` puts chunks and reloads in one order, and
 * the observer is called while it is held.
 */
#include "gatesvc/journal/day_files_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "gatesvc/link/day_file_chunk.h"

namespace gate {

namespace {

// Chunk parts arrive in this order, so index k of `chunk.parts` is the file of kind
// `kPartKinds[k]`.
constexpr DayFileKind kPartKinds[kDayFilePartCount] = {DayFileKind::kFm8, DayFileKind::kFp8,
                                                       DayFileKind::kFz8};

}  // namespace

DayFilesWriter::DayFilesWriter(DayFiles* day_files, Observer observer, LogFunction log,
                               size_t file_cap)
    : day_files_(day_files),
      observer_(std::move(observer)),
      log_(std::move(log)),
      file_cap_(std::min(file_cap, DayFiles::kMaxFileBytes)) {}

void DayFilesWriter::Log(std::string_view text) {
  if (log_) log_(text);
}

void DayFilesWriter::Reload(DateTime now) {
  MutexLock lock(&mu_);
  // A dirty file of the current day gets one more whole write here; if that fails it stays dirty
  // and its copy survives the reload below.
  for (DayFileKind kind : kPartKinds) RewriteDirty(kind);
  std::array<bool, 3> keep{};
  // Same day: the dirty copies are kept instead of the disk's. Another day: those copies would be
  // dropped by the reload, so they are logged as lost and unmarked.
  if (dirty_base_name_ == DayFiles::BaseNameFor(now)) {
    keep = dirty_;
  } else {
    for (DayFileKind kind : kPartKinds) {
      const size_t k = static_cast<size_t>(kind);
      if (!dirty_[k]) continue;
      Log("the day file " + day_files_->PathOf(dirty_base_name_, kind).string() +
          " could not be written; the events its copy held beyond the disk's are lost");
      dirty_[k] = false;
    }
  }
  day_files_->Reload(now, keep);
  // Still under `mu_`, so no chunk can slip in between the reload and its observer call.
  if (observer_.reloaded) observer_.reloaded(*day_files_->Snapshot());
}

bool DayFilesWriter::OnDayFileChunk(ByteSpan body) {
  DayFileChunkView chunk;
  const CodecStatus status = DecodeDayFileChunk(body, file_cap_, &chunk);
  if (!status.ok()) {
    chunks_refused_.fetch_add(1);
    Log("DayFileChunk refused: " + status.ToString());
    return false;
  }
  MutexLock lock(&mu_);
  // Before the first reload there is no current day: nothing matches it.
  const std::string current = day_files_->Snapshot()->base_name;
  // An empty current base name means no reload has run yet, and every chunk is skipped there.
  if (current.empty() || chunk.base_name != current) {
    chunks_skipped_.fetch_add(1);
    return true;
  }
  for (size_t k = 0; k < kDayFilePartCount; ++k) {
    const DayFilePart& part = chunk.parts[k];
    const DayFileKind kind = kPartKinds[k];
    // A negative length means this chunk carries nothing for that file.
    if (part.length < 0) continue;
    if (part.length == 0) {
      // False only when the base name no longer matches, and then the observer hears nothing.
      if (!day_files_->Clear(chunk.base_name, kind)) continue;
      if (observer_.changed) observer_.changed(*day_files_->Snapshot(), kind, 0, 0);
      continue;
    }
    // The reader has checked the offset and the end against the cap, and
    // the base name cannot change while we hold the writer's lock.
    const size_t offset = static_cast<size_t>(part.offset);
    if (!day_files_->WriteAt(chunk.base_name, kind, offset, part.bytes)) continue;
    if (observer_.changed) {
      observer_.changed(*day_files_->Snapshot(), kind, offset, part.bytes.size());
    }
    const size_t index = static_cast<size_t>(kind);
    // A dirty file of this day is written whole from the copy, which already holds this part.
    // Otherwise only the part is written, and a failure marks the file dirty for this day.
    if (dirty_[index] && dirty_base_name_ == chunk.base_name) {
      RewriteDirty(kind);
    } else if (!WriteFile(chunk.base_name, kind, offset, part.bytes)) {
      dirty_[index] = true;
      dirty_base_name_ = chunk.base_name;
    }
  }
  chunks_written_.fetch_add(1);
  return true;
}

bool DayFilesWriter::dirty(DayFileKind kind) const {
  MutexLock lock(&mu_);
  return dirty_[static_cast<size_t>(kind)];
}

void DayFilesWriter::RewriteDirty(DayFileKind kind) {
  const size_t k = static_cast<size_t>(kind);
  if (!dirty_[k]) return;
  const std::shared_ptr<const DayFilesSnapshot> files = day_files_->Snapshot();
  // The copy of another day cannot be written from here any more; Reload
  // decides about it.
  if (files->base_name != dirty_base_name_) return;
  const DayFileBytes& copy = files->file(kind);
  if (!WriteFile(dirty_base_name_, kind, 0, copy)) return;
  dirty_[k] = false;
  Log("the day file " + day_files_->PathOf(dirty_base_name_, kind).string() +
      " was written whole again from memory (" + std::to_string(copy.size()) + " bytes)");
}

bool DayFilesWriter::WriteFile(std::string_view base_name, DayFileKind kind, uint64_t offset,
                               ByteSpan bytes) {
  // Shared with the station's programs and our own reload: an ordinary
  // read-write open leaves the file to other readers and writers.
  const std::string path = day_files_->PathOf(base_name, kind).string();
  // No O_TRUNC: a write at an offset keeps the file's other bytes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    // A write cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, so the loop cannot spin without progress.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // errno is saved before `close`, which may overwrite it. When `open` failed, it holds that
  // failure's code.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    file_errors_.fetch_add(1);
    Log("cannot write the day file " + path + ": " + std::strerror(error));
  }
  return ok;
}

}  // namespace gate
