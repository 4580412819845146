#pragma once

// How the technician endpoint reads a request text: a text holding the eight
// characters "command" (quotes included) anywhere is a flat JSON request whose
// key "command" names it; any other text is an XML document whose root element
// names it, with the parameters in the root's child elements `User`,
// `Password`, `NumberObj` and `Count` (the first of each name; a missing one is
// empty, or 0 for the numbers; a number that is not an integer is 0).
// Pure functions; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gate {

bool IsJsonRequest(std::string_view text);

struct XmlTechRequest {
  std::string command;  // the root element's name
  std::string user;
  std::string password;
  int32_t number_obj = 0;
  int32_t count = 0;
};

// nullopt when the text is not a well-formed XML document (including an empty
// text, a document that is too large or too deep, and an encoding other than
// Windows-1251 or UTF-8).
std::optional<XmlTechRequest> ParseXmlTechRequest(std::string_view text);

// A request parameter read as an integer; 0 when it is not one.
int32_t IntegerParameter(std::string_view text);

}  // namespace gate
