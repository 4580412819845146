#pragma once

// The technician program's settings: "setup.ini" in the current working
// directory at start-up, section "ServerHost", keys "Address" (default
// "127.0.0.1"), "Port" (default "12001", kept as text) and "User" (default
// empty). The password is kept in a PasswordStore under the user name, not
// in the file; a "Password" key that an older version wrote is read once,
// moved to the store and removed from the file. When the store cannot keep
// it, the key stays in the file (removing it would lose the password) and
// the password is held for as long as the program runs.
// Plain functions; the window's thread calls them.

#include <string>

#include "techpad/client/password_store.h"

namespace gate {

inline constexpr char kSettingsFileName[] = "setup.ini";
inline constexpr char kSettingsSection[] = "ServerHost";

struct NetSettings {
  std::string address = "127.0.0.1";
  std::string port = "12001";
  std::string user;
  std::string password;
};

// `directory` joined with "setup.ini" (a "/" added unless it ends in one).
std::string SettingsPath(const std::string& directory);

// How the password was found.
enum class PasswordSource {
  kNone,        // neither the store nor the file holds one
  kStore,       // from the secret store
  kMigrated,    // from the file's old "Password" key, now in the store only
  kFileOnly,    // from the file's old key; the store could not take it
};

struct LoadedSettings {
  NetSettings settings;
  PasswordSource password_source = PasswordSource::kNone;
};

// Reads the file (defaults for a missing file or key) and the password;
// moves an old "Password" key into the store. `store` may be null (no store:
// an old key is read and left in place).
LoadedSettings LoadSettings(const std::string& path, PasswordStore* store);

// Writes "Address", "Port" and "User" to the file (keeping its other lines,
// dropping an old "Password" key) and the password to the store. `password_kept` tells whether the store took
// the password; when it did not, the program holds it only while it runs.
// False when the file cannot be written.
bool SaveSettings(const std::string& path, const NetSettings& settings, PasswordStore* store,
                  bool* password_kept);

}  // namespace gate
