#pragma once

// What a message too large for the link's cap was, told from its first
// bytes only, so that the refusal can name the table whose image is too
// large: "FullTable "object"", or "batch reply with FullTable "object"
// first". Pure functions; any thread.

#include <cstddef>
#include <string>

#include "common/bytes.h"

namespace gate {

// Bytes of a message's start that `DescribeMessageStart` needs at most.
inline constexpr size_t kMessageStartBytes = 64;

// The kind of the message that starts with `head` (possibly cut anywhere)
// and, for a full table or a batch reply whose first item is one, the
// table's name. Names are Windows-1251 text as the station sent them.
std::string DescribeMessageStart(ByteSpan head);

// The first bytes (at most `want`) that the zlib stream starting with `in`
// inflates to; fewer when `in` holds fewer or is broken.
Bytes InflateStart(ByteSpan in, size_t want);

}  // namespace gate
