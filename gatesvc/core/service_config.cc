#include "gatesvc/core/service_config.h"

#include "platform/cp1251.h"
#include "platform/ini_file.h"

namespace gate {

namespace {

const std::string& DefaultFactory() {
  static const std::string kFactory = Ansi("ООО ОАО Норик плюс");
  return kFactory;
}

}  // namespace

ServiceConfig::ServiceConfig() : factory(DefaultFactory()) {}

ServiceConfig ReadServiceConfig(const IniFile& ini) {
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
  c.port_metrics = ini.ReadInteger("main", "PortMetrics", d.port_metrics);
  c.metrics_address = ini.ReadString("main", "MetricsAddress", d.metrics_address);
  c.server_host = ReadLinkSettings(ini);
  return c;
}

ServiceConfig LoadServiceConfig(const std::filesystem::path& folder) {
  return ReadServiceConfig(IniFile::Load((folder / kServiceConfigFile).string()));
}

}  // namespace gate
