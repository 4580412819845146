#include "gatesvc/core/datab.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "gatesvc/cabinet/cabinet_endpoint.h"
#include "gatesvc/commands/command_work.h"
#include "gatesvc/commands/server_ex.h"
#include "common/login_throttle.h"
#include "gatesvc/core/core_loop.h"
#include "gatesvc/core/descriptor_limit.h"
#include "gatesvc/core/service_log.h"
#include "gatesvc/devices/device_step.h"
#include "gatesvc/technician/tech_endpoint.h"
#include "gatesvc/journal/day_files_writer.h"
#include "gatesvc/link/device_answer.h"
#include "gatesvc/link/link_settings.h"
#include "gatesvc/link/link_thread.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/link/other_traffic.h"
#include "gatesvc/link/replication.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/sockets/fast_server.h"
#include "gatesvc/journal/journal_index.h"
#include "platform/cp1251.h"
#include "gatesvc/metrics/metrics_endpoint.h"
#include "gatesvc/metrics/service_latencies.h"
#include "tables/table.h"
#include "version.h"

namespace gate {

namespace {

int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

std::optional<double> SecondsSince(int64_t steady_ticks) {
  if (steady_ticks == 0) return std::nullopt;
  const auto age = std::chrono::steady_clock::duration(SteadyNow() - steady_ticks);
  return std::chrono::duration<double>(age).count();
}

uint32_t Length32(ByteSpan b) {
  return static_cast<uint32_t>(std::min<size_t>(b.size(), std::numeric_limits<uint32_t>::max()));
}

}  // namespace

datab::datab(DatabOptions options, ServiceLog* log)
    : options_(std::move(options)),
      log_(log),
      day_files_(options_.folder / "temp"),
      journal_index_(std::make_unique<JournalIndex>()),
      day_files_writer_(std::make_unique<DayFilesWriter>(
          &day_files_,
          DayFilesWriter::Observer{
              .reloaded = [index = journal_index_.get()](
                              const DayFilesSnapshot& files) { index->Rebuild(files); },
              .changed =
                  [index = journal_index_.get()](const DayFilesSnapshot& files,
                                                 DayFileKind kind, uint64_t offset,
                                                 uint64_t length) {
                    index->OnChunk(files, kind, offset, length);
                  }},
          [log](std::string_view text) {
            if (log) log->Write(text);
          })),
      latencies_(std::make_unique<ServiceLatencies>()),
      core_loop_(std::make_unique<CoreLoop>([log](std::string_view text) {
        if (log) log->WriteUtf8(text);
      })) {
  core_loop_->AddSource({.name = "command server request",
                         .serve_one = [this] { return ServeMailboxRequest(); },
                         .fail_current = [this] { FailMailboxRequest(); }});
  core_loop_->AddSource({.name = "device packet",
                         .serve_one = [this] { return ServeDevicePacket(); },
                         .fail_current = [this] { FailDevicePacket(); }});
}

datab::~datab() { Stop(); }

bool datab::Fail(const std::string& reason, std::string* error) {
  if (log_) {
    log_->WriteUtf8(reason);
    log_->Flush();
  }
  if (error) *error = reason;
  ShutDownServers();
  return false;
}

bool datab::StartHttp(HttpServer* server, const char* key, int port, const char* what,
                      std::string* error) {
  std::string reason;
  if (!server->Start(&reason)) {
    return Fail(std::string(what) + " (" + key + "=" + std::to_string(port) +
                    ") is not running: " + reason,
                error);
  }
  return true;
}

bool datab::Start(std::string* error) {
  if (started_) {
    if (error) *error = "the service core was started already";
    return false;
  }
  started_ = true;

  // The configuration comes first: the two extension keys give the ports of
  // the packet server and the command server, which start before the rest.
  config_ = LoadServiceConfig(options_.folder);
  // Nobody reads the handling times while the metrics port is closed, so
  // they are not taken then.
  timing_ = config_.port_metrics != 0;
  struct PortKey {
    const char* key;
    int port;
  } const ports[] = {{"PortTeh", config_.port_teh},
                     {"PortJ", config_.port_j},
                     {"PortDevice", config_.port_device},
                     {"PortCommand", config_.port_command}};
  for (const PortKey& p : ports) {
    if (!IsPortNumber(p.port)) {
      return Fail(std::string(kServiceConfigFile) + ": " + p.key + "=" + std::to_string(p.port) +
                      " is not a TCP port number",
                  error);
    }
  }

  // The link and the station's day files need "temp/" under the working
  // folder.
  std::error_code ec;
  std::filesystem::create_directories(day_files_.folder(), ec);
  if (ec && log_) {
    log_->WriteUtf8("cannot create the folder " + day_files_.folder().string() + ": " +
                    ec.message());
  }

  // Every server's connections stay below the descriptor limit, with a
  // reserve left for the day files, the log and the link.
  const uint64_t descriptor_limit = RaiseDescriptorLimit();
  const ConnectionCaps caps = FitConnectionCaps(
      {static_cast<uint64_t>(config_.max_device_connections),
       static_cast<uint64_t>(config_.max_http_connections),
       static_cast<uint64_t>(config_.max_http_connections), ServerExOptions{}.max_connections},
      descriptor_limit, static_cast<uint64_t>(config_.descriptor_reserve));
  if (log_) log_->WriteUtf8(DescribeCaps(descriptor_limit, caps));

  // Table registry: all nine table positions -1, the table lock.
  registry_ = std::make_unique<TableRegistry>();

  // Binary packet server, client protocol mode 4. Its diagnostic texts go
  // to the service's log (and so, without a window, to standard error). Each
  // packet it queues wakes the main loop.
  {
    FastServerOptions device;
    device.port = static_cast<uint16_t>(config_.port_device);
    device.any_free_port = config_.port_device == 0;
    device.mode = 4;
    device.max_connections = caps.device;
    device.max_connections_per_peer = static_cast<size_t>(config_.max_device_connections_per_peer);
    packet_server_ = std::make_unique<TFastServer>(
        device,
        [log = log_](const std::string& text) {
          if (log) log->Write(text);
        },
        [this] { Wake(); });
    std::string reason;
    if (!packet_server_->Start(&reason)) {
      // The packet server speaks Windows-1251, as its log lines do.
      return Fail("binary packet server (PortDevice=" + std::to_string(config_.port_device) +
                      ") is not running: " + Cp1251ToUtf8(reason),
                  error);
    }
  }

  // JSON command server. Files live in `FileFolder` (the working folder
  // unless set; a relative one is taken under it); each request it puts
  // into its mailbox wakes the main loop.
  {
    ServerExOptions command;
    command.port = static_cast<uint16_t>(config_.port_command);
    command.any_free_port = config_.port_command == 0;
    command.file_folder = options_.folder / config_.file_folder;
    command.file_password = config_.file_password;
    command.max_connections = caps.command;
    command_server_ = std::make_unique<server_ex>(
        std::move(command),
        [log = log_](const std::string& text) {
          if (log) log->Write(text);
        },
        [this] { Wake(); });
    std::string reason;
    if (!command_server_->Start(&reason)) {
      return Fail("JSON command server (PortCommand=" + std::to_string(config_.port_command) +
                      ") is not running: " + reason,
                  error);
    }
  }

  // Failed logins are throttled by peer on every login path.
  login_throttle_ = std::make_unique<LoginThrottle>(
      LoginThrottleOptions{.user_failures = config_.login_failures_per_user,
                           .peer_failures = config_.login_failures_per_peer,
                           .first_block = std::chrono::seconds(config_.login_throttle_seconds)},
      [log = log_](const std::string& text) {
        if (log) log->Write(text);
      });

  HttpServerOptions http = options_.http;
  http.port = static_cast<uint16_t>(config_.port_teh);
  http.max_connections = static_cast<int>(caps.technician);
  http.max_connections_per_peer = config_.max_http_connections_per_peer;
  http.head_timeout = std::chrono::milliseconds(config_.http_head_timeout_ms);
  HttpServer::PeerHandler technician;
  if (technician_endpoint_) {
    technician = [handler = technician_endpoint_](std::string_view text, const HttpRequestInfo&) {
      return handler(text);
    };
  } else {
    tech_endpoint_ =
        std::make_unique<TechEndpoint>(registry_.get(), &day_files_, journal_index_.get());
    // The link starts before the endpoint serves and stops after it. Its
    // login flag stays up from a disconnect to the next attempt, so the
    // connection counts too.
    tech_endpoint_->SetStationAccess({.link_logged_in = [this] { return link_ && link_->connected() && link_->logged_in(); },
                                      .server_host = config_.server_host.address,
                                      .remote_access_password = config_.pud,
                                      .library_path = config_.station_library});
    tech_endpoint_->SetLogSink([log = log_](std::string_view text) {
      if (log) log->Write(text);
    });
    tech_endpoint_->SetLoginThrottle(login_throttle_.get());
    if (timing_) tech_endpoint_->SetLatencies(&latencies_->technician);
    technician = [endpoint = tech_endpoint_.get()](std::string_view text, const HttpRequestInfo& info) {
      LoginPeerScope scope(info.peer_address);
      return endpoint->Handle(text);
    };
  }
  technician = [h = std::move(technician), count = &technician_requests_](std::string_view text,
                                                                          const HttpRequestInfo& info) {
    count->fetch_add(1, std::memory_order_relaxed);
    return h(text, info);
  };
  technician_http_ = std::make_unique<HttpServer>(http, std::move(technician));
  // The cabinet answers on PortJ and the command server's "udu" texts,
  // unless a test replaced either.
  cabinet_ = std::make_unique<CabinetEndpoint>(
      registry_.get(), CabinetSettings{config_.factory, config_.cabinet_peers},
      [log = log_](std::string_view text) {
        if (log) log->WriteUtf8(text);
      });
  cabinet_->SetLoginThrottle(login_throttle_.get());
  if (!mailbox_handler_) {
    mailbox_handler_ = [this](const MailboxRequest& r) -> std::optional<std::string> {
      if (!cabinet_) return std::nullopt;
      return cabinet_->AnswerQueueRequest(r.text, r.peer);
    };
  }
  http.port = static_cast<uint16_t>(config_.port_j);
  http.max_connections = static_cast<int>(caps.cabinet);
  cabinet_http_ = std::make_unique<HttpServer>(
      http, HttpServer::PeerHandler([c = cabinet_.get(), test = cabinet_endpoint_,
                                     count = &cabinet_requests_,
                                     times = timing_ ? &latencies_->cabinet : nullptr](
                                        std::string_view text, const HttpRequestInfo& info) {
        count->fetch_add(1, std::memory_order_relaxed);
        const LatencyTimer timer(times != nullptr);
        std::string reply = test ? test(text) : c->Handle(text, info);
        // The cabinet answers a text that names LK_GetObjects anywhere.
        if (times) times->RecordAt(text.find("LK_GetObjects") != text.npos ? 0 : 1, timer.Elapsed());
        return reply;
      }));

  StartLink();

  // The device packets: answered from the tables and the journal index,
  // type-2 commands relayed to the station through the link.
  device_step_ = std::make_unique<DeviceStep>(
      registry_.get(), journal_index_.get(), config_.factory,
      DeviceStep::Hooks{
          .send_packet = [server = packet_server_.get()](ByteSpan e) { return server->SendPacket(e); },
          .relay = [link = link_.get()](ByteSpan r) { return link->Send(MessageKind::kDeviceRelay, r); },
          .log = [log = log_](std::string_view text) {
            if (log) log->Write(text);
          },
          .clock = options_.clock});

  if (!StartHttp(technician_http_.get(), "PortTeh", config_.port_teh,
                 "technician HTTP endpoint", error)) {
    return false;
  }
  if (!StartHttp(cabinet_http_.get(), "PortJ", config_.port_j, "personal-cabinet HTTP endpoint",
                 error)) {
    return false;
  }

  if (!StartMetrics(error)) return false;

  core_loop_->Start();
  serving_.store(true, std::memory_order_release);
  if (log_) {
    log_->WriteUtf8("gatesvc " + std::string(kVersionText) +
                    " started: technician endpoint on port " +
                    std::to_string(technician_port()) + ", cabinet endpoint on port " +
                    std::to_string(cabinet_port()) + ", packet server on port " +
                    std::to_string(device_port()) + ", command server on port " +
                    std::to_string(command_port()) +
                    (metrics_ ? ", metrics on port " + std::to_string(metrics_port()) : ""));
  }
  return true;
}

bool datab::StartMetrics(std::string* error) {
  if (config_.port_metrics == 0) return true;
  if (!IsPortNumber(config_.port_metrics)) {
    return Fail(std::string(kServiceConfigFile) +
                    ": PortMetrics=" + std::to_string(config_.port_metrics) +
                    " is not a TCP port number",
                error);
  }
  HttpServerOptions options;
  options.port = static_cast<uint16_t>(config_.port_metrics);
  options.bind_address = config_.metrics_address;
  options.threads = 1;
  options.max_connections = 16;
  metrics_ = std::make_unique<MetricsEndpoint>(
      options, MetricsHooks{.sample = [this] { return Sample(); },
                            .not_alive =
                                [this] {
                                  // The core loop answers a wake-up at once
                                  // unless it is stuck.
                                  return core_loop_->Ping(std::chrono::seconds(2))
                                             ? std::string()
                                             : std::string("the main loop does not answer");
                                },
                            .not_ready = [this] { return NotReadyReason(); }});
  std::string reason;
  if (!metrics_->Start(&reason)) {
    return Fail("metrics endpoint (PortMetrics=" + std::to_string(config_.port_metrics) +
                    ") is not running: " + reason,
                error);
  }
  return true;
}

uint16_t datab::metrics_port() const { return metrics_ ? metrics_->port() : 0; }

ServiceSample datab::Sample() {
  ServiceSample s;
  if (link_) {
    s.link_connected = link_->connected();
    s.link_logged_in = link_->logged_in();
    s.link_connects = link_->connections();
    s.link_step_failures = link_->step_failures();
    s.link_queue_depth = link_->queued();
    s.link_queue_dropped = link_->queue_dropped();
    s.link_messages_sent = link_->frames_sent();
    s.link_bytes_sent = link_->bytes_sent();
    s.link_messages_received = link_->frames_received();
    s.link_bytes_received = link_->bytes_received();
  }
  s.seconds_since_station_reply = SecondsSince(last_station_reply_.load(std::memory_order_relaxed));
  s.seconds_since_table_change = SecondsSince(last_table_arrival_.load(std::memory_order_relaxed));
  if (registry_) {
    // Names and counts copied under the lock; formatted by the caller.
    RecursiveMutexLock lock(registry_->table_lock());
    s.tables.reserve(registry_->size());
    for (size_t i = 0; i < registry_->size(); ++i) {
      const TGFBaseC* table = registry_->at(i);
      s.tables.push_back({table->NameTable(), table->Count()});
    }
  }
  s.endpoints = {{"technician", technician_requests_.load(std::memory_order_relaxed)},
                 {"cabinet", cabinet_requests_.load(std::memory_order_relaxed)}};
  if (timing_) latencies_->AddTo(&s);
  s.device_packets_in = device_packets_in_.load(std::memory_order_relaxed);
  if (packet_server_) {
    s.device_connections = packet_server_->open_connections();
    s.device_packets_out = packet_server_->packets_out();
    s.device_packets_dropped = packet_server_->dropped_packets();
  }
  s.mailbox_requests = mailbox_requests_.load(std::memory_order_relaxed);
  if (command_server_) {
    s.mailbox_depth = command_server_->mailbox()->occupied();
    s.mailbox_timeouts = command_server_->answer_timeouts();
    s.command_frames_ignored = command_server_->ignored_frames();
  }
  {
    // The snapshot is let go at once: one held while a chunk arrives would
    // make the chunk copy its file.
    const auto day = day_files_.Snapshot();
    for (const DayFileKind kind : {DayFileKind::kFm8, DayFileKind::kFp8, DayFileKind::kFz8}) {
      s.day_files.push_back({std::string(DayFiles::ExtensionOf(kind)).substr(1), day->file(kind).size()});
    }
  }
  s.journal_index_entries = journal_index_->entry_count();
  s.core_passes = core_loop_->pass_count();
  s.core_failed_items = core_loop_->failed_items();
  s.log_lines_dropped = log_ ? log_->dropped() : 0;
  return s;
}

std::string datab::NotReadyReason() {
  if (!link_ || !link_->connected() || !link_->logged_in()) {
    return "not logged in to the message server";
  }
  if (!registry_) return "the service core is not serving";
  RecursiveMutexLock lock(registry_->table_lock());
  for (size_t i = 0; i < kKnownTableCount; ++i) {
    const auto table = static_cast<KnownTable>(i);
    if (registry_->position(table) < 0) {
      return "table " + std::string(KnownTableName(table)) + " has not arrived";
    }
  }
  return {};
}

void datab::StartLink() {
  LinkHooks hooks;
  const std::filesystem::path ini = options_.folder / kServiceConfigFile;
  hooks.read_settings = [ini] { return ReadLinkSettingsFile(ini.string()); };
  hooks.reload_day_files = [this] { ReloadDayFiles(); };
  hooks.poll_entry = [this]() -> std::optional<PollEntry> {
    if (!day_files_.ready()) return std::nullopt;
    const auto snap = day_files_.Snapshot();
    return PollEntry{snap->base_name, Length32(snap->names()), Length32(snap->data()),
                     Length32(snap->index())};
  };
  hooks.redraw_indicator = [this](LinkIndicator state) {
    // Called after every valid reply (and at a connect or disconnect).
    if (state.connected) last_station_reply_.store(SteadyNow(), std::memory_order_relaxed);
    indicator_phase_.store(state.phase, std::memory_order_release);
    indicator_connected_.store(state.connected, std::memory_order_release);
    ShowIndicator({state.phase, state.connected});
  };
  LinkOptions link_options;
  link_options.log_path = options_.folder / kServiceLogFile;
  link_options.message_cap = static_cast<size_t>(config_.max_message_mb) << 20;
  // The link's lines go through the service's log: the same file, and
  // without a window standard error too.
  if (log_) link_options.log_sink = log_->Sink();
  link_ = std::make_unique<cl>(std::move(hooks), std::move(link_options));
  // The handlers of the link are installed before its thread starts.
  replication_ = std::make_unique<Replication>(registry_.get(), link_.get());
  // Whoever watches the service sees each table arrive with its size.
  {
    replication_->SetLoadObserver([log = log_, arrival = &last_table_arrival_](
                                      const std::string& table, int32_t records, bool whole) {
      arrival->store(SteadyNow(), std::memory_order_relaxed);
      if (log) log->Write("table " + table + " loaded: " + std::to_string(records) + " records" +
                 (whole ? "" : " (image broken, loading stopped there)"));
    });
  }
  // The packet server outlives the link thread (see ShutDownServers).
  device_answers_ = std::make_unique<DeviceAnswerHandler>(
      [server = packet_server_.get()](ByteSpan entry) { return server->SendPacket(entry); },
      [log = log_](std::string_view text) {
        if (log) log->Write(text);
      });
  InstallOtherTraffic(link_.get(), day_files_writer_.get(), device_answers_.get());
  link_->Start();
}

void datab::Stop() {
  core_loop_->Stop();
  const bool was_serving = serving_.exchange(false, std::memory_order_acq_rel);
  ShutDownServers();
  if (was_serving && log_) {
    log_->WriteUtf8("gatesvc stopped");
    log_->Flush();
  }
}

void datab::ShutDownServers() {
  if (metrics_) metrics_->Stop();
  metrics_.reset();
  if (command_server_) command_server_->Stop();
  command_server_.reset();
  if (technician_http_) technician_http_->Stop();
  technician_http_.reset();
  tech_endpoint_.reset();
  if (cabinet_http_) cabinet_http_->Stop();
  cabinet_http_.reset();
  cabinet_.reset();
  // The link hands the station's device answers to the packet server: it
  // ends first.
  if (link_) link_->Terminate();
  if (packet_server_) packet_server_->Stop();
  device_step_.reset();
  packet_server_.reset();
  // The tables' change images went to the link, which is about to go.
  if (registry_) registry_->SetSendHandler(nullptr);
  replication_.reset();
  link_.reset();
  device_answers_.reset();
  // The table registry with the table lock goes last, when no thread that
  // could use it is left.
  registry_.reset();
  login_throttle_.reset();
}

void datab::Wake() { core_loop_->Wake(); }

uint64_t datab::pass_count() const { return core_loop_->pass_count(); }

std::string datab::CheckAlive(std::chrono::milliseconds limit) {
  if (!serving() || !registry_) return "the service core is not serving";
  if (!core_loop_->Ping(limit)) {
    return "the main loop did not answer within " + std::to_string(limit.count()) + " ms";
  }
  RecursiveMutex* lock = registry_->table_lock();
  if (!lock->TryLockFor(limit)) {
    return "the table lock was not released within " + std::to_string(limit.count()) + " ms";
  }
  lock->Unlock();
  return {};
}

bool datab::ServeMailboxRequest() {
  if (!command_server_) return false;
  // Without the cabinet's answers a request gets none, and its requester
  // ends with its own waiting limit.
  const LatencyTimer timer(timing_);
  if (!ServeOneRequest(command_server_->mailbox(), mailbox_handler_, &mailbox_request_)) {
    return false;
  }
  mailbox_requests_.fetch_add(1, std::memory_order_relaxed);
  if (timing_) {
    latencies_->mailbox.Record(ServiceLatencies::MailboxCommandOf(mailbox_request_.text),
                               timer.Elapsed());
  }
  return true;
}

void datab::FailMailboxRequest() {
  // The queue's failure answer, at once rather than after the requester's
  // ten seconds.
  if (!command_server_) return;
  static constexpr char kFailure[] = "{\"result\":\"error\"}";
  command_server_->mailbox()->PutAnswer(AsByteSpan(std::string_view(kFailure)),
                                        mailbox_request_.slot, mailbox_request_.sequence);
}

bool datab::ServeDevicePacket() {
  if (!packet_server_ || !packet_server_->GetPacket(&device_packet_)) return false;
  device_packets_in_.fetch_add(1, std::memory_order_relaxed);
  const LatencyTimer timer(timing_);
  device_step_->Serve(device_packet_);
  if (timing_) {
    // The core's form: the connection's GUID, then the type byte.
    const uint8_t type = device_packet_.size() > 16 ? device_packet_[16] : 0;
    latencies_->device.RecordAt(ServiceLatencies::DeviceTypeIndex(type), timer.Elapsed());
  }
  return true;
}

void datab::FailDevicePacket() {
  // The empty answer releases the device, which would otherwise wait for
  // the answer that never comes.
  if (packet_server_ && device_packet_.size() >= 16) {
    packet_server_->SendPacket(ByteSpan(device_packet_.data(), 16));
  }
}

void datab::ReloadDayFiles() {
  // Called by the link after each connect and at a change of date; a
  // reload that fails (memory for a large journal) keeps the copies as they
  // were, and the next connect or day tries again.
  try {
    day_files_writer_->Reload(options_.clock ? options_.clock() : NowLocal());
  } catch (const std::exception& e) {
    if (log_) log_->WriteUtf8(std::string("the day files were not reloaded: ") + e.what());
  }
}

IndicatorState datab::indicator() const {
  return {indicator_phase_.load(std::memory_order_acquire),
          indicator_connected_.load(std::memory_order_acquire)};
}

void datab::SetIndicatorObserver(std::function<void(IndicatorState)> observer) {
  MutexLock lock(&observer_mu_);
  observer_ = std::move(observer);
}

void datab::ShowIndicator(IndicatorState state) {
  MutexLock lock(&observer_mu_);
  if (observer_) observer_(state);
}

void datab::SetTechnicianEndpoint(HttpServer::Handler handler) {
  technician_endpoint_ = std::move(handler);
}

void datab::SetCabinetEndpoint(HttpServer::Handler handler) {
  cabinet_endpoint_ = std::move(handler);
}

uint16_t datab::technician_port() const {
  return technician_http_ ? technician_http_->port() : 0;
}

uint16_t datab::cabinet_port() const { return cabinet_http_ ? cabinet_http_->port() : 0; }

uint16_t datab::device_port() const { return packet_server_ ? packet_server_->port() : 0; }

uint16_t datab::command_port() const { return command_server_ ? command_server_->port() : 0; }

}  // namespace gate
