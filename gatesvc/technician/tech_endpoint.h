#pragma once

// The request handler of the technician HTTP server (`PortTeh`): takes the
// request text (body, then "&" and the query), answers the reply body
// (Windows-1251). An empty reply means refused or not recognised.
//
// Dispatch: a text holding "command" in quotes anywhere is flat JSON and its
// key "command" picks a JSON command (GetObjectsObsl; the request and
// assignment lists GetZayavki and GetPoruch; their edits PZayavka, RZayavka,
// PPoruch and RPoruch; the end of maintenance and of instruction EndObsl and
// EndInstr; more may be added with `SetJsonCommand`); any other text is XML
// and its root element picks
// GetC3KartObsl, GetEventsObsl or GetEventsEObsl. Every command checks the
// technician's login (`CheckTechnician`) first and answers empty when it
// fails; an unknown command answers empty; any failure while answering
// answers empty, never an error status.
//
// Table values are copied out under the table lock and the reply is built
// after it is released; the day journal is read from a snapshot of the day
// files (or the journal index) without the lock.
//
// Edits: a request or assignment is edited only when it is addressed to the
// technician who asks (another's record is treated as an unknown key: "ok",
// nothing changed). The edit runs through the table engine's edit cycle
// under the table lock and answers {"rez":"ok"} only when the change image
// went to the link's queue; while the link is not logged in, or when its
// queue refuses the image, nothing is changed and the reply is empty, so
// the technician program keeps its list and the technician can send again.
//
// End of maintenance / instruction: only of the technician's own object
// (tech_maintenance_end.h); the station's library is called after the table
// lock is released; the reply is always empty. Every call that did not
// happen or failed, and every edit that could not be sent, writes one line
// to the log sink (never under the table lock).
//
// Logins: with a login throttle set, `CheckTechnician` asks it first, for the
// peer of the request being served (`LoginPeerScope`, set by the HTTP
// server's handler), and refuses a throttled peer without checking the
// password; it tells the throttle every outcome.
//
// Lifetime and threads: the registry, the day files and the journal index
// (when given) outlive the endpoint; the endpoint outlives the HTTP server it
// serves. `SetJsonCommand`, `SetStationAccess`, `SetLogSink` and
// `SetLatencies` are called before serving starts; `Handle` is then
// safe from any number of threads at once.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "gatesvc/technician/tech_events.h"
#include "gatesvc/technician/tech_maintenance_end.h"
#include "gatesvc/technician/tech_table_index.h"
#include "platform/date_time.h"
#include "platform/station_library.h"

namespace gate {

class CommandLatencies;
class DayFiles;
class JournalIndex;
class TGFBaseC;
enum class KnownTable : uint8_t;
class LoginThrottle;
class TableRegistry;
struct XmlTechRequest;

// What the edits and the end of maintenance need from the service.
struct TechStationAccess {
  // Whether the link is logged in to the message server; edits are not
  // made while it is not. Empty: never logged in.
  std::function<bool()> link_logged_in;
  std::string server_host;             // [ServerHost] Address
  std::string remote_access_password;  // `PUD`, Windows-1251; only its MD5 is kept
  std::string library_path = "libmarvosdk.so";
};

class TechEndpoint {
 public:
  // Takes a line (Windows-1251) for the service log.
  using LogSink = std::function<void(std::string_view text)>;

  // A JSON command: the whole request text in, the reply out. It runs the
  // login check itself (its keys may differ).
  using JsonCommand = std::function<std::string(std::string_view text)>;

  // `journal_index` may be null: events then walk the whole day. `clock`
  // gives the local date-time (NowLocal when empty).
  TechEndpoint(TableRegistry* registry, const DayFiles* day_files,
               const JournalIndex* journal_index = nullptr,
               std::function<DateTime()> clock = {});
  TechEndpoint(const TechEndpoint&) = delete;
  TechEndpoint& operator=(const TechEndpoint&) = delete;

  // Throttles failed logins; set before serving starts. The throttle
  // outlives the endpoint.
  void SetLoginThrottle(LoginThrottle* throttle) { login_throttle_ = throttle; }

  // Adds or replaces the JSON command `name` (compared exactly).
  void SetJsonCommand(std::string name, JsonCommand command);
  // Until set, edits are refused (no link) and the library's default name
  // is used with an empty host and the MD5 of the empty password.
  void SetStationAccess(TechStationAccess access);
  void SetLogSink(LogSink sink);
  // Records each request's handling time by command name (unknown names as
  // "other"); set before serving starts. Null, as it starts: nothing timed.
  void SetLatencies(CommandLatencies* latencies) { latencies_ = latencies; }

  // The reply to one request text. Never throws.
  std::string Handle(std::string_view request_text) const;

  // `CheckTechnician` through the endpoint's index of the accounts; for the
  // JSON commands added with SetJsonCommand. Takes the table lock.
  bool CheckTechnician(std::string_view user, std::string_view password) const;

  TableRegistry& registry() const { return *registry_; }

 private:
  // The technician's login checked under a hold of the table lock that the
  // request goes on using (tech_endpoint.cc).
  class LoginHold;

  // `*command` names the command asked for, when it is a known one.
  std::string HandleJson(std::string_view text, std::string_view* command) const;
  std::string HandleXml(std::string_view text, std::string_view* command) const;

  std::string GetObjectsObsl(std::string_view text) const;
  std::string GetC3KartObsl(const XmlTechRequest& r) const;
  std::string GetEvents(const XmlTechRequest& r, bool by_position) const;

  std::string GetZayavki(std::string_view text) const;
  std::string GetPoruch(std::string_view text) const;
  // PZayavka (done = false) and RZayavka (done = true).
  std::string EditRequest(std::string_view text, bool done) const;
  // PPoruch (done = false) and RPoruch (done = true).
  std::string EditAssignment(std::string_view text, bool done) const;
  std::string EndObsl(std::string_view text) const;
  std::string EndInstr(std::string_view text) const;

  // Edits the first record of `table` with the key when `login_field`
  // holds the user; the reply to the edit command `command`.
  std::string EditOwnRecord(std::string_view command, KnownTable table, TechTableIndex::TaskTable which,
                            int login_field, std::string_view user, int32_t key,
                            const std::function<void(TGFBaseC&)>& set_fields) const;
  bool LinkLoggedIn() const { return access_.link_logged_in && access_.link_logged_in(); }
  void Log(std::string_view text) const;

  TableRegistry* const registry_;
  const DayFiles* const day_files_;
  const JournalIndex* const journal_index_;
  const std::function<DateTime()> clock_;
  LoginThrottle* login_throttle_ = nullptr;
  std::map<std::string, JsonCommand, std::less<>> json_commands_;
  TechStationAccess access_;
  RemoteAccess remote_access_;
  StationLibrary library_;
  LogSink log_;
  CommandLatencies* latencies_ = nullptr;
  // Guarded by the registry's table lock.
  mutable TechTableIndex index_;
  mutable EventClassLines class_lines_;
};

}  // namespace gate
