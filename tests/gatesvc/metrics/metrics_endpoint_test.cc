#include "gatesvc/metrics/metrics_endpoint.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

TEST(MetricsTextTest, SampleBecomesTypedFamiliesWithUtf8Labels) {
  ServiceSample s;
  s.link_connected = true;
  s.link_connects = 3;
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
  s.seconds_since_station_reply = 1.5;
  EXPECT_TRUE(Has(MetricsText(s), "gatesvc_station_reply_age_seconds 1.5"));
}

TEST(MetricsEndpointTest, AnswersByPath) {
  std::string not_alive, not_ready = "not logged in to the message server";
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = endpoint.Answer(c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
  }
  EXPECT_NE(endpoint.Answer("/metrics").body.find("gatesvc_metrics_scrapes_total 2"),
            std::string::npos);
  not_alive = "the main loop does not answer";
  not_ready.clear();
  EXPECT_EQ(endpoint.Answer("/healthz").status, 503);
  EXPECT_EQ(endpoint.Answer("/readyz").status, 200);
}

}  // namespace
}  // namespace gate
