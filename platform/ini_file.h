#pragma once

// Profile (INI) files with the rules of Windows profile functions: section
// and key names compare case-insensitively, the first of duplicate sections
// or keys wins, a missing file, section or key gives the default, and an
// integer key whose value is not an integer gives the default. Values are
// Windows-1251 bytes, passed through unchanged.
// The writer keeps every line it does not change (comments, unknown keys),
// so a program can update its own keys in a file a person also edits.
// Not thread-safe; a program reads its file once at start.

#include <string>
#include <string_view>
#include <vector>

namespace gate {

class IniFile {
 public:
  IniFile() = default;

  // A file that does not exist or cannot be read gives an empty profile.
  static IniFile Load(const std::string& path);
  static IniFile Parse(std::string_view text);

  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  int ReadInteger(std::string_view section, std::string_view key, int default_value) const;
  // Stored as an integer: 0 is false, any other integer true.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Removes the key's line (the first of duplicates); false when there is
  // none.
  bool DeleteKey(std::string_view section, std::string_view key);

  // The profile as text (CR LF line ends), and written to a file; Save
  // answers false when the file cannot be written.
  std::string ToText() const;
  bool Save(const std::string& path) const;

 private:
  // The file as lines, so that writing keeps what it does not touch.
  std::vector<std::string> lines_;
};

}  // namespace gate
