#pragma once

// `datab`: the service core. It owns the shared state of the service (the
// table registry with the table lock, the day files, the configuration) and
// the servers and threads that use it, starts them in a fixed order, runs the
// main loop that serves the queues between the servers and the core, and
// stops everything in order before the table lock goes.
//
// Start-up, in order: configuration from "gatesvc.ini"; table registry (all
// nine table positions -1, the table lock); binary packet server on
// `PortDevice`; JSON command server on `PortCommand`; the two HTTP servers;
// the link thread `cl`; technician endpoint on `PortTeh`; cabinet endpoint on
// `PortJ`; main loop. A step that fails (a port that cannot be listened on)
// stops what has been started, logs the reason and makes Start answer false
// with it: the service never runs half-started.
//
// Shutdown (Stop, also the destructor): the main loop ends; then the JSON
// command server, the technician and cabinet HTTP servers, the link (whose
// device answers go to the packet server) and the binary packet server are
// stopped and joined; the table registry with its lock goes last, when no
// thread can use it any more.
//
// The day files have one writer (DayFilesWriter): the reloads and the
// station's chunks go through it, and it keeps the journal index in step with
// every change. The technician endpoint reads events through the index.
//
// The main loop is a `CoreLoop`: it sleeps until a server that has queued
// work for the core calls `Wake`, then serves its work sources (the cabinet
// requests of the JSON command server, the device packets of the packet
// server), each item under a guard that gives the failure reply. `datab`
// only wires the components together; it answers nothing itself.
//
// Threads: Start and Stop from one owning thread (the window thread, or the
// headless main). Everything else may be called from any thread while the
// core is serving. The owner keeps the ServiceLog alive longer than the core.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/bytes.h"
#include "common/mutex.h"
#include "gatesvc/commands/command_work.h"
#include "gatesvc/core/service_config.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/metrics/service_sample.h"
#include "platform/date_time.h"
#include "platform/http_server.h"

namespace gate {

class CabinetEndpoint;
class MetricsEndpoint;
struct ServiceLatencies;
class DayFilesWriter;
class DeviceStep;
class DeviceAnswerHandler;
class JournalIndex;
class LoginThrottle;
class ServiceLog;
class Replication;
class TFastServer;
class TechEndpoint;
class TableRegistry;
class cl;
class CoreLoop;
class server_ex;

struct DatabOptions {
  // The working folder: "gatesvc.ini", "data.log" and "temp/" lie here.
  std::filesystem::path folder = std::filesystem::current_path();
  // Limits of both HTTP servers; the port is taken from the configuration.
  HttpServerOptions http;
  // Date-time of the day files' reload (the local clock by default).
  std::function<DateTime()> clock;
};

// What the main window's link indicator shows.
struct IndicatorState {
  uint8_t phase = 0;  // 0..15
  bool connected = false;
};

class datab {
 public:
  datab(DatabOptions options, ServiceLog* log);
  ~datab();
  datab(const datab&) = delete;
  datab& operator=(const datab&) = delete;

  // The start-up steps. False, with the reason in `*error` (also logged),
  // when a step failed; nothing is left running then. Call once.
  bool Start(std::string* error);
  // Ends the main loop and shuts down in order. Idempotent.
  void Stop();
  bool serving() const { return serving_.load(std::memory_order_acquire); }

  // Wakes the main loop; servers call it after queueing work for the core.
  void Wake();

  // Configuration values; read-only after Start.
  const ServiceConfig& config() const { return config_; }
  const std::string& factory_name() const { return config_.factory; }
  const std::string& server_host() const { return config_.server_host.address; }
  const std::string& remote_access_password() const { return config_.pud; }

  // The day files of the station's journal, and their reload from disk
  // (at a change of date, and by the link after each connect).
  DayFiles& day_files() { return day_files_; }
  void ReloadDayFiles();
  // The index of the day journal by object, in step with the day files
  // (exists as long as the core).
  const JournalIndex& journal_index() const { return *journal_index_; }
  // The writer of the day files (reloads and the link's chunks).
  DayFilesWriter& day_files_writer() { return *day_files_writer_; }

  // The table registry with the table lock, the nine table positions and
  // the event class map; exists from Start to the end of Stop.
  TableRegistry* registry() { return registry_.get(); }
  // The link thread, while the core is serving (null otherwise).
  cl* link() { return link_.get(); }
  // The binary packet server, while the core is serving (null otherwise).
  TFastServer* packet_server() { return packet_server_.get(); }

  // The link indicator, as last reported by the link.
  IndicatorState indicator() const;
  // The main window's redraw request; called on the link thread, so it must
  // only post to the window's own thread. Set before Start, cleared after
  // Stop (or by the window before it goes).
  void SetIndicatorObserver(std::function<void(IndicatorState)> observer) EXCLUDES(observer_mu_);

  // The technician endpoint the core serves on PortTeh, while serving.
  TechEndpoint* technician_endpoint() { return tech_endpoint_.get(); }
  // The throttle of failed logins, for every login path (the technician
  // endpoint, the cabinet's login); exists from Start to the end of Stop.
  LoginThrottle* login_throttle() { return login_throttle_.get(); }

  // Replace the request handlers of the two HTTP endpoints (tests); set
  // before Start. The technician port serves `TechEndpoint` and the cabinet
  // port `CabinetEndpoint` unless replaced.
  void SetTechnicianEndpoint(HttpServer::Handler handler);
  void SetCabinetEndpoint(HttpServer::Handler handler);
  // The answers to the JSON command server's requests (the cabinet's unless
  // set); set before Start.
  void SetMailboxHandler(MailboxHandler handler) { mailbox_handler_ = std::move(handler); }
  // The ports listened on while serving (tests bind port 0). Owner's
  // thread only.
  uint16_t technician_port() const;
  uint16_t cabinet_port() const;
  uint16_t device_port() const;
  uint16_t command_port() const;

  // Main-loop passes so far.
  uint64_t pass_count() const;

  // For the watchdog, while serving (from any thread between Start and
  // Stop): empty when the main loop took a wake-up and the table lock could
  // be taken, each within `limit`; otherwise which of the two did not
  // answer. A core that stays stuck gets the service restarted.
  std::string CheckAlive(std::chrono::milliseconds limit);

  // The operators' port (`PortMetrics`), 0 when it is closed.
  uint16_t metrics_port() const;
  // What the metrics show, taken now (the tables' record counts under the
  // table lock). While serving, from any thread.
  ServiceSample Sample();
  // Empty when the link is logged in and the nine tables have arrived;
  // otherwise the first reason it is not (for /readyz).
  std::string NotReadyReason();

 private:
  bool Fail(const std::string& reason, std::string* error);
  bool StartHttp(HttpServer* server, const char* key, int port, const char* what,
                 std::string* error);
  void StartLink();
  void ShowIndicator(IndicatorState state) EXCLUDES(observer_mu_);
  // The core loop's sources: the command server's mailbox and the device
  // packets.
  bool ServeMailboxRequest();
  void FailMailboxRequest();
  bool ServeDevicePacket();
  void FailDevicePacket();
  bool StartMetrics(std::string* error);
  // Shutdown steps after the main loop; safe on a half-started core.
  void ShutDownServers();

  const DatabOptions options_;
  ServiceLog* const log_;
  ServiceConfig config_;
  DayFiles day_files_;
  const std::unique_ptr<JournalIndex> journal_index_;
  const std::unique_ptr<DayFilesWriter> day_files_writer_;

  // Created first at start and destroyed last at shutdown.
  std::unique_ptr<TableRegistry> registry_;

  HttpServer::Handler technician_endpoint_;
  HttpServer::Handler cabinet_endpoint_;
  std::unique_ptr<LoginThrottle> login_throttle_;
  // Lives longer than the technician HTTP server and shorter than the
  // registry.
  std::unique_ptr<TechEndpoint> tech_endpoint_;
  // The cabinet's HTTP requests and "udu" texts; lives longer than the
  // cabinet HTTP server and the core loop, shorter than the registry.
  std::unique_ptr<CabinetEndpoint> cabinet_;
  std::unique_ptr<HttpServer> technician_http_;
  std::unique_ptr<HttpServer> cabinet_http_;
  std::unique_ptr<cl> link_;
  std::unique_ptr<Replication> replication_;
  std::unique_ptr<DeviceAnswerHandler> device_answers_;
  std::unique_ptr<TFastServer> packet_server_;
  // Answers the device packets; used by the core loop only.
  std::unique_ptr<DeviceStep> device_step_;
  // JSON command server on PortCommand; its mailbox is drained by the main
  // loop.
  std::unique_ptr<server_ex> command_server_;
  // The operators' port; stopped first, as its hooks read everything above.
  std::unique_ptr<MetricsEndpoint> metrics_;

  // Handling times by command, recorded only while the metrics port is
  // open (`timing_`, fixed at Start); lives as long as the core.
  const std::unique_ptr<ServiceLatencies> latencies_;
  bool timing_ = false;
  // Counted on the request paths for the metrics: atomics only.
  std::atomic<uint64_t> technician_requests_{0};
  std::atomic<uint64_t> cabinet_requests_{0};
  std::atomic<uint64_t> device_packets_in_{0};
  std::atomic<uint64_t> mailbox_requests_{0};
  // Steady-clock times (since its epoch) of the station's last valid reply
  // and of the last table to arrive; 0 before the first.
  std::atomic<int64_t> last_station_reply_{0};
  std::atomic<int64_t> last_table_arrival_{0};

  std::atomic<uint8_t> indicator_phase_{0};
  std::atomic<bool> indicator_connected_{false};
  Mutex observer_mu_;
  std::function<void(IndicatorState)> observer_ GUARDED_BY(observer_mu_);

  const std::unique_ptr<CoreLoop> core_loop_;
  // The answers to the command server's requests ("udu" texts): the
  // cabinet's, unless a test set others before Start.
  MailboxHandler mailbox_handler_;
  // The request and the packet the core is serving (core thread only).
  MailboxRequest mailbox_request_;
  Bytes device_packet_;
  std::atomic<bool> serving_{false};
  bool started_ = false;
};

}  // namespace gate
