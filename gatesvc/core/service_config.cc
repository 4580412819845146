/*
 * Builds the ServiceConfig from the [main] keys of an INI file. Each key falls back to the value
 * in a default-constructed config, so a missing key keeps the header's default. The limit keys
 * also fall back when their value is not positive, and the message cap is bounded.
 * LoadServiceConfig reads gatesvc.ini from the given folder and hands it to ReadServiceConfig.
 */
#include "gatesvc/core/service_config.h"

#include <algorithm>

#include "platform/cp1251.h"
#include "platform/ini_file.h"

namespace gate {

namespace {

// The default is converted by Ansi once, on the first call, and kept in a function-local static.
// Every ServiceConfig constructor copies it from there.
const std::string& DefaultFactory() {
  static const std::string kFactory = Ansi("ООО ОАО Норик плюс");
  return kFactory;
}

}  // namespace

ServiceConfig::ServiceConfig() : factory(DefaultFactory()) {}

ServiceConfig ReadServiceConfig(const IniFile& ini) {
  // `d` exists only to supply each key's fallback. The defaults therefore live in the header's
  // initializers and the constructor alone.
  const ServiceConfig d;
  ServiceConfig c;
  c.factory = ini.ReadString("main", "Factory", d.factory);
  c.port_teh = ini.ReadInteger("main", "PortTeh", d.port_teh);
  c.port_j = ini.ReadInteger("main", "PortJ", d.port_j);
  c.pud = ini.ReadString("main", "PUD", d.pud);
  c.port_device = ini.ReadInteger("main", "PortDevice", d.port_device);
  c.port_command = ini.ReadInteger("main", "PortCommand", d.port_command);
  c.station_library = ini.ReadString("main", "StationLibraryPath", d.station_library);
  c.file_folder = ini.ReadString("main", "FileFolder", d.file_folder);
  c.file_password = ini.ReadString("main", "FilePassword", d.file_password);
  c.cabinet_peers = ini.ReadString("main", "CabinetPeers", d.cabinet_peers);
  // A limit that is not a positive number keeps its default.
  const auto limit = [&](const char* key, int fallback) {
    const int value = ini.ReadInteger("main", key, fallback);
    return value > 0 ? value : fallback;
  };
  c.max_device_connections = limit("MaxDeviceConnections", d.max_device_connections);
  c.max_device_connections_per_peer =
      limit("MaxDeviceConnectionsPerPeer", d.max_device_connections_per_peer);
  c.max_http_connections = limit("MaxHttpConnections", d.max_http_connections);
  c.max_http_connections_per_peer =
      limit("MaxHttpConnectionsPerPeer", d.max_http_connections_per_peer);
  c.http_head_timeout_ms = limit("HttpHeadTimeoutMs", d.http_head_timeout_ms);
  c.descriptor_reserve = limit("DescriptorReserve", d.descriptor_reserve);
  c.login_failures_per_user = limit("LoginFailuresPerUser", d.login_failures_per_user);
  c.login_failures_per_peer = limit("LoginFailuresPerPeer", d.login_failures_per_peer);
  c.login_throttle_seconds = limit("LoginThrottleSeconds", d.login_throttle_seconds);
  // Beyond 4095 MiB no frame length can reach.
  c.max_message_mb = std::min(limit("MaxMessageMB", d.max_message_mb), 4095);
  // Ports are read without the positive-number rule, so PortMetrics=0 stays 0.
  c.port_metrics = ini.ReadInteger("main", "PortMetrics", d.port_metrics);
  c.metrics_address = ini.ReadString("main", "MetricsAddress", d.metrics_address);
  // The [ServerHost] section goes through the link's own reader, not through the keys above.
  c.server_host = ReadLinkSettings(ini);
  return c;
}

ServiceConfig LoadServiceConfig(const std::filesystem::path& folder) {
  return ReadServiceConfig(IniFile::Load((folder / kServiceConfigFile).string()));
}

}  // namespace gate
