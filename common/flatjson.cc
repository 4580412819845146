/*
 * Finds values by a plain text search for the quoted key and cuts objects or pairs out of a string
 * by counting braces and quotes, with no parse tree. Small helpers build the quoted key and test
 * number characters.
 */
#include "common/flatjson.h"

namespace gate {
namespace {

std::string QuotedKey(std::string_view name) {
  std::string key;
  key.reserve(name.size() + 2);
  key += '"';
  key += name;
  key += '"';
  return key;
}

bool IsNumberChar(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// The inside of an object or array whose opening character starts `rest`;
// empty when the text ends before the counts of openings and closings meet.
std::string Enclosed(std::string_view rest, char open, char close) {
  // Counts openings and closings rather than depth: for "{x:[1],y:{}}z" the last brace balances
  // them and "x:[1],y:{}" is answered.
  int opened = 1;
  int closed = 0;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == open) ++opened;
    if (rest[i] == close) ++closed;
    if (opened == closed) return std::string(rest.substr(1, i - 1));
  }
  return {};
}

}  // namespace

std::string JsonValue(std::string_view text, std::string_view name) {
  const std::string key = QuotedKey(name);
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  // The key and the one character after it (the colon).
  const size_t start = at + key.size() + 1;
  if (start >= text.size()) return {};
  const std::string_view rest = text.substr(start);

  const char first = rest.front();
  // A string value ends at the next quote; nothing is treated as an escape.
  if (first == '"') {
    const size_t end = rest.find('"', 1);
    if (end == std::string_view::npos) return {};
    return std::string(rest.substr(1, end - 1));
  }
  if (first == '{') return Enclosed(rest, '{', '}');
  if (first == '[') return Enclosed(rest, '[', ']');
  if (IsNumberChar(first)) {
    size_t end = 0;
    while (end < rest.size() && IsNumberChar(rest[end])) ++end;
    return std::string(rest.substr(0, end));
  }
  return {};
}

std::string JsonCutPair(std::string* text, std::string_view name) {
  // Built once; every path through the function answers this same text.
  static const std::string kOk = "ok";
  const size_t at = text->find(QuotedKey(name));
  if (at == std::string::npos) return kOk;
  // Skips the key and its two quotes, so the first quote found after that point opens the value.
  const size_t from = at + name.size() + 2;
  const size_t first_quote = text->find('"', from);
  if (first_quote == std::string::npos) return kOk;
  const size_t second_quote = text->find('"', first_quote + 1);
  if (second_quote == std::string::npos) return kOk;
  // Erases from the key's opening quote through the value's closing quote.
  text->erase(at, second_quote - at + 1);
  return kOk;
}

std::string JsonNextObject(std::string* text) {
  const size_t open = text->find('{');
  if (open == std::string::npos || open + 1 >= text->size()) return {};
  int opened = 1;
  int closed = 0;
  for (size_t i = open + 1; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '{') ++opened;
    if (c == '}') ++closed;
    // Example: "a{b}{c}" answers "{b}" and leaves "{c}" for the next call.
    if (opened == closed) {
      std::string object = text->substr(open, i - open + 1);
      text->erase(0, i + 1);
      return object;
    }
  }
  // When the braces never balance, the text is kept whole, so the caller sees the same rest again.
  return text->substr(open);
}

}  // namespace gate
