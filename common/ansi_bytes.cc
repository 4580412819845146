/*
 * Converts UTF-16 text to Windows-1251 with Utf16ToCp1251 and copies the result into Bytes.
 */
#include "common/ansi_bytes.h"

#include <string>

#include "platform/cp1251.h"

namespace gate {

Bytes WideToAnsiBytes(std::u16string_view text) {
  const std::string ansi = Utf16ToCp1251(text);
  return Bytes(ansi.begin(), ansi.end());
}

}  // namespace gate
