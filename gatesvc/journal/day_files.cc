#include "gatesvc/journal/day_files.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>
#include <utility>

namespace gate {

namespace {

std::shared_ptr<const Bytes> EmptyFile() {
  static const auto* const kEmpty = new std::shared_ptr<const Bytes>(std::make_shared<Bytes>());
  return *kEmpty;
}

// The whole file, or an empty array when it does not exist, cannot be read
// or is larger than the cap. The station's own programs keep writing these
// files while we read them; a plain read-only open shares them on Linux.
std::shared_ptr<const Bytes> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > DayFiles::kMaxFileBytes) return EmptyFile();
  std::ifstream in(path, std::ios::binary);
  if (!in) return EmptyFile();
  auto bytes = std::make_shared<Bytes>(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  // A file that shrank meanwhile gives what could be read.
  bytes->resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace

DayFiles::DayFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
  auto empty = std::make_shared<DayFilesSnapshot>();
  empty->files = {EmptyFile(), EmptyFile(), EmptyFile()};
  current_ = std::move(empty);
}

std::shared_ptr<const DayFilesSnapshot> DayFiles::Snapshot() const {
  snapshots_taken_.fetch_add(1, std::memory_order_relaxed);
  MutexLock lock(&mu_);
  return current_;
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
  const std::shared_ptr<const DayFilesSnapshot> before = Snapshot();
  auto next = std::make_shared<DayFilesSnapshot>();
  next->base_name = BaseNameFor(now);
  const bool same_day = before->base_name == next->base_name;
  for (DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
    const size_t k = static_cast<size_t>(kind);
    next->files[k] = same_day && keep[k] ? before->files[k] : ReadWholeFile(PathOf(next->base_name, kind));
  }
  {
    MutexLock lock(&mu_);
    // A kept copy may have grown since (the writer's chunks): take the
    // latest one.
    for (size_t k = 0; k < next->files.size(); ++k) {
      if (same_day && keep[k] && current_->base_name == next->base_name) next->files[k] = current_->files[k];
    }
    current_ = std::move(next);
  }
  set_ready(true);
}

void DayFiles::Replace(DayFileKind kind, std::shared_ptr<const Bytes> contents) {
  if (!contents) contents = EmptyFile();
  MutexLock lock(&mu_);
  auto next = std::make_shared<DayFilesSnapshot>(*current_);
  next->files[static_cast<size_t>(kind)] = std::move(contents);
  current_ = std::move(next);
}

void DayFiles::SetBaseName(std::string base_name) {
  MutexLock lock(&mu_);
  auto next = std::make_shared<DayFilesSnapshot>(*current_);
  next->base_name = std::move(base_name);
  current_ = std::move(next);
}

bool DayFiles::WriteAt(std::string_view base_name, DayFileKind kind, size_t offset,
                       ByteSpan data) {
  if (offset > kMaxFileBytes || data.size() > kMaxFileBytes - offset) return false;
  const size_t end = offset + data.size();
  const size_t index = static_cast<size_t>(kind);
  MutexLock lock(&mu_);
  if (current_->base_name != base_name) return false;
  const std::shared_ptr<const Bytes>& file = current_->files[index];
  // Nobody but us can reach the current contents when both counts are one:
  // new snapshots are handed out only under mu_, which we hold. The fence
  // pairs with the release of the last reader's reference, so its reads
  // happen before our writes.
  if (current_.use_count() == 1 && file.use_count() == 1 && file != EmptyFile()) {
    std::atomic_thread_fence(std::memory_order_acquire);
    Bytes& bytes = const_cast<Bytes&>(*file);
    if (bytes.size() < end) bytes.resize(end);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  auto grown = std::make_shared<Bytes>();
  grown->reserve(std::max(end, file->size()) + file->size() / 2);
  *grown = *file;
  bytes_copied_.fetch_add(file->size(), std::memory_order_relaxed);
  if (grown->size() < end) grown->resize(end);
  std::copy(data.begin(), data.end(), grown->begin() + static_cast<std::ptrdiff_t>(offset));
  auto next = std::make_shared<DayFilesSnapshot>(*current_);
  next->files[index] = std::move(grown);
  current_ = std::move(next);
  return true;
}

bool DayFiles::Clear(std::string_view base_name, DayFileKind kind) {
  MutexLock lock(&mu_);
  if (current_->base_name != base_name) return false;
  auto next = std::make_shared<DayFilesSnapshot>(*current_);
  next->files[static_cast<size_t>(kind)] = EmptyFile();
  current_ = std::move(next);
  return true;
}

}  // namespace gate
