/*
 * Decides from the XML prologue whether a network text is Windows-1251 or UTF-8, and prepares
 * UTF-8 for the parser. DeclaredEncoding scans only the declaration, by hand and without a parser.
 * XmlTextToUtf8 then transcodes the text, copies it, or empties the output and reports failure.
 */
#include "platform/xml_text.h"

#include <algorithm>
#include <cctype>

#include "platform/cp1251.h"

namespace gate {
namespace {

enum class TextEncoding { kCp1251, kUtf8, kUnknown };

// Case folding is done by tolower on unsigned char, so encoding names compare regardless of letter
// case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The encoding that the declaration names; UTF-8 when there is no declaration
// or it names none.
TextEncoding DeclaredEncoding(std::string_view text) {
  // A UTF-8 byte order mark settles the encoding before any declaration is read.
  if (text.starts_with("\xEF\xBB\xBF")) return TextEncoding::kUtf8;
  if (!text.starts_with("<?xml")) return TextEncoding::kUtf8;
  const size_t end = text.find("?>");
  // An unterminated declaration gives kUnknown, so the caller rejects the text.
  if (end == std::string_view::npos) return TextEncoding::kUnknown;
  const std::string_view decl = text.substr(0, end);
  // The first occurrence of "encoding" in the declaration is taken. For example, encoding =
  // 'cp1251' yields cp1251 after skipping the whitespace, the equals sign and the quote.
  const size_t key = decl.find("encoding");
  if (key == std::string_view::npos) return TextEncoding::kUtf8;
  // 8 is the length of "encoding".
  size_t p = key + 8;
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
  if (p >= decl.size() || decl[p] != '=') return TextEncoding::kUnknown;
  ++p;
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return TextEncoding::kUnknown;
  const char quote = decl[p++];
  // The closing quote must match the opening one, either single or double.
  const size_t close = decl.find(quote, p);
  if (close == std::string_view::npos) return TextEncoding::kUnknown;
  const std::string_view name = decl.substr(p, close - p);
  if (EqualsIgnoreCase(name, "windows-1251") || EqualsIgnoreCase(name, "cp1251")) {
    return TextEncoding::kCp1251;
  }
  if (EqualsIgnoreCase(name, "utf-8")) return TextEncoding::kUtf8;
  return TextEncoding::kUnknown;
}

}  // namespace

bool XmlTextToUtf8(std::string_view text, std::string* utf8) {
  switch (DeclaredEncoding(text)) {
    // The whole text, declaration included, is transcoded.
    case TextEncoding::kCp1251: *utf8 = Cp1251ToUtf8(text); return true;
    case TextEncoding::kUtf8: utf8->assign(text); return true;
    case TextEncoding::kUnknown: break;
  }
  utf8->clear();
  return false;
}

}  // namespace gate
