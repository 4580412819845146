#pragma once

// Files that the station's programs upload are filed in dated folders:
// "in\a.dat" received on 15 March 2008 is stored as "in\2008\03\15\a.dat",
// and the folders "in\", "in\2008\", "in\2008\03\" and "in\2008\03\15\" are
// created under the base folder (each one level, as needed; failures are
// ignored and the rewritten path is answered anyway).
//
// The peers are Windows programs: "\" separates folders in the paths they
// send, and "/" is accepted as well. The rewritten path keeps the separator
// the given path uses (its last one; "\" when it has none), because it goes
// back to the peer in replies. HostPath turns such a path into a path on this
// machine. A path that could leave the base folder (see IsSafeRelativePath)
// is still rewritten but gets no folders; callers check it before storing.
// Callable from any thread.

#include <string>
#include <string_view>

namespace gate {

// Rewrites `path` (relative to `base`) into today's dated folder (local date).
void DatedPath(std::string_view base, std::string* path);
// The same for a given date, so that tests need no clock.
void DatedPathOn(std::string_view base, std::string* path, int year, int month, int day);

// `relative` under `base` as a path of this machine: "\" becomes "/", and a
// "/" is put between the two when `base` does not end with one. An empty
// base leaves the path relative to the current directory.
std::string HostPath(std::string_view base, std::string_view relative);

// False for a path that is absolute ("/x", "\x", "C:x"), has a ".." part or
// holds a NUL byte: storing under it could write outside the base folder.
bool IsSafeRelativePath(std::string_view relative);

}  // namespace gate
