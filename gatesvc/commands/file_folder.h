#pragma once

// The JSON command server's file folder and the names clients give in it.
//
// Clients name files relative to the folder, with "\" (the station's
// programs) or "/" between folders. A name is refused when it is absolute,
// has a ".." part, holds a NUL byte, ends in a separator, or resolves
// outside the folder once the symbolic links that exist are followed; a name
// that stays inside resolves to a path of this machine.
//
// The file helpers below report failures through their results and never
// throw. Callable from any thread; the folder itself is not locked, so two
// uploads to one name at once race as on any file system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gate {

class FileFolder {
 public:
  // `folder` empty: the current directory at the time of each look-up.
  explicit FileFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& path() const { return folder_; }
  // The folder as the base text for DatedPath ("" for the current one).
  std::string base() const { return folder_.string(); }

  // The path of `name` in the folder, or nothing when the name is refused.
  std::optional<std::filesystem::path> Resolve(std::string_view name) const;

 private:
  std::filesystem::path folder_;
};

// The size of a regular file; nothing when there is none at `path`.
std::optional<uint64_t> RegularFileSize(const std::filesystem::path& path);

// Reads up to `length` bytes at `position` of the file into `out`; bytes the
// file does not have (past its end, a negative position, a file that cannot
// be opened or read) are left as they are. The file is opened for each call
// and shared with writers, as the station's programs expect.
void ReadFileChunk(const std::filesystem::path& path, int64_t position, size_t length,
                   uint8_t* out);

}  // namespace gate
