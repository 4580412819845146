#pragma once

// The program's version as the link reports it to the message server after
// every connection (`VersionReport`, four 16-bit numbers: major, minor,
// release, build).
//
// The version text is split at ".": the first three numbers are the texts
// before the first, second and third "."; the fourth is the rest. Each part
// is read as a decimal number, 0 when it is not one; a text without any "."
// gives four zeros, and a missing second or third "." an empty part
// ("1.2.7" gives 1, 2, 0, 7). Our version text is the one set in the top-level
// CMakeLists.txt (version.h).
// Pure functions; callable from any thread.

#include <string_view>

#include "gatesvc/link/message_bodies.h"

namespace gate {

VersionNumbers VersionFromText(std::string_view text);

// The version of this build, from its version text.
VersionNumbers ProgramVersion();

}  // namespace gate
