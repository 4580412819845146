/*
 * Classifies and parses the technician endpoint's request texts. JSON is recognised by a substring
 * test alone. XML is parsed under size and depth limits into the root's name and four child
 * parameters, with the two numeric ones read through IntegerParameter.
 */
#include "gatesvc/technician/tech_request.h"

#include "platform/int_text.h"
#include "platform/xml_request.h"

namespace gate {

bool IsJsonRequest(std::string_view text) {
  // Any occurrence counts, even one inside an XML element's text, so such a text is taken as JSON.
  return text.find("\"command\"") != std::string_view::npos;
}

int32_t IntegerParameter(std::string_view text) { return Int32TextOr(text, 0); }

std::optional<XmlTechRequest> ParseXmlTechRequest(std::string_view text) {
  // The technician program's requests are a few hundred bytes.
  static const XmlLimits kLimits{.max_bytes = 64 * 1024, .max_depth = 16};
  XmlRequest xml;
  // Any status other than kOk, including a limit being exceeded, gives nullopt with no partial
  // request.
  if (ParseXmlRequest(text, kLimits, &xml) != XmlStatus::kOk) return std::nullopt;
  XmlTechRequest r;
  r.command = std::move(xml.root);
  r.user = xml.ChildText("User");
  r.password = xml.ChildText("Password");
  // A missing or non-integer child text gives 0, so the caller cannot tell "absent" from an
  // explicit 0.
  r.number_obj = IntegerParameter(xml.ChildText("NumberObj"));
  r.count = IntegerParameter(xml.ChildText("Count"));
  return r;
}

}  // namespace gate
