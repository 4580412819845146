#include "gatesvc/cabinet/cabinet_endpoint.h"

#include <exception>
#include <utility>

#include "common/login_throttle.h"
#include "gatesvc/cabinet/cabinet_request.h"
#include "gatesvc/replica/field_reader.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/cp1251.h"
#include "platform/http_server.h"

namespace gate {

namespace {

// The reply fields of the "object" records, read through one set of readers
// per request (under the table lock).
class ObjectReaders {
 public:
  explicit ObjectReaders(TGFBaseC* objects)
      : name_(objects, object_field::kName),
        address_(objects, object_field::kAddress),
        number_(objects, object_field::kNumber),
        state_(objects, object_field::kGuardState) {}

  CabinetObject At(int32_t r) {
    CabinetObject o;
    o.name = name_.Text(r);
    o.address = address_.Text(r);
    o.number = number_.Text(r);
    o.state = state_.Integer(r);
    return o;
  }

 private:
  FieldReader name_;
  FieldReader address_;
  FieldReader number_;
  FieldReader state_;
};

}  // namespace

CabinetEndpoint::CabinetEndpoint(TableRegistry* registry, CabinetSettings settings, Log log)
    : registry_(registry),
      factory_(std::move(settings.factory)),
      peers_(settings.cabinet_peers),
      log_(std::move(log)),
      index_(registry->table_lock()) {
  if (peers_.open()) {
    WriteLog(
        "warning: CabinetPeers is not set, so the personal-cabinet endpoint (PortJ) gives any "
        "customer's objects and guard states to anyone who can reach it; list the addresses of the "
        "cabinet's servers in gatesvc.ini, [main] CabinetPeers=");
  }
  for (const std::string& entry : peers_.ignored()) {
    WriteLog("CabinetPeers: \"" + Cp1251ToUtf8(entry) + "\" is not an IPv4 address or range; ignored");
  }
  if (!peers_.open() && peers_.range_count() == 0) {
    WriteLog("CabinetPeers has no valid entry: the personal-cabinet endpoint refuses every peer");
  }
}

void CabinetEndpoint::WriteLog(std::string_view utf8_text) const {
  if (log_) log_(utf8_text);
}

std::string CabinetEndpoint::Handle(std::string_view request_text, const HttpRequestInfo& info) {
  if (!peers_.Allows(info.peer_address)) {
    WriteLog("personal-cabinet request from " +
             (info.peer_address.empty() ? std::string("an unknown address") : info.peer_address) +
             " refused: not in CabinetPeers");
    return {};
  }
  return HandleAllowed(request_text);
}

std::string CabinetEndpoint::HandleAllowed(std::string_view request_text) {
  try {
    const CabinetHttpRequest request = ParseCabinetRequest(request_text);
    if (!request.get_objects) return {};
    std::vector<CabinetObject> objects;
    {
      RecursiveMutexLock lock(registry_->table_lock());
      TGFBaseC* lkuser = registry_->known(KnownTable::kLkuser);
      const std::optional<CabinetAccount> account = index_.AccountByPhone(lkuser, request.phone);
      if (!account) return {};
      TGFBaseC* table = registry_->known(KnownTable::kObject);
      const std::vector<AccountLink> links =
          index_.AccountObjects(registry_->known(KnownTable::kLkuo), table, account->key);
      if (table != nullptr) {
        ObjectReaders readers(table);
        for (const AccountLink& link : links) {
          if (link.object_record != 0) objects.push_back(readers.At(link.object_record));
        }
      }
    }
    return Cp1251ToUtf8(ReplyForLkGetObjects(objects));
  } catch (...) {
    // A table read that cannot be converted, memory: the cabinet takes the
    // empty reply as "nothing found".
    return {};
  }
}

std::optional<std::string> CabinetEndpoint::AnswerQueueRequest(std::string_view text, std::string_view peer) {
  try {
    return AnswerQueueRequestOrThrow(text, peer);
  } catch (...) {
    // The queue's failure answer, rather than the requester's ten seconds
    // of waiting.
    return std::string(kQueueLoginFailed);
  }
}

std::optional<std::string> CabinetEndpoint::AnswerQueueRequestOrThrow(std::string_view text,
                                                                      std::string_view peer) {
  const UduRequest request = ParseUduRequest(text);
  if (!request.udu) return std::nullopt;
  // A guesser's address gets the failed login's answer, the right password
  // included, until its throttle ends.
  if (login_throttle_ != nullptr && !login_throttle_->Allowed(peer, request.user)) {
    return std::string(kQueueLoginFailed);
  }
  int32_t count = 0;
  std::vector<NumberedObject> objects;
  bool accounts_arrived = false;
  std::optional<CabinetAccount> account;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* lkuser = registry_->known(KnownTable::kLkuser);
    accounts_arrived = lkuser != nullptr;
    account = index_.CustomerByLogin(lkuser, request.user, request.password);
    if (account && request.command == "getobj") {
      TGFBaseC* table = registry_->known(KnownTable::kObject);
      const std::vector<AccountLink> links =
          index_.AccountObjects(registry_->known(KnownTable::kLkuo), table, account->key);
      count = static_cast<int32_t>(links.size());
      if (table != nullptr) {
        ObjectReaders readers(table);
        for (size_t i = 0; i < links.size(); ++i) {
          if (links[i].object_record == 0) continue;
          objects.push_back({static_cast<int32_t>(i + 1), readers.At(links[i].object_record)});
        }
      }
    }
  }
  // Told after the table lock is released (the throttle may log). A login
  // before the accounts have arrived could not be checked and is no failure.
  if (login_throttle_ != nullptr && accounts_arrived) {
    login_throttle_->Note(peer, request.user, account.has_value());
  }
  if (!account) return std::string(kQueueLoginFailed);
  if (request.command != "getobj") return std::nullopt;
  // Every answer of the command server leaves as a wide text turned into
  // the ANSI code page. Each of the 256 Windows-1251 bytes has a character
  // of its own that turns back into that byte, so the round trip gives the
  // Windows-1251 text unchanged and is not made.
  return PutobjText(factory_, count, objects);
}

}  // namespace gate
