#pragma once

// The service's own HTTP port for operators (`PortMetrics`): Prometheus text
// on /metrics, liveness on /healthz and readiness on /readyz, for a load
// balancer that puts several replicas of one station behind one address.
//
//   /metrics  200, text exposition format 0.0.4: the sample taken at this
//             scrape, and the endpoint's own scrape counter
//   /healthz  200 "ok" while the core loop answers, else 503 and the reason
//   /readyz   200 "ready" when the link is logged in and the tables have
//             arrived, else 503 and a one-line reason
//   other     404
//
// The values are taken only when scraped, through the hooks; the service's
// hot paths pay only relaxed atomic increments (the components' counters and
// the handling-time histograms of common/latency_histogram.h, which the
// scrape turns into Prometheus histograms in seconds).
//
// Threads: Start and Stop from the owning thread; the hooks run on the HTTP
// server's threads, several at once, until Stop returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gatesvc/metrics/service_sample.h"
#include "platform/http_server.h"

namespace prometheus {
class Counter;
class Registry;
}  // namespace prometheus

namespace gate {

struct MetricsHooks {
  std::function<ServiceSample()> sample;
  // Empty when well, else the reason.
  std::function<std::string()> not_alive;
  std::function<std::string()> not_ready;
};

// The exposition text of one sample (what /metrics adds to the registry's).
std::string MetricsText(const ServiceSample& sample);

class MetricsEndpoint {
 public:
  MetricsEndpoint(HttpServerOptions options, MetricsHooks hooks);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  bool Start(std::string* error);
  void Stop();
  uint16_t port() const;

  // The reply to a request for `path`.
  HttpReply Answer(std::string_view path) const;

 private:
  const MetricsHooks hooks_;
  const std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Counter* scrapes_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace gate
