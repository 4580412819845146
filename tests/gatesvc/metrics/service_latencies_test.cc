/*
 * Checks ServiceLatencies in three ways: which command string it takes from a mailbox request
 * text, how a device type byte maps to a histogram slot, and that AddTo copies every series with
 * its labels into a ServiceSample. The tests use only static helpers and public members, and share
 * no state.
 */
#include "gatesvc/metrics/service_latencies.h"

#include <string>

#include <gtest/gtest.h>

namespace gate {
namespace {

// Only JSON whose "$c$" is "udu" yields its "command" value. A missing command, any other "$c$"
// value and text that is not JSON all give the empty string.
TEST(ServiceLatenciesTest, MailboxCommandIsTheUduCommandOnly) {
  struct Case {
    const char* text;
    const char* command;
  } cases[] = {
      {R"({"$c$":"udu","user":"u","pass":"p","command":"getobj"})", "getobj"},
      {R"({"$c$":"udu","user":"u","pass":"p"})", ""},
      {R"({"$c$":"reg","command":"getobj"})", ""},
      {"not json at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ServiceLatencies::MailboxCommandOf(c.text), c.command);
  }
}

// All 256 byte values are checked. Types 1 to 4 each map to a slot named after the number, and
// every other value (0 and 5 to 255) maps to the slot named "other".
TEST(ServiceLatenciesTest, DeviceTypesOneToFourHaveTheirOwnHistogram) {
  ServiceLatencies l;
  for (int type = 0; type < 256; ++type) {
    const size_t i = ServiceLatencies::DeviceTypeIndex(static_cast<uint8_t>(type));
    EXPECT_EQ(l.device.name(i), type >= 1 && type <= 4 ? std::to_string(type) : "other") << type;
  }
}

// Each endpoint gets one record, so exactly two series are non-empty. 300 microseconds reads back
// as sum_ns 300000 and 1 microsecond as 1000. The counts 2 and 5 for the mailbox and device series
// are fixed by ServiceLatencies, and the last device series is the "other" one.
TEST(ServiceLatenciesTest, SampleCarriesEverySeriesWithItsLabels) {
  ServiceLatencies l;
  l.technician.Record("GetEventsEObsl", std::chrono::microseconds(300));
  l.cabinet.Record("LK_GetObjects", std::chrono::microseconds(1));
  ServiceSample s;
  l.AddTo(&s);
  ASSERT_EQ(s.request_latencies.size(), l.technician.size() + l.cabinet.size());
  EXPECT_EQ(s.mailbox_latencies.size(), 2u);
  EXPECT_EQ(s.device_latencies.size(), 5u);
  int recorded = 0;
  for (const ServiceSample::Latency& r : s.request_latencies) {
    ASSERT_EQ(r.labels.size(), 2u);
    EXPECT_EQ(r.labels[0].first, "endpoint");
    EXPECT_EQ(r.labels[1].first, "command");
    if (r.times.count() == 0) continue;
    ++recorded;
    const bool tech = r.labels[0].second == "technician";
    EXPECT_EQ(r.labels[1].second, tech ? "GetEventsEObsl" : "LK_GetObjects");
    EXPECT_EQ(r.times.sum_ns, tech ? 300'000u : 1'000u);
  }
  EXPECT_EQ(recorded, 2);
  EXPECT_EQ(s.device_latencies.back().labels[0], (std::pair<std::string, std::string>("type", "other")));
}

}  // namespace
}  // namespace gate
