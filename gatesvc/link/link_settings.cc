/*
 * Reads the link's four ServerHost keys from an ini file, each key falling back to the
 * LinkSettings default when absent.
 */
#include "gatesvc/link/link_settings.h"

#include "platform/ini_file.h"

namespace gate {

LinkSettings ReadLinkSettings(const IniFile& ini) {
  // A default-built struct supplies every fallback, keeping the defaults in one place.
  const LinkSettings defaults;
  LinkSettings s;
  s.address = ini.ReadString("ServerHost", "Address", defaults.address);
  s.port = ini.ReadInteger("ServerHost", "Port", defaults.port);
  s.packet_size = ini.ReadInteger("ServerHost", "PacketSize", defaults.packet_size);
  s.compression = ini.ReadBool("ServerHost", "Compression", defaults.compression);
  return s;
}

LinkSettings ReadLinkSettingsFile(const std::string& path) {
  return ReadLinkSettings(IniFile::Load(path));
}

}  // namespace gate
