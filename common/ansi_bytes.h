#pragma once

// Replies built as wide (UTF-16) texts leave as bytes of the system's ANSI
// code page, Windows-1251, without a terminator. A character the code page
// lacks becomes '?'. Callable from any thread.

#include <string_view>

#include "common/bytes.h"

namespace gate {

Bytes WideToAnsiBytes(std::u16string_view text);

}  // namespace gate
