#pragma once

// The link's configuration, section "ServerHost" of "gatesvc.ini": the
// message server's IPv4 address and port, the initial receive chunk size
// and whether outgoing payloads are compressed.

#include <string>

namespace gate {

class IniFile;

struct LinkSettings {
  std::string address = "127.0.0.1";
  int port = 12543;
  int packet_size = 64000;
  bool compression = false;
};

// The four keys of section "ServerHost"; a missing key gives its default.
LinkSettings ReadLinkSettings(const IniFile& ini);
// The same from a file (a missing file gives every default).
LinkSettings ReadLinkSettingsFile(const std::string& path);

}  // namespace gate
