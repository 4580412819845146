#include "gatesvc/journal/day_files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace gate {

namespace {

// Room a new buffer gets for the chunks still to come: as much again as the
// file holds, at least 1 MiB. Room not yet written costs no memory
// (day_file_bytes.h), and a file outgrowing its buffer is copied only a few
// times a day.
constexpr size_t kLeastCapacity = size_t{1} << 20;

size_t CapacityFor(size_t size, size_t least) {
  return std::min(std::max(size * 2, least), DayFiles::kMaxFileBytes);
}

struct LoadedFile {
  DayFileBytes bytes;
  std::shared_ptr<DayBuffer> buffer;  // null for an empty file
};

// The whole file, or an empty one when it does not exist, cannot be read
// or is larger than the cap. The station's own programs keep writing these
// files while we read them; a plain read-only open shares them on Linux.
LoadedFile ReadWholeFile(const std::filesystem::path& path, size_t least_capacity) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > DayFiles::kMaxFileBytes) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  auto buffer = std::make_shared<DayBuffer>(CapacityFor(static_cast<size_t>(size), least_capacity),
                                            static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(buffer->mutable_data()), static_cast<std::streamsize>(size));
  // A file that shrank meanwhile gives what could be read.
  const size_t got = static_cast<size_t>(in.gcount());
  if (got == 0) return {};
  return {DayFileBytes(buffer, got), buffer};
}

}  // namespace

DayFiles::DayFiles(std::filesystem::path folder)
    : folder_(std::move(folder)), least_capacity_(kLeastCapacity) {
  current_ = std::make_shared<DayFilesSnapshot>();
}

std::shared_ptr<const DayFilesSnapshot> DayFiles::Snapshot() const {
  snapshots_taken_.fetch_add(1, std::memory_order_relaxed);
  MutexLock lock(&mu_);
  return current_;
}

std::shared_ptr<const DayFilesSnapshot> DayFiles::Current() const {
  MutexLock lock(&mu_);
  return current_;
}

void DayFiles::Publish(std::shared_ptr<const DayFilesSnapshot> next) {
  // The old contents are released after the lock, by the caller's copy.
  MutexLock lock(&mu_);
  current_.swap(next);
}

std::string DayFiles::BaseNameFor(DateTime now) { return "dv8_" + FormatCompactDate(now); }

const char* DayFiles::ExtensionOf(DayFileKind kind) {
  switch (kind) {
    case DayFileKind::kFm8:
      return ".fm8";
    case DayFileKind::kFp8:
      return ".fp8";
    case DayFileKind::kFz8:
      return ".fz8";
  }
  return "";
}

std::filesystem::path DayFiles::PathOf(std::string_view base_name, DayFileKind kind) const {
  return folder_ / (std::string(base_name) + ExtensionOf(kind));
}

void DayFiles::Reload(DateTime now, std::array<bool, 3> keep) {
  MutexLock reload(&reload_mu_);
  set_ready(false);
  const std::string base_name = BaseNameFor(now);
  // Read outside the writer's lock: chunks go on meanwhile.
  std::array<LoadedFile, 3> loaded;
  const bool same_day_before = Current()->base_name == base_name;
  for (size_t k = 0; k < loaded.size(); ++k) {
    if (same_day_before && keep[k]) continue;
    loaded[k] = ReadWholeFile(PathOf(base_name, static_cast<DayFileKind>(k)), least_capacity_.load());
  }
  {
    MutexLock writer(&write_mu_);
    const std::shared_ptr<const DayFilesSnapshot> before = Current();
    auto next = std::make_shared<DayFilesSnapshot>();
    next->base_name = base_name;
    const bool same_day = before->base_name == base_name;
    for (size_t k = 0; k < loaded.size(); ++k) {
      // A kept copy is newer than the disk's; it may have grown since the
      // read began (the writer's chunks): the latest one is taken.
      if (same_day && keep[k]) {
        next->files[k] = before->files[k];
        continue;
      }
      if (same_day_before && keep[k]) {
        // The day changed while we read: the kept file was not read.
        loaded[k] = ReadWholeFile(PathOf(base_name, static_cast<DayFileKind>(k)), least_capacity_.load());
      }
      next->files[k] = loaded[k].bytes;
      appendable_[k] = loaded[k].buffer;
    }
    Publish(std::move(next));
  }
  set_ready(true);
}

void DayFiles::Replace(DayFileKind kind, DayFileBytes contents) {
  const size_t k = static_cast<size_t>(kind);
  MutexLock writer(&write_mu_);
  auto next = std::make_shared<DayFilesSnapshot>(*Current());
  next->files[k] = std::move(contents);
  appendable_[k].reset();
  Publish(std::move(next));
}

void DayFiles::SetBaseName(std::string base_name) {
  MutexLock writer(&write_mu_);
  auto next = std::make_shared<DayFilesSnapshot>(*Current());
  next->base_name = std::move(base_name);
  Publish(std::move(next));
}

bool DayFiles::WriteAt(std::string_view base_name, DayFileKind kind, size_t offset,
                       ByteSpan data) {
  if (offset > kMaxFileBytes || data.size() > kMaxFileBytes - offset) return false;
  const size_t end = offset + data.size();
  const size_t k = static_cast<size_t>(kind);
  MutexLock writer(&write_mu_);
  const std::shared_ptr<const DayFilesSnapshot> now = Current();
  if (now->base_name != base_name) return false;
  const DayFileBytes& file = now->files[k];
  const size_t size = file.size();
  // Bytes the copy already holds are left alone: the station resending a
  // part it sent before is no rewrite.
  if (offset < size) {
    const size_t same = std::min(size, end) - offset;
    if (std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(same),
                   file.begin() + offset)) {
      if (end <= size) return true;
      data = data.subspan(same);
      offset = size;
    }
  }
  const size_t next_size = std::max(size, end);
  std::shared_ptr<DayBuffer>& buffer = appendable_[k];
  const bool in_place = buffer != nullptr && file.buffer() == buffer.get() && offset >= size &&
                        end <= buffer->capacity();
  if (!in_place) {
    // Bytes at or past `size` of a buffer are nobody's yet; below it they
    // may be a reader's: a rewrite, or a file with no room left, moves to a
    // new buffer.
    auto fresh = std::make_shared<DayBuffer>(CapacityFor(next_size, least_capacity_.load()), next_size);
    std::memcpy(fresh->mutable_data(), file.data(), size);
    bytes_copied_.fetch_add(size, std::memory_order_relaxed);
    buffer = std::move(fresh);
  }
  uint8_t* bytes = buffer->mutable_data();
  if (offset > size) std::memset(bytes + size, 0, offset - size);
  if (!data.empty()) std::memcpy(bytes + offset, data.data(), data.size());
  auto next = std::make_shared<DayFilesSnapshot>(*now);
  next->files[k] = DayFileBytes(buffer, next_size);
  Publish(std::move(next));
  return true;
}

bool DayFiles::Clear(std::string_view base_name, DayFileKind kind) {
  const size_t k = static_cast<size_t>(kind);
  MutexLock writer(&write_mu_);
  const std::shared_ptr<const DayFilesSnapshot> now = Current();
  if (now->base_name != base_name) return false;
  auto next = std::make_shared<DayFilesSnapshot>(*now);
  next->files[k] = DayFileBytes();
  appendable_[k].reset();
  Publish(std::move(next));
  return true;
}

}  // namespace gate
