/*
 * Serves the operator port: each /metrics scrape takes a fresh ServiceSample through the hook,
 * turns it into Prometheus families and appends them to a registry that holds only the scrape
 * counter, while /healthz and /readyz report the hooks' reasons. Families groups values by metric
 * name, FamiliesOf fills it in a fixed order, and Serialize renders the text format. The HTTP
 * server calls Answer on its own threads through the lambda set up in the constructor, so hooks
 * may run at once, and the destructor stops the server before the members go.
 */
#include "gatesvc/metrics/metrics_endpoint.h"

#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "platform/cp1251.h"

namespace gate {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Content-Type of the Prometheus text exposition format that /metrics answers with.
constexpr char kTextFormat[] = "text/plain; version=0.0.4; charset=utf-8";

// Builds metric families keyed by name, so every series of one name lands in one family and the
// serializer writes its HELP and TYPE once; the help and type of the first call for a name are
// kept.
class Families {
 public:
  void Add(std::string name, std::string help, MetricType type, double value,
           std::vector<ClientMetric::Label> labels = {}) {
    // The pointer from Find or back() is used before the next push_back, which could move the
    // vector's elements.
    MetricFamily* family = Find(name);
    if (!family) {
      families_.push_back(MetricFamily{std::move(name), std::move(help), type, {}});
      family = &families_.back();
    }
    ClientMetric m;
    m.label = std::move(labels);
    // Only the value member matching the family's type is filled.
    if (type == MetricType::Counter) {
      m.counter.value = value;
    } else {
      m.gauge.value = value;
    }
    family->metric.push_back(std::move(m));
  }
  void Counter(std::string name, std::string help, double value,
               std::vector<ClientMetric::Label> labels = {}) {
    Add(std::move(name), std::move(help), MetricType::Counter, value, std::move(labels));
  }
  void Gauge(std::string name, std::string help, double value,
             std::vector<ClientMetric::Label> labels = {}) {
    Add(std::move(name), std::move(help), MetricType::Gauge, value, std::move(labels));
  }
  // One latency snapshot becomes one histogram series carrying the snapshot's own labels.
  void Histogram(std::string name, std::string help, const ServiceSample::Latency& latency) {
    MetricFamily* family = Find(name);
    if (!family) {
      families_.push_back(MetricFamily{std::move(name), std::move(help), MetricType::Histogram, {}});
      family = &families_.back();
    }
    ClientMetric m;
    for (const auto& [label, value] : latency.labels) m.label.push_back({label, value});
    // Prometheus buckets are cumulative and end with +Inf, whose count is
    // the histogram's count.
    uint64_t cumulative = 0;
    // Example: counts 2, 3, 0 with bounds of 1 ms and 10 ms give le=0.001 count 2, le=0.01 count 5
    // and +Inf count 5; bounds go from nanoseconds to seconds, and any index past the bound list
    // gets +Inf.
    for (size_t i = 0; i < kLatencyBuckets; ++i) {
      cumulative += latency.times.counts[i];
      ClientMetric::Bucket b;
      b.cumulative_count = cumulative;
      b.upper_bound = i < kLatencyBoundsNs.size()
                          ? static_cast<double>(kLatencyBoundsNs[i]) / 1e9
                          : std::numeric_limits<double>::infinity();
      m.histogram.bucket.push_back(b);
    }
    // The total over all buckets, equal to the last bucket's cumulative count.
    m.histogram.sample_count = cumulative;
    m.histogram.sample_sum = static_cast<double>(latency.times.sum_ns) / 1e9;
    family->metric.push_back(std::move(m));
  }
  std::vector<MetricFamily>& families() { return families_; }

 private:
  MetricFamily* Find(const std::string& name) {
    for (MetricFamily& f : families_) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
  std::vector<MetricFamily> families_;
};

// Each sample field becomes one series; the sent and received counters call Counter twice under
// one name with a "direction" label, so both land in one family.
std::vector<MetricFamily> FamiliesOf(const ServiceSample& s) {
  Families f;
  f.Gauge("gatesvc_link_connected", "1 while connected to the message server",
          s.link_connected ? 1 : 0);
  f.Gauge("gatesvc_link_logged_in", "1 while logged in to the message server",
          s.link_logged_in ? 1 : 0);
  f.Counter("gatesvc_link_connects_total", "connections made to the message server",
            static_cast<double>(s.link_connects));
  f.Counter("gatesvc_link_step_failures_total", "link steps that failed",
            static_cast<double>(s.link_step_failures));
  f.Gauge("gatesvc_link_queue_depth", "messages waiting for the message server",
          static_cast<double>(s.link_queue_depth));
  f.Counter("gatesvc_link_queue_dropped_total",
            "messages dropped because the link's queue was full",
            static_cast<double>(s.link_queue_dropped));
  f.Counter("gatesvc_link_messages_total", "frames exchanged with the message server",
            static_cast<double>(s.link_messages_sent), {{"direction", "sent"}});
  f.Counter("gatesvc_link_messages_total", "frames exchanged with the message server",
            static_cast<double>(s.link_messages_received), {{"direction", "received"}});
  f.Counter("gatesvc_link_bytes_total", "bytes exchanged with the message server",
            static_cast<double>(s.link_bytes_sent), {{"direction", "sent"}});
  f.Counter("gatesvc_link_bytes_total", "bytes exchanged with the message server",
            static_cast<double>(s.link_bytes_received), {{"direction", "received"}});
  // The age gauges are left out while their optional is empty (before the first reply or table
  // change) rather than shown as 0.
  if (s.seconds_since_station_reply) {
    f.Gauge("gatesvc_station_reply_age_seconds", "seconds since the station's last valid reply",
            *s.seconds_since_station_reply);
  }
  if (s.seconds_since_table_change) {
    f.Gauge("gatesvc_table_change_age_seconds",
            "seconds since a table last arrived or changed (replication lag)",
            *s.seconds_since_table_change);
  }
  for (const ServiceSample::Table& t : s.tables) {
    // Table names are Windows-1251 bytes, converted because the exposition text is UTF-8.
    f.Gauge("gatesvc_table_records", "records in each replicated table",
            static_cast<double>(t.records), {{"table", Cp1251ToUtf8(t.name)}});
  }
  for (const ServiceSample::Endpoint& e : s.endpoints) {
    f.Counter("gatesvc_http_requests_total", "HTTP requests per endpoint",
              static_cast<double>(e.requests), {{"endpoint", e.name}});
  }
  // Each Latency already carries its labels, so every entry becomes one series of the same
  // histogram family.
  for (const ServiceSample::Latency& l : s.request_latencies) {
    f.Histogram("gatesvc_http_request_duration_seconds",
                "time to answer an HTTP request, by endpoint and command", l);
  }
  for (const ServiceSample::Latency& l : s.mailbox_latencies) {
    f.Histogram("gatesvc_mailbox_request_duration_seconds",
                "time the core took to answer a command server request, by command", l);
  }
  for (const ServiceSample::Latency& l : s.device_latencies) {
    f.Histogram("gatesvc_device_packet_duration_seconds",
                "time the core took to serve a device packet, by packet type", l);
  }
  f.Gauge("gatesvc_device_connections", "device connections open now",
          static_cast<double>(s.device_connections));
  f.Counter("gatesvc_device_packets_in_total", "device packets served by the core",
            static_cast<double>(s.device_packets_in));
  f.Counter("gatesvc_device_packets_out_total", "answers handed to device connections",
            static_cast<double>(s.device_packets_out));
  f.Counter("gatesvc_device_packets_dropped_total", "device packets the packet server dropped",
            static_cast<double>(s.device_packets_dropped));
  f.Counter("gatesvc_mailbox_requests_total", "command server requests served by the core",
            static_cast<double>(s.mailbox_requests));
  f.Gauge("gatesvc_mailbox_depth", "command server requests in the mailbox",
          static_cast<double>(s.mailbox_depth));
  f.Counter("gatesvc_mailbox_timeouts_total",
            "command server requests whose answer wait expired",
            static_cast<double>(s.mailbox_timeouts));
  for (const ServiceSample::DayFile& d : s.day_files) {
    f.Gauge("gatesvc_day_journal_bytes", "bytes of each day file in memory",
            static_cast<double>(d.bytes), {{"file", d.file}});
  }
  f.Gauge("gatesvc_journal_index_entries", "day journal entries in the index",
          static_cast<double>(s.journal_index_entries));
  f.Counter("gatesvc_command_frames_ignored_total", "command server frames ignored",
            static_cast<double>(s.command_frames_ignored));
  f.Counter("gatesvc_core_passes_total", "passes of the core loop",
            static_cast<double>(s.core_passes));
  f.Counter("gatesvc_core_failed_items_total", "items the core loop dropped after a failure",
            static_cast<double>(s.core_failed_items));
  f.Counter("gatesvc_log_lines_dropped_total", "log lines dropped because the log queue was full",
            static_cast<double>(s.log_lines_dropped));
  // Moving out of the builder avoids copying every family; the builder is discarded right after.
  return std::move(f.families());
}

std::string Serialize(const std::vector<MetricFamily>& families) {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace

// The text /metrics would add from this sample, without the registry's scrape counter.
std::string MetricsText(const ServiceSample& sample) { return Serialize(FamiliesOf(sample)); }

// The sample's families are built fresh per scrape and never registered; the registry keeps only
// the scrape counter.
MetricsEndpoint::MetricsEndpoint(HttpServerOptions options, MetricsHooks hooks)
    : hooks_(std::move(hooks)), registry_(std::make_shared<prometheus::Registry>()) {
  // Add({}) creates the counter's single unlabelled series; the registry owns it, so the pointer
  // stays valid while registry_ lives.
  scrapes_ = &prometheus::BuildCounter()
                  .Name("gatesvc_metrics_scrapes_total")
                  .Help("scrapes of this endpoint")
                  .Register(*registry_)
                  .Add({});
  // The handler ignores the request body and passes only the path to Answer; it captures this, so
  // the server must be stopped before the object goes.
  server_ = std::make_unique<HttpServer>(
      std::move(options),
      HttpServer::ReplyHandler([this](std::string_view, const HttpRequestInfo& info) {
        return Answer(info.path);
      }));
}

// Stopping before any member is destroyed keeps server threads from running Answer on a dying
// object.
MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(std::string* error) { return server_->Start(error); }

void MetricsEndpoint::Stop() { server_->Stop(); }

uint16_t MetricsEndpoint::port() const { return server_->port(); }

HttpReply MetricsEndpoint::Answer(std::string_view path) const {
  if (path == "/metrics") {
    // Incremented before Collect, so a scrape's answer counts itself: the first scrape reports 1.
    scrapes_->Increment();
    std::vector<MetricFamily> families = registry_->Collect();
    // Without a sample hook only the registry's families are sent.
    if (hooks_.sample) {
      std::vector<MetricFamily> sampled = FamiliesOf(hooks_.sample());
      families.insert(families.end(), std::make_move_iterator(sampled.begin()),
                      std::make_move_iterator(sampled.end()));
    }
    return {200, kTextFormat, Serialize(families)};
  }
  // Both probes share one path: each picks its hook, an absent hook counts as well, and a
  // non-empty reason turns 200 into 503 with that reason as the body.
  const bool health = path == "/healthz";
  if (health || path == "/readyz") {
    const auto& hook = health ? hooks_.not_alive : hooks_.not_ready;
    const std::string reason = hook ? hook() : std::string();
    if (reason.empty()) return {200, "text/plain; charset=utf-8", health ? "ok\n" : "ready\n"};
    return {503, "text/plain; charset=utf-8", reason + "\n"};
  }
  return {404, "text/plain; charset=utf-8", "not found\n"};
}

}  // namespace gate
