/*
 * Drops the braces of the 38-character form; any other length gives an empty string.
 */
#include "gatesvc/commands/guid_text.h"

#include "platform/guid.h"

namespace gate {

std::string GuidText() {
  const std::string braced = GuidToString(NewGuid());  // "{...}"
  if (braced.size() != 38) return std::string();
  return braced.substr(1, 36);
}

}  // namespace gate
