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
  day_files_->Reload(now);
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
  if (current.empty() || chunk.base_name != current) {
    chunks_skipped_.fetch_add(1);
    return true;
  }
  for (size_t k = 0; k < kDayFilePartCount; ++k) {
    const DayFilePart& part = chunk.parts[k];
    const DayFileKind kind = kPartKinds[k];
    if (part.length < 0) continue;
    if (part.length == 0) {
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
    WriteFile(chunk.base_name, kind, offset, part.bytes);
  }
  chunks_written_.fetch_add(1);
  return true;
}

bool DayFilesWriter::WriteFile(std::string_view base_name, DayFileKind kind, uint64_t offset,
                               ByteSpan bytes) {
  // Shared with the station's programs and our own reload: an ordinary
  // read-write open leaves the file to other readers and writers.
  const std::string path = day_files_->PathOf(base_name, kind).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    file_errors_.fetch_add(1);
    Log("cannot write the day file " + path + ": " + std::strerror(error));
  }
  return ok;
}

}  // namespace gate
