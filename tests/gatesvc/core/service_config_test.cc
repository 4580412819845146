/*
 * Checks how the gate service turns INI text into a ServiceConfig. ReadServiceConfig takes a
 * parsed IniFile, and keys in the [main] and [ServerHost] sections override the values of a
 * default-built ServiceConfig. LoadServiceConfig on a folder with no file yields the station's
 * defaults. Limits against connection floods are read the same way and held in range. The file
 * also tests the five-digit close password drawn from a seeded generator, and DayChangeWatch,
 * which reports each change of calendar date against a stored mark.
 */
#include "gatesvc/core/service_config.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gatesvc/core/close_password.h"
#include "gatesvc/core/day_change.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"

namespace gate {
namespace {

// Each case parses an INI text and compares every field with the expected config. Section and key
// names match in any case, and keys outside [main] and [ServerHost] change nothing.
TEST(ServiceConfigTest, DefaultsAndKeys) {
  struct Case {
    const char* name;
    const char* ini;
    ServiceConfig want;
  };
  // A default-built ServiceConfig holds the expected values for input that sets no known key.
  ServiceConfig defaults;
  ServiceConfig all;
  all.factory = "Acme";
  all.port_teh = 13001;
  all.port_j = 9202;
  all.pud = "secret";
  all.port_device = 13000;
  all.port_command = 9300;
  all.file_folder = "files";
  all.file_password = "docpass";
  all.server_host.address = "10.0.0.5";
  all.server_host.port = 22543;
  all.server_host.packet_size = 8192;
  all.server_host.compression = true;
  all.station_library = "/opt/station/libmarvosdk.so";
  // Only PortJ differs from the defaults, so a PortTeh that is empty or not a number must leave
  // port_teh at its default.
  ServiceConfig bad_port = defaults;
  bad_port.port_j = 9000;
  // Compression reads any nonzero number as true, so 1 and 7 both give the same config.
  const Case cases[] = {
      {"empty file", "", defaults},
      {"other sections only", "[other]\nPortTeh=1\n", defaults},
      {"every key",
       "[main]\nFactory=Acme\nPortTeh=13001\nPortJ=9202\nPUD=secret\nPortDevice=13000\n"
       "PortCommand=9300\nFileFolder=files\nFilePassword=docpass\nStationLibraryPath=/opt/station/libmarvosdk.so\n[ServerHost]\nAddress=10.0.0.5\nPort=22543\nPacketSize=8192\n"
       "Compression=1\n",
       all},
      {"names in any case",
       "[MAIN]\nfactory=Acme\nporTteh=13001\nPORTJ=9202\npud=secret\nportdevice=13000\n"
       "portcommand=9300\nfilefolder=files\nfilepassword=docpass\nstationlibrarypath=/opt/station/libmarvosdk.so\n[serverhost]\naddress=10.0.0.5\nport=22543\npacketsize=8192\n"
       "compression=7\n",
       all},
      {"non-numeric PortTeh falls back", "[main]\nPortTeh=abc\nPortJ=9000\n", bad_port},
      {"empty PortTeh falls back", "[main]\nPortTeh=\nPortJ=9000\n", bad_port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // IniFile::Parse works on text in memory, so no file on disk is needed for these cases.
    const ServiceConfig got = ReadServiceConfig(IniFile::Parse(c.ini));
    EXPECT_EQ(got.factory, c.want.factory);
    EXPECT_EQ(got.port_teh, c.want.port_teh);
    EXPECT_EQ(got.port_j, c.want.port_j);
    EXPECT_EQ(got.pud, c.want.pud);
    EXPECT_EQ(got.port_device, c.want.port_device);
    EXPECT_EQ(got.port_command, c.want.port_command);
    EXPECT_EQ(got.file_folder, c.want.file_folder);
    EXPECT_EQ(got.file_password, c.want.file_password);
    EXPECT_EQ(got.server_host.address, c.want.server_host.address);
    EXPECT_EQ(got.server_host.port, c.want.server_host.port);
    EXPECT_EQ(got.server_host.packet_size, c.want.server_host.packet_size);
    EXPECT_EQ(got.server_host.compression, c.want.server_host.compression);
    EXPECT_EQ(got.station_library, c.want.station_library);
  }
}

// A folder with no config file gives the station's built-in values.
TEST(ServiceConfigTest, DefaultsAreTheStationsOwn) {
  const ServiceConfig c = LoadServiceConfig("/nonexistent/folder");
  EXPECT_EQ(c.factory, Ansi("ООО ОАО Норик плюс"));
  EXPECT_EQ(c.port_teh, 12001);
  EXPECT_EQ(c.port_j, 8202);
  EXPECT_EQ(c.pud, "");
  EXPECT_EQ(c.port_device, 12000);
  EXPECT_EQ(c.port_command, 8300);
  EXPECT_EQ(c.file_folder, "");
  EXPECT_EQ(c.file_password, "");
  EXPECT_EQ(c.server_host.address, "127.0.0.1");
  EXPECT_EQ(c.server_host.port, 12543);
  EXPECT_EQ(c.server_host.packet_size, 64000);
  EXPECT_FALSE(c.server_host.compression);
  EXPECT_EQ(c.station_library, "libmarvosdk.so");
}

// A default config already bounds connections, header time and message size, so a file that names
// no limits still caps each peer.
TEST(ServiceConfigTest, LimitsAgainstHostilePeers) {
  const ServiceConfig d;
  EXPECT_EQ(d.max_device_connections, 20000);
  EXPECT_EQ(d.max_device_connections_per_peer, 256);
  EXPECT_EQ(d.max_http_connections, 4096);
  EXPECT_EQ(d.max_http_connections_per_peer, 32);
  EXPECT_EQ(d.http_head_timeout_ms, 5000);
  EXPECT_EQ(d.login_failures_per_user, 5);
  EXPECT_EQ(d.max_message_mb, 768);
  // Every limit key in [main] replaces its default when its value is in range.
  const ServiceConfig c = ReadServiceConfig(IniFile::Parse(
      "[main]\nMaxDeviceConnections=500\nMaxDeviceConnectionsPerPeer=4\nMaxHttpConnections=300\n"
      "MaxHttpConnectionsPerPeer=3\nHttpHeadTimeoutMs=2000\nDescriptorReserve=64\n"
      "LoginFailuresPerUser=3\nLoginFailuresPerPeer=9\nLoginThrottleSeconds=10\nMaxMessageMB=1024\n"));
  EXPECT_EQ(c.max_device_connections, 500);
  EXPECT_EQ(c.max_device_connections_per_peer, 4);
  EXPECT_EQ(c.max_http_connections, 300);
  EXPECT_EQ(c.max_http_connections_per_peer, 3);
  EXPECT_EQ(c.http_head_timeout_ms, 2000);
  EXPECT_EQ(c.descriptor_reserve, 64);
  EXPECT_EQ(c.login_failures_per_user, 3);
  EXPECT_EQ(c.login_failures_per_peer, 9);
  EXPECT_EQ(c.login_throttle_seconds, 10);
  EXPECT_EQ(c.max_message_mb, 1024);
  // Zero, negative and absurd values keep a sound limit.
  const ServiceConfig bad = ReadServiceConfig(IniFile::Parse(
      "[main]\nMaxDeviceConnections=0\nMaxHttpConnectionsPerPeer=-5\nMaxMessageMB=99999\n"));
  // Zero and a negative value fall back to the default, while a MaxMessageMB above the range is
  // cut to 4095 rather than reset.
  EXPECT_EQ(bad.max_device_connections, 20000);
  EXPECT_EQ(bad.max_http_connections_per_peer, 32);
  EXPECT_EQ(bad.max_message_mb, 4095);
}

// The factory name keeps the raw Windows-1251 bytes from the file, with no conversion to UTF-8.
TEST(ServiceConfigTest, FactoryStaysWindows1251) {
  const std::string ini = "[main]\nFactory=" + Ansi("ЗАО Охрана") + "\n";
  EXPECT_EQ(ReadServiceConfig(IniFile::Parse(ini)).factory, Ansi("ЗАО Охрана"));
}

// The fixed seed makes the million draws repeatable. Each password must be five characters long,
// and its values must span exactly 10000 to 99998.
TEST(ClosePasswordTest, AlwaysFiveDigitsFrom10000To99998) {
  std::mt19937 random(12345);
  int lowest = 100000, highest = 0;
  for (int i = 0; i < 1000000; ++i) {
    const std::string p = MakeClosePassword(random);
    ASSERT_EQ(p.size(), 5u) << p;
    const int v = std::stoi(p);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  // A million draws of 89,999 values reach both ends.
  EXPECT_EQ(lowest, 10000);
  EXPECT_EQ(highest, 99998);
}

TEST(DayChangeWatchTest, FiresOnceAtEachChangeOfDate) {
  // Builds an encoded date-time in March 2008 from a day, hour, minute and second.
  auto at = [](int day, int hour, int minute, int second) {
    DateTimeParts p;
    p.year = 2008;
    p.month = 3;
    p.day = day;
    p.hour = hour;
    p.minute = minute;
    p.second = second;
    return EncodeDateTime(p);
  };
  // The mark starts at 10:00 on the 15th. Check is true only when the given time's date differs
  // from the mark's date, and the mark then moves to that time.
  DayChangeWatch watch(at(15, 10, 0, 0));
  EXPECT_FALSE(watch.Check(at(15, 23, 59, 59)));
  EXPECT_TRUE(watch.Check(at(16, 0, 0, 0)));
  // After firing, the mark is the time that fired it, so a later second of the 16th gives false.
  EXPECT_EQ(watch.mark(), at(16, 0, 0, 0));
  EXPECT_FALSE(watch.Check(at(16, 0, 0, 1)));
  // A clock set back to yesterday is a change of date as well.
  EXPECT_TRUE(watch.Check(at(15, 23, 59, 59)));
}

}  // namespace
}  // namespace gate
