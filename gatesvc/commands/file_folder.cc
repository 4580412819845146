/*
 * Maps client file names onto paths under the folder and reads files with POSIX calls. Resolve
 * screens the name, canonicalises the folder and the joined path, and accepts the name only when
 * the second lies strictly inside the first.
 */
#include "gatesvc/commands/file_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/dated_path.h"

namespace gate {
namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when `inner` (canonical) lies inside `outer` (canonical).
bool Inside(const fs::path& outer, const fs::path& inner) {
  const fs::path rel = inner.lexically_relative(outer);
  // lexically_relative gives an empty path when no relative path exists, as for paths on different
  // roots.
  if (rel.empty()) return false;
  const std::string first = rel.begin()->string();
  // A first part of "." means the folder itself and ".." a path above it; both are refused.
  return first != ".." && first != ".";
}

}  // namespace

std::optional<fs::path> FileFolder::Resolve(std::string_view name) const {
  if (name.empty() || IsSeparator(name.back()) || !IsSafeRelativePath(name)) return std::nullopt;
  std::error_code ec;
  const fs::path base = folder_.empty() ? fs::current_path(ec) : folder_;
  if (ec) return std::nullopt;
  const fs::path outer = fs::weakly_canonical(base, ec);
  if (ec) return std::nullopt;
  const fs::path host(HostPath(outer.string(), name));
  const fs::path inner = fs::weakly_canonical(host, ec);
  if (ec || !Inside(outer, inner)) return std::nullopt;
  // The joined path is returned, not its canonical form.
  return host;
}

std::optional<uint64_t> RegularFileSize(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

void ReadFileChunk(const fs::path& path, int64_t position, size_t length, uint8_t* out) {
  if (position < 0 || length == 0) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < length) {
    // The offset advances with each partial read, so a short read carries on where it stopped.
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(position + done));
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of file or a read error: the rest stays as it is
    }
  }
  ::close(fd);
}

}  // namespace gate
