/*
 * Sets an upload's old file aside, creates the new file, writes chunks at the positions given, and
 * then either keeps the file (Finish) or deletes it and renames the ".bak" back (Abandon). Create
 * must succeed before any Write, and the destructor abandons any upload that Finish did not
 * complete.
 */
#include "gatesvc/commands/upload_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace gate {
namespace {

namespace fs = std::filesystem;

// Appends to the whole name, so "log.txt" becomes "log.txt.bak".
fs::path BackupOf(const fs::path& path) {
  fs::path b = path;
  b += ".bak";
  return b;
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

std::unique_ptr<UploadFile> UploadFile::Create(const fs::path& path, bool backup,
                                               std::string* error) {
  std::error_code ec;
  bool backed_up = false;
  if (backup) {
    fs::remove(BackupOf(path), ec);
    // symlink_status also sees a dangling symlink, so one is moved aside too.
    if (fs::exists(fs::symlink_status(path, ec))) {
      fs::rename(path, BackupOf(path), ec);
      // Only a rename that succeeded is recorded, so Abandon never renames a ".bak" that belongs
      // to an earlier upload.
      backed_up = !ec;
    }
  } else {
    fs::remove(path, ec);  // failures show when the file is created
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    if (error) *error = "cannot create the file: " + Reason(e);
    // Creation failed, so the set-aside file is renamed back before returning null.
    if (backed_up) fs::rename(BackupOf(path), path, ec);
    return nullptr;
  }
  return std::unique_ptr<UploadFile>(new UploadFile(path, fd, backed_up));
}

UploadFile::UploadFile(fs::path path, int fd, bool backed_up)
    : path_(std::move(path)), fd_(fd), backed_up_(backed_up) {}

UploadFile::~UploadFile() {
  if (!done_) Abandon();
}

bool UploadFile::Write(int64_t position, ByteSpan data, std::string* error) {
  if (position < 0) {
    if (error) *error = "negative position " + std::to_string(position);
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(position + static_cast<int64_t>(done)));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that returns zero is reported as ENOSPC.
      const int e = n < 0 ? errno : ENOSPC;
      if (error) *error = "write at " + std::to_string(position) + " failed: " + Reason(e);
      return false;
    }
  }
  // For example, 1000 bytes written at position 4096 leave 5096 as the next position.
  position_ = position + static_cast<int64_t>(data.size());
  return true;
}

bool UploadFile::Finish(std::string* error) {
  if (done_) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) {
    const int e = errno;
    if (error) *error = "closing the file failed: " + Reason(e);
    // A failed close abandons the upload, so the partial file is not kept.
    Abandon();
    return false;
  }
  done_ = true;
  return true;
}

void UploadFile::Abandon() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  fs::remove(path_, ec);
  if (backed_up_) fs::rename(BackupOf(path_), path_, ec);
}

}  // namespace gate
