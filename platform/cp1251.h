#pragma once

// Windows-1251, the station's code page. Station texts stay Windows-1251
// bytes inside both programs; these conversions run only at the edges that
// need another form (the windows, XML parsing, the cabinet's UTF-8 reply).
// Byte 0x98, undefined in the code page, maps to U+0098 as Windows does, so
// every byte string survives a round trip. A character the code page lacks
// becomes '?'. Invalid UTF-8 input bytes become '?' as well.
// Pure functions; callable from any thread.

#include <string>
#include <string_view>

namespace gate {

std::string Cp1251ToUtf8(std::string_view cp1251);
std::string Utf8ToCp1251(std::string_view utf8);
std::u16string Cp1251ToUtf16(std::string_view cp1251);
std::string Utf16ToCp1251(std::u16string_view utf16);

// One character each way; '?' (0x3F) when the code point has no byte.
char16_t Cp1251ByteToUnicode(unsigned char byte);
char UnicodeToCp1251Byte(char32_t code_point);

// Lower and upper case of Windows-1251 text, Latin and Cyrillic letters alike.
std::string Cp1251Lower(std::string_view cp1251);
std::string Cp1251Upper(std::string_view cp1251);
unsigned char Cp1251LowerByte(unsigned char byte);

// A system text written in UTF-8 in our sources, as Windows-1251 bytes.
// Shorthand for Utf8ToCp1251, meant for constants converted once:
//   static const std::string kNotFound = Ansi("Запись не найдена");
inline std::string Ansi(std::string_view utf8) { return Utf8ToCp1251(utf8); }

}  // namespace gate
