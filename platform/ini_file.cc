/*
 * Keeps a profile as its raw lines and answers each read or write by scanning them anew:
 * FindSection finds the first header whose name matches, FindKey finds the first key line inside
 * that range, and ParseKeyLine splits that line again when its value is needed. A write replaces a
 * found key line in place, inserts a new line at the end of its section, or appends a new section.
 * Every other line (comments, blanks, unknown keys, later duplicates) reaches ToText and Save
 * unchanged. Names match byte by byte after Cp1251LowerByte; lines split on CR LF, a lone CR or a
 * lone LF, and are written back with CR LF.
 */
#include "platform/ini_file.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/cp1251.h"
#include "platform/int_text.h"

namespace gate {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Unequal lengths never match, so "Key" matches "KEY" but not "Key "; names parsed from the file
// are already trimmed.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Cp1251LowerByte(static_cast<unsigned char>(a[i])) !=
        Cp1251LowerByte(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "[name]" (spaces around and inside the brackets allowed, anything after
// the closing bracket ignored): the section's name.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Only the first "]" ends the name, so "[ a ]b]" names "a", and "[]" gives an empty name.
  return Trim(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// "key=value"; comment lines (";" first) and lines without "=" are not keys.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  // A line starting with "[" is never a key, even one like "[a=b" that SectionName rejects for
  // lacking "]".
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') {
    return std::nullopt;
  }
  const size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Only the first "=" splits, so "a = b=c" gives key "a" and value "b=c"; "=v" gives an empty
  // key.
  return KeyLine{Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

// Windows drops one pair of matching quotes around a value.
std::string_view Unquote(std::string_view value) {
  // Both ends must carry the same quote character: 'x' gives x, while a value opening with one
  // kind of quote and closing with the other, or a lone quote, stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Line indexes of the first section of that name: its header, and one past
// its last line (the next header or the end).
struct SectionRange {
  size_t header;
  size_t end;
};

std::optional<SectionRange> FindSection(const std::vector<std::string>& lines,
                                        std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i]);
    if (!name || !SameName(*name, section)) continue;
    // The range runs to the next line that parses as any header, so keys under a later section of
    // the same name are never seen.
    size_t end = i + 1;
    while (end < lines.size() && !SectionName(lines[end])) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<std::string>& lines, const SectionRange& range,
                              std::string_view key) {
  for (size_t i = range.header + 1; i < range.end; ++i) {
    const auto kv = ParseKeyLine(lines[i]);
    if (kv && SameName(kv->key, key)) return i;
  }
  return std::nullopt;
}

// A value may not break the file into lines.
std::string_view OneLine(std::string_view value) {
  // Everything from the first CR or LF on is dropped, so "a\r\nb" is written as "a".
  return value.substr(0, value.find_first_of("\r\n"));
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return IniFile();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(text);
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  size_t start = 0;
  // Example: "a\r\n\r\nb" gives the lines "a", "", "b"; a final line end adds no empty line, and
  // empty text gives no lines at all.
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    ini.lines_.emplace_back(text.substr(start, end - start));
    // A CR directly followed by LF is one line end; a lone CR or a lone LF each ends a line by
    // itself.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
  return ini;
}

bool IniFile::HasSection(std::string_view section) const {
  return FindSection(lines_, section).has_value();
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
  const auto range = FindSection(lines_, section);
  return range && FindKey(lines_, *range, key).has_value();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  const auto range = FindSection(lines_, section);
  if (!range) return std::string(default_value);
  const auto at = FindKey(lines_, *range, key);
  if (!at) return std::string(default_value);
  return std::string(Unquote(ParseKeyLine(lines_[*at])->value));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int default_value) const {
  const auto range = FindSection(lines_, section);
  if (!range) return default_value;
  const auto at = FindKey(lines_, *range, key);
  if (!at) return default_value;
  // A value such as "yes" or "12a" is not an integer and gives the default; "$10" gives 16.
  return Int32TextOr(Unquote(ParseKeyLine(lines_[*at])->value), default_value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  // The default becomes 1 or 0, so a missing or non-integer value gives it back unchanged.
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Line breaks are cut from the key and the value, so one write adds exactly one line.
  std::string line(OneLine(key));
  line += '=';
  line += OneLine(value);

  const auto range = FindSection(lines_, section);
  if (!range) {
    // A new section goes after a blank line unless the profile is empty or already ends in one.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(OneLine(section)) + "]");
    lines_.push_back(std::move(line));
    return;
  }
  if (const auto at = FindKey(lines_, *range, key)) {
    lines_[*at] = std::move(line);
    return;
  }
  // After the last line of the section that is not blank.
  size_t insert_at = range->end;
  while (insert_at > range->header + 1 && Trim(lines_[insert_at - 1]).empty()) --insert_at;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
  const auto range = FindSection(lines_, section);
  if (!range) return false;
  const auto at = FindKey(lines_, *range, key);
  if (!at) return false;
  // Only the first matching line goes; a duplicate key further down then becomes the one read.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
  return true;
}

std::string IniFile::ToText() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    // Every line, the last included, ends in CR LF, so a parsed text without a final line end
    // gains one.
    text += "\r\n";
  }
  return text;
}

bool IniFile::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const std::string text = ToText();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // The stream is tested after close, so a failed write and a failed flush on close both give
  // false.
  return static_cast<bool>(out);
}

}  // namespace gate
