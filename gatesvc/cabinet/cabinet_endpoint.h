#pragma once

// The personal cabinet's two ways into the service.
//
// HTTP on `PortJ` (`Handle`): a request from a peer that `CabinetPeers`
// does not allow gets the empty reply and a line in the service log. A
// request text that names LK_GetObjects gets the object blocks of the first
// account (of any kind, no password asked) with the telephone number
// "Phone", converted to UTF-8; anything else, an unknown number, tables that
// have not arrived or any failure get the empty reply.
//
// Command server ("udu" texts taken from its mailbox by the core,
// `AnswerQueueRequest`): a text whose "$c$" is "udu" logs in a cabinet
// customer (kind 0, login and password compared exactly); a failed login
// (also before "lkuser" has arrived, or any failure) is answered
// `{"result":"error"}`; with the command "getobj" the answer is the
// "putobj" text with the `Factory` name; another "$c$" or another command
// gets no answer (the command server's waiting limit ends it). The answer
// is the Windows-1251 text that the wide text of every command server
// answer gives through WideToAnsiBytes. With a login throttle set, a requester
// whose address has failed too often (for that name) gets the failed
// login's answer without the password being checked, and every login that
// could be checked is told to the throttle.
//
// Both ways look the account and its objects up through one
// CabinetTableIndex under the table lock, copy the values out, and build the
// reply after the lock is released; the log is never written under it.
//
// At construction, while the port is open to everyone, a warning goes to
// the log; so does each ignored entry of `CabinetPeers`.
//
// Lifetime and threads: the registry outlives the endpoint, the endpoint
// outlives the HTTP server and the core loop that call it. `Handle` is safe
// from any number of threads at once, and together with
// `AnswerQueueRequest` on the core thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatesvc/cabinet/cabinet_peers.h"
#include "gatesvc/cabinet/cabinet_replies.h"
#include "gatesvc/cabinet/cabinet_table_index.h"

namespace gate {

class LoginThrottle;
class TableRegistry;
struct HttpRequestInfo;

struct CabinetSettings {
  std::string factory;        // `Factory`, Windows-1251
  std::string cabinet_peers;  // `CabinetPeers`, as written
};

class CabinetEndpoint {
 public:
  // Takes a system text in UTF-8 (the service log's WriteUtf8).
  using Log = std::function<void(std::string_view utf8_text)>;

  CabinetEndpoint(TableRegistry* registry, CabinetSettings settings, Log log = {});
  CabinetEndpoint(const CabinetEndpoint&) = delete;
  CabinetEndpoint& operator=(const CabinetEndpoint&) = delete;

  // The reply body of one HTTP request. Never throws.
  std::string Handle(std::string_view request_text, const HttpRequestInfo& info);
  // The same without the peer check (the reply to an allowed peer).
  std::string HandleAllowed(std::string_view request_text);

  // The answer to one command-server text (Windows-1251 bytes), or nothing.
  // Never throws.
  // `peer` is the requester's address, for the login throttle.
  std::optional<std::string> AnswerQueueRequest(std::string_view text, std::string_view peer = {});
  // Set before the core serves; the throttle outlives the endpoint.
  void SetLoginThrottle(LoginThrottle* throttle) { login_throttle_ = throttle; }

  const CabinetPeers& peers() const { return peers_; }

 private:
  std::optional<std::string> AnswerQueueRequestOrThrow(std::string_view text, std::string_view peer);
  void WriteLog(std::string_view utf8_text) const;

  TableRegistry* const registry_;
  const std::string factory_;
  const CabinetPeers peers_;
  const Log log_;
  LoginThrottle* login_throttle_ = nullptr;
  // Guarded by the registry's table lock.
  CabinetTableIndex index_;
};

}  // namespace gate
