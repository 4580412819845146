#pragma once

// The MD5 digest (RFC 1321) of a byte string as 32 upper-case hexadecimal
// digits: the form in which the station's remote-access library takes the
// remote access password (`PUD`, digested over its Windows-1251 bytes).
// Through OpenSSL's EVP interface. Pure function; callable from any thread.

#include <string>
#include <string_view>

namespace gate {

std::string Md5UpperHex(std::string_view bytes);

}  // namespace gate
