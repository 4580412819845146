#pragma once

// A small XML reader for request texts that come from the network: the root
// element's name and the texts of the root's direct child elements, nothing
// more. The text is Windows-1251 bytes unless its declaration names UTF-8 (a
// text without a declaration is UTF-8, as XML says); Windows-1251 is
// transcoded to UTF-8 for the parser, and names and values come back as
// Windows-1251 bytes.
//
// No DTD or entity processing takes place (only the five predefined entities
// and character references are expanded). Documents above `max_bytes` or
// nested deeper than `max_depth` are refused.
// Pure function; callable from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gate {

struct XmlLimits {
  size_t max_bytes = 64 * 1024;
  int max_depth = 32;
};

struct XmlRequest {
  std::string root;  // name of the document element
  // (name, text) of each child element of the root, in document order. The
  // text of an element is its first run of character data.
  std::vector<std::pair<std::string, std::string>> children;

  // The text of the first child element named `name`; empty when there is
  // none.
  std::string_view ChildText(std::string_view name) const;
};

enum class XmlStatus {
  kOk,
  kTooLarge,
  kUnknownEncoding,
  kMalformed,
  kTooDeep,
};

XmlStatus ParseXmlRequest(std::string_view text, const XmlLimits& limits, XmlRequest* out);
const char* XmlStatusText(XmlStatus status);

}  // namespace gate
