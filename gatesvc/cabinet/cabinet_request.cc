/*
 * Reads cabinet requests with JsonValue. An HTTP text is checked for the LK_GetObjects marker and
 * its Phone value, and a command-server text for the udu marker and its login fields.
 */
#include "gatesvc/cabinet/cabinet_request.h"

#include "common/flatjson.h"
#include "platform/int_text.h"

namespace gate {

namespace {

constexpr std::string_view kGetObjects = "LK_GetObjects";

}  // namespace

int64_t PhoneNumberOf(std::string_view value) {
  // The system's integer texts also take hexadecimal ("$1F", "0x1F"); a
  // telephone number is decimal only.
  size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
  // A value with no digits is refused: empty, all spaces, or a lone sign such as "+".
  if (i == value.size()) return -1;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return -1;
  }
  int64_t phone = -1;
  // Only digits remain after the sign, so ParseInt64Text never sees a hexadecimal form; anything
  // it refuses also gives -1.
  return ParseInt64Text(value, &phone) ? phone : -1;
}

CabinetHttpRequest ParseCabinetRequest(std::string_view text) {
  CabinetHttpRequest r;
  r.get_objects = text.find(kGetObjects) != std::string_view::npos;
  if (r.get_objects) r.phone = PhoneNumberOf(JsonValue(text, "Phone"));
  return r;
}

UduRequest ParseUduRequest(std::string_view text) {
  UduRequest r;
  r.udu = JsonValue(text, "$c$") == "udu";
  // Texts of another kind leave user, password and command empty.
  if (!r.udu) return r;
  r.user = JsonValue(text, "user");
  r.password = JsonValue(text, "pass");
  r.command = JsonValue(text, "command");
  return r;
}

}  // namespace gate
