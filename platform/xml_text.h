#pragma once

// The text of an XML document from the network, made ready for the parser:
// Windows-1251 bytes unless the declaration names UTF-8 (a text without a
// declaration, or with a byte order mark, is UTF-8, as XML says). A
// Windows-1251 text is transcoded to UTF-8; the parser reads only UTF-8.
// Pure function; callable from any thread.

#include <string>
#include <string_view>

namespace gate {

// False when the declaration is broken or names another encoding.
bool XmlTextToUtf8(std::string_view text, std::string* utf8);

}  // namespace gate
