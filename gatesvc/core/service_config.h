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
// The limits that guard the service against hostile peers (connection caps,
// the request head's deadline, the login throttle, the link's message cap)
// are our own keys of `main` too; their defaults suit the largest station we
// support and are what the service uses without them.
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
  // --- Limits against hostile peers (our own keys of [main]) ---
  // `MaxDeviceConnections`, `MaxDeviceConnectionsPerPeer`: the packet
  // server's caps, in all and per peer address.
  int max_device_connections = 20000;
  int max_device_connections_per_peer = 256;
  // `MaxHttpConnections`, `MaxHttpConnectionsPerPeer`: each HTTP port's caps.
  int max_http_connections = 4096;
  int max_http_connections_per_peer = 32;
  // `HttpHeadTimeoutMs`: from the first byte of a request to the end of its
  // head.
  int http_head_timeout_ms = 5000;
  // `DescriptorReserve`: descriptors kept free of every server's connections
  // for the day files, the log, the link and the command server's files.
  int descriptor_reserve = 1024;
  // `LoginFailuresPerUser`, `LoginFailuresPerPeer`, `LoginThrottleSeconds`:
  // failed logins (of one name from one peer; of any names from one peer)
  // within a minute that throttle logins, and the first throttle's length.
  int login_failures_per_user = 5;
  int login_failures_per_peer = 20;
  int login_throttle_seconds = 30;
  // `MaxMessageMB`: the largest message the link takes from the station, in
  // MiB. 768 holds the largest station we support, 148 500 objects (the most
  // whose object numbers stay below 1 000 000), whose "object" image
  // measured 602 MB.
  int max_message_mb = 768;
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
