/*
 * Checks that a service sample becomes Prometheus text with typed families, cumulative histograms
 * and UTF-8 labels, and that the endpoint answers each path. MetricsText turns a ServiceSample
 * into text. MetricsEndpoint builds its answers from three callbacks: one gives the sample, and
 * two give reasons why the service is not alive or not ready. An empty reason means the check
 * passes. The callbacks are read again on every Answer, so the tests can change their answers
 * between requests.
 */
#include "gatesvc/metrics/metrics_endpoint.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "tests/test_support/prometheus_text.h"

namespace gate {
namespace {

// Matches only whole lines: the line must sit between two newlines, or open the text and end with
// a newline. For example, "x 1" does not match inside "x 12\n".
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

TEST(MetricsTextTest, SampleBecomesTypedFamiliesWithUtf8Labels) {
  ServiceSample s;
  s.link_connected = true;
  s.link_connects = 3;
  // The second table name is passed in the service's Ansi form, but the expected line below spells
  // it as it stands in the source, so the check passes only if MetricsText converts label text.
  s.tables = {{"object", 12}, {Ansi("объект"), 0}};
  s.endpoints = {{"technician", 7}, {"cabinet", 0}};
  s.log_lines_dropped = 2;
  const std::string text = MetricsText(s);
  EXPECT_TRUE(Has(text, "# TYPE gatesvc_link_connects_total counter")) << text;
  EXPECT_TRUE(Has(text, "gatesvc_link_connects_total 3")) << text;
  EXPECT_TRUE(Has(text, "# TYPE gatesvc_link_connected gauge")) << text;
  EXPECT_TRUE(Has(text, "gatesvc_link_connected 1")) << text;
  EXPECT_TRUE(Has(text, R"(gatesvc_table_records{table="object"} 12)")) << text;
  EXPECT_TRUE(Has(text, R"(gatesvc_table_records{table="объект"} 0)")) << text;
  EXPECT_TRUE(Has(text, R"(gatesvc_http_requests_total{endpoint="technician"} 7)")) << text;
  EXPECT_TRUE(Has(text, "gatesvc_log_lines_dropped_total 2")) << text;
  // No age before the first reply or table.
  EXPECT_EQ(text.find("age_seconds"), std::string::npos) << text;
  // Once the sample holds a reply age, the gauge appears, and 1.5 is written without padding.
  s.seconds_since_station_reply = 1.5;
  EXPECT_TRUE(Has(MetricsText(s), "gatesvc_station_reply_age_seconds 1.5"));
}

TEST(MetricsTextTest, EveryFamilyOfTheSampleIsWrittenAndParses) {
  ServiceSample s;
  s.link_queue_dropped = 4;
  s.link_messages_sent = 10;
  s.link_bytes_sent = 1000;
  s.link_messages_received = 9;
  s.link_bytes_received = 900;
  s.device_connections = 2;
  s.device_packets_out = 6;
  s.mailbox_depth = 3;
  s.mailbox_timeouts = 1;
  s.day_files = {{"fm8", 10}, {"fp8", 20}, {"fz8", 30}};
  s.journal_index_entries = 77;
  LatencySnapshot fast;
  fast.counts[0] = 2;  // two requests of 50 us or less
  fast.counts[4] = 1;  // one of 1 ms or less
  fast.sum_ns = 1'060'000;
  // The buckets are cumulative: two requests at the 50 us bound, the same 2 at 0.0005, then 3 from
  // 0.001 up to +Inf. The sum is 1,060,000 ns, written as 0.00106 s.
  s.request_latencies = {{{{"endpoint", "technician"}, {"command", "GetObjectsObsl"}}, fast},
                         {{{"endpoint", "cabinet"}, {"command", "other"}}, {}}};
  s.mailbox_latencies = {{{{"command", "getobj"}}, fast}};
  s.device_latencies = {{{{"type", "1"}}, fast}};
  const std::string text = MetricsText(s);
  // The whole text must parse as Prometheus exposition before any line is looked up.
  testing::ExpectPrometheusText(text);
  const char* lines[] = {
      "# TYPE gatesvc_http_request_duration_seconds histogram",
      "# TYPE gatesvc_mailbox_request_duration_seconds histogram",
      "# TYPE gatesvc_device_packet_duration_seconds histogram",
      R"(gatesvc_http_request_duration_seconds_bucket{endpoint="technician",command="GetObjectsObsl",le="5e-05"} 2)",
      R"(gatesvc_http_request_duration_seconds_bucket{endpoint="technician",command="GetObjectsObsl",le="0.0005"} 2)",
      R"(gatesvc_http_request_duration_seconds_bucket{endpoint="technician",command="GetObjectsObsl",le="0.001"} 3)",
      R"(gatesvc_http_request_duration_seconds_bucket{endpoint="technician",command="GetObjectsObsl",le="1"} 3)",
      R"(gatesvc_http_request_duration_seconds_bucket{endpoint="technician",command="GetObjectsObsl",le="+Inf"} 3)",
      R"(gatesvc_http_request_duration_seconds_count{endpoint="technician",command="GetObjectsObsl"} 3)",
      R"(gatesvc_http_request_duration_seconds_sum{endpoint="technician",command="GetObjectsObsl"} 0.00106)",
      R"(gatesvc_http_request_duration_seconds_count{endpoint="cabinet",command="other"} 0)",
      R"(gatesvc_mailbox_request_duration_seconds_count{command="getobj"} 3)",
      R"(gatesvc_device_packet_duration_seconds_count{type="1"} 3)",
      "gatesvc_link_queue_dropped_total 4",
      R"(gatesvc_link_messages_total{direction="sent"} 10)",
      R"(gatesvc_link_messages_total{direction="received"} 9)",
      R"(gatesvc_link_bytes_total{direction="sent"} 1000)",
      R"(gatesvc_link_bytes_total{direction="received"} 900)",
      "gatesvc_device_connections 2",
      "gatesvc_device_packets_out_total 6",
      "gatesvc_mailbox_depth 3",
      "gatesvc_mailbox_timeouts_total 1",
      R"(gatesvc_day_journal_bytes{file="fz8"} 30)",
      "gatesvc_journal_index_entries 77",
  };
  for (const char* line : lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

TEST(MetricsEndpointTest, AnswersByPath) {
  std::string not_alive, not_ready = "not logged in to the message server";
  // The reason lambdas capture by reference, so the assignments at the end of the test change
  // later answers without building a new endpoint.
  MetricsEndpoint endpoint({}, {.sample = [] { return ServiceSample{}; },
                                .not_alive = [&] { return not_alive; },
                                .not_ready = [&] { return not_ready; }});
  struct Case {
    const char* path;
    int status;
    const char* body_part;
  } cases[] = {
      {"/healthz", 200, "ok\n"},
      {"/readyz", 503, "not logged in to the message server\n"},
      {"/metrics", 200, "gatesvc_metrics_scrapes_total 1"},
      {"/", 404, "not found"},
  };
  // The failing readiness reason becomes the 503 body, followed by a newline. Unknown paths get
  // 404.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = endpoint.Answer(c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
  }
  // The scrape counter reached 1 on the first /metrics, even though /healthz and /readyz were
  // answered before it, so only /metrics answers count. The next answer shows 2.
  EXPECT_NE(endpoint.Answer("/metrics").body.find("gatesvc_metrics_scrapes_total 2"),
            std::string::npos);
  // A non-empty liveness reason turns /healthz into 503, and clearing the readiness reason turns
  // /readyz into 200.
  not_alive = "the main loop does not answer";
  not_ready.clear();
  EXPECT_EQ(endpoint.Answer("/healthz").status, 503);
  EXPECT_EQ(endpoint.Answer("/readyz").status, 200);
}

}  // namespace
}  // namespace gate
