#include "techpad/client/settings.h"

#include "platform/ini_file.h"

namespace gate {
namespace {

constexpr char kPasswordKey[] = "Password";

}  // namespace

std::string SettingsPath(const std::string& directory) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  return path + kSettingsFileName;
}

LoadedSettings LoadSettings(const std::string& path, PasswordStore* store) {
  IniFile ini = IniFile::Load(path);
  LoadedSettings loaded;
  NetSettings& s = loaded.settings;
  s.address = ini.ReadString(kSettingsSection, "Address", "127.0.0.1");
  s.port = ini.ReadString(kSettingsSection, "Port", "12001");
  s.user = ini.ReadString(kSettingsSection, "User", "");

  if (ini.HasKey(kSettingsSection, kPasswordKey)) {
    s.password = ini.ReadString(kSettingsSection, kPasswordKey, "");
    loaded.password_source = PasswordSource::kFileOnly;
    if (store != nullptr && store->Write(s.user, s.password)) {
      ini.DeleteKey(kSettingsSection, kPasswordKey);
      // The stored copy is the password now; should the file stay as it
      // was, the key is moved again at the next start.
      ini.Save(path);
      loaded.password_source = PasswordSource::kMigrated;
    }
    return loaded;
  }
  if (store != nullptr && store->Read(s.user, &s.password)) loaded.password_source = PasswordSource::kStore;
  return loaded;
}

bool SaveSettings(const std::string& path, const NetSettings& settings, PasswordStore* store,
                  bool* password_kept) {
  IniFile ini = IniFile::Load(path);
  ini.WriteString(kSettingsSection, "Address", settings.address);
  ini.WriteString(kSettingsSection, "Port", settings.port);
  ini.WriteString(kSettingsSection, "User", settings.user);
  *password_kept = store != nullptr && store->Write(settings.user, settings.password);
  // An old key would hold a stale password from now on; without a store the
  // password typed here lives as long as the program (the page says so).
  ini.DeleteKey(kSettingsSection, kPasswordKey);
  return ini.Save(path);
}

}  // namespace gate
