#pragma once

// `GuidText`: a new GUID in its registry text form without braces: 36
// upper-case characters such as "0F8FAD5B-D9CB-469F-A165-70867728950E".
// Used for registration identifiers and for "$GUID$" in stored file names.
// Callable from any thread.

#include <string>

namespace gate {

std::string GuidText();

}  // namespace gate
