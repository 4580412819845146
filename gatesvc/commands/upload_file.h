#pragma once

// The file side of an upload (`ReceiveUpload`): the old file is set aside
// (renamed to name + ".bak", replacing an older ".bak", when a backup is
// asked for; deleted otherwise), a new file is created, and the chunks are
// written at the positions the client names.
//
// An upload that does not end normally (a failed write, a client that goes
// away, a server that stops) leaves nothing behind: the partial file is
// removed and the ".bak" made for it, if any, is renamed back. A truncated
// file is never left under the name the client asked for.
//
// One object per upload, used by one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/bytes.h"

namespace gate {

class UploadFile {
 public:
  // Sets the old file aside and creates the new one; null, with the reason
  // in `*error`, when the file cannot be created (the old file is then back
  // in place).
  static std::unique_ptr<UploadFile> Create(const std::filesystem::path& path, bool backup,
                                            std::string* error);
  ~UploadFile();  // Abandon() unless finished
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // Writes `data` at `position`; false, with the reason, when not all of it
  // could be written or the position is negative.
  bool Write(int64_t position, ByteSpan data, std::string* error);
  // Where the next chunk is asked from: the end of the last write (0 before
  // the first).
  int64_t position() const { return position_; }

  // The client has ended the upload: the file is closed and kept. False,
  // with the reason, when closing failed (the upload is then abandoned).
  bool Finish(std::string* error);
  // Removes the partial file and puts the backup back. Idempotent.
  void Abandon();

 private:
  UploadFile(std::filesystem::path path, int fd, bool backed_up);

  const std::filesystem::path path_;
  int fd_;
  const bool backed_up_;
  int64_t position_ = 0;
  bool done_ = false;
};

}  // namespace gate
