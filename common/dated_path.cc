/*
 * Joins a peer's relative path onto a base folder as a path of this machine, rejects relative
 * paths that could reach outside the base, and rewrites a path into year, month and day folders.
 * While rewriting, it creates each folder level under the base, parent first, but only when the
 * path passes that check.
 */
#include "common/dated_path.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/date_time.h"

namespace gate {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// create_directory makes one level only, which is why DatedPathOn creates the folders parent
// first; any error is discarded.
void CreateFolder(std::string_view base, std::string_view relative) {
  const std::string host = HostPath(base, relative);
  if (host.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directory(host, ignored);
}

}  // namespace

std::string HostPath(std::string_view base, std::string_view relative) {
  std::string out(base);
  // Example: base "data" and "in\a.dat" give "data/in/a.dat".
  if (!out.empty() && !IsSeparator(out.back()) && !relative.empty()) out += '/';
  out += relative;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool IsSafeRelativePath(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  if (!relative.empty() && IsSeparator(relative.front())) return false;
  if (relative.size() >= 2 && relative[1] == ':') return false;  // a drive
  size_t start = 0;
  // The loop runs until start passes size, so the last part is checked as well; "in\..\x" fails on
  // its middle part.
  while (start <= relative.size()) {
    size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    if (relative.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void DatedPathOn(std::string_view base, std::string* path, int year, int month, int day) {
  const size_t last = path->find_last_of("\\/");
  const char separator = last == std::string::npos ? '\\' : (*path)[last];
  std::string dir = last == std::string::npos ? std::string() : path->substr(0, last + 1);
  const std::string name = last == std::string::npos ? *path : path->substr(last + 1);
  const bool create = IsSafeRelativePath(*path);

  if (create) CreateFolder(base, dir);
  char part[16];
  for (int i = 0; i < 3; ++i) {
    // The year is unpadded, while the month and day are padded to two digits (month 3 gives "03");
    // each is followed by the path's own separator.
    std::snprintf(part, sizeof part, i == 0 ? "%d" : "%02d", i == 0 ? year : i == 1 ? month : day);
    dir += part;
    dir += separator;
    if (create) CreateFolder(base, dir);
  }
  *path = dir + name;
}

void DatedPath(std::string_view base, std::string* path) {
  const DateTimeParts today = DecodeDateTime(NowLocal());
  DatedPathOn(base, path, today.year, today.month, today.day);
}

}  // namespace gate
