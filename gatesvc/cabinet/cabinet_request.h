#pragma once

// How the personal cabinet's two kinds of request are read.
//
// HTTP (`PortJ`): the request text is taken as on the technician port (the
// body, then "&" and the query when the request line has one). It asks for a
// customer's objects when it contains "LK_GetObjects" anywhere; the
// telephone number is the flat JSON value "Phone", quoted or bare, read as a
// 64-bit decimal integer (-1 when it is missing or not one).
//
// Command server ("udu"): a flat JSON text whose "$c$" is "udu", with the
// login in "user" and "pass" and the command in "command".
//
// Values are read with JsonValue and stay Windows-1251 bytes. Pure
// functions; callable from any thread; nothing is thrown for any input.

#include <cstdint>
#include <string>
#include <string_view>

namespace gate {

struct CabinetHttpRequest {
  bool get_objects = false;  // the text names LK_GetObjects
  int64_t phone = -1;
};

CabinetHttpRequest ParseCabinetRequest(std::string_view text);

struct UduRequest {
  bool udu = false;  // "$c$" is "udu"
  std::string user;
  std::string password;
  std::string command;
};

UduRequest ParseUduRequest(std::string_view text);

// Optional leading spaces and sign, then decimal digits, in the 64-bit
// range; -1 for anything else.
int64_t PhoneNumberOf(std::string_view value);

}  // namespace gate
