#pragma once

// The request handler of the technician HTTP server (`PortTeh`): takes the
// request text (body, then "&" and the query), answers the reply body
// (Windows-1251). An empty reply means refused or not recognised.
//
// Dispatch: a text holding "command" in quotes anywhere is flat JSON and its
// key "command" picks a JSON command (GetObjectsObsl here; the request,
// assignment and end-of-maintenance commands are added with
// `SetJsonCommand`); any other text is XML and its root element picks
// GetC3KartObsl, GetEventsObsl or GetEventsEObsl. Every command checks the
// technician's login (`CheckTechnician`) first and answers empty when it
// fails; an unknown command answers empty; any failure while answering
// answers empty, never an error status.
//
// Table values are copied out under the table lock and the reply is built
// after it is released; the day journal is read from a snapshot of the day
// files (or the journal index) without the lock.
//
// Logins: with a login throttle set, `CheckTechnician` asks it first, for the
// peer of the request being served (`LoginPeerScope`, set by the HTTP
// server's handler), and refuses a throttled peer without checking the
// password; it tells the throttle every outcome.
//
// Lifetime and threads: the registry, the day files and the journal index
// (when given) outlive the endpoint; the endpoint outlives the HTTP server it
// serves. `SetJsonCommand` is called before serving starts; `Handle` is then
// safe from any number of threads at once.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "gatesvc/technician/tech_table_index.h"
#include "platform/date_time.h"

namespace gate {

class DayFiles;
class JournalIndex;
class LoginThrottle;
class TableRegistry;
struct XmlTechRequest;

class TechEndpoint {
 public:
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

  // The reply to one request text. Never throws.
  std::string Handle(std::string_view request_text) const;

  // `CheckTechnician` through the endpoint's index of the accounts; for the
  // JSON commands added with SetJsonCommand. Takes the table lock.
  bool CheckTechnician(std::string_view user, std::string_view password) const;

  TableRegistry& registry() const { return *registry_; }

 private:
  std::string HandleJson(std::string_view text) const;
  std::string HandleXml(std::string_view text) const;

  std::string GetObjectsObsl(std::string_view text) const;
  std::string GetC3KartObsl(const XmlTechRequest& r) const;
  std::string GetEvents(const XmlTechRequest& r, bool by_position) const;

  TableRegistry* const registry_;
  const DayFiles* const day_files_;
  const JournalIndex* const journal_index_;
  const std::function<DateTime()> clock_;
  LoginThrottle* login_throttle_ = nullptr;
  std::map<std::string, JsonCommand, std::less<>> json_commands_;
  // Guarded by the registry's table lock.
  mutable TechTableIndex index_;
};

}  // namespace gate
