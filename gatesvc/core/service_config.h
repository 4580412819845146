#pragma once

// The service's configuration: "gatesvc.ini" in the working folder, sections
// `main` and `ServerHost`. A missing file, section or key gives the default;
// an integer key whose value is not an integer gives its default. Texts are
// Windows-1251 bytes. The service never writes the file.
// `PortDevice` and `PortCommand` are our own keys: the packet server and the
// JSON command server listen on fixed ports (12000, 8300) unless they are
// set, so that tests and several instances can run side by side. So are
// `FileFolder` and `FilePassword`, whose defaults (the working folder, no
// password) are what the command server always used.
// `StationLibraryPath` is our own too: the station's remote-access library,
// by name from the system's library search path unless a path is given.
// A plain value; read once at start, then read-only.

#include <filesystem>
#include <string>

#include "gatesvc/link/link_settings.h"

namespace gate {

class IniFile;

struct ServiceConfig {
  // [main]
  std::string factory;  // `Factory`, the operator company's name
  int port_teh = 12001;   // `PortTeh`, technician HTTP endpoint
  int port_j = 8202;      // `PortJ`, personal-cabinet HTTP endpoint
  std::string pud;      // `PUD`, the station's remote access password
  int port_device = 12000;  // `PortDevice`, binary packet server
  int port_command = 8300;  // `PortCommand`, JSON command server
  std::string station_library = "libmarvosdk.so";  // `StationLibraryPath`
  // `FileFolder`: where the JSON command server stores and serves files;
  // empty means the working folder, a relative path is taken under it.
  std::string file_folder;
  // `FilePassword`: the "pud" that file commands must carry (empty: they
  // must carry none or an empty one).
  std::string file_password;
  // `CabinetPeers`: the IPv4 addresses and CIDR ranges allowed to use the
  // personal-cabinet port, comma-separated; empty leaves it open to all.
  std::string cabinet_peers;
  // `PortMetrics`: the operators' port (metrics, /healthz, /readyz); 0 keeps
  // it closed. `MetricsAddress`: the address it listens on, the loopback
  // unless set.
  int port_metrics = 0;
  std::string metrics_address = "127.0.0.1";
  // [ServerHost], read by the link's own reader (the link reads it again
  // before every connection attempt).
  LinkSettings server_host;

  ServiceConfig();
};

inline constexpr char kServiceConfigFile[] = "gatesvc.ini";

ServiceConfig ReadServiceConfig(const IniFile& ini);
// `folder`/gatesvc.ini; defaults when it does not exist.
ServiceConfig LoadServiceConfig(const std::filesystem::path& folder);

// True when `port` is a TCP port number (0 asks the system for a free one).
inline bool IsPortNumber(int port) { return port >= 0 && port <= 65535; }

}  // namespace gate
