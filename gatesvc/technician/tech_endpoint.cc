#include "gatesvc/technician/tech_endpoint.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "common/flatjson.h"
#include "common/login_throttle.h"
#include "gatesvc/technician/tech_events.h"
#include "gatesvc/technician/tech_replies.h"
#include "gatesvc/technician/tech_request.h"
#include "gatesvc/technician/tech_tables.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/replica/table_registry.h"

namespace gate {

TechEndpoint::TechEndpoint(TableRegistry* registry, const DayFiles* day_files,
                           const JournalIndex* journal_index, std::function<DateTime()> clock)
    : registry_(registry),
      day_files_(day_files),
      journal_index_(journal_index),
      clock_(clock ? std::move(clock) : std::function<DateTime()>(NowLocal)),
      index_(registry->table_lock()) {
  SetJsonCommand("GetObjectsObsl", [this](std::string_view text) { return GetObjectsObsl(text); });
}

void TechEndpoint::SetJsonCommand(std::string name, JsonCommand command) {
  json_commands_[std::move(name)] = std::move(command);
}

std::string TechEndpoint::Handle(std::string_view request_text) const {
  try {
    return IsJsonRequest(request_text) ? HandleJson(request_text) : HandleXml(request_text);
  } catch (...) {
    // Whatever went wrong (a table read that cannot be converted, memory),
    // the technician program takes the empty reply as no answer.
    return {};
  }
}

bool TechEndpoint::CheckTechnician(std::string_view user, std::string_view password) const {
  const std::string_view peer = LoginPeerScope::Current();
  if (login_throttle_ && !login_throttle_->Allowed(peer, user)) return false;
  bool ok = false;
  // Before the accounts have arrived from the station no login can succeed;
  // such a refusal is no failed guess and is not counted.
  bool decided = false;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    const TGFBaseC* accounts = registry_->known(KnownTable::kLkuser);
    decided = accounts != nullptr;
    try {
      ok = index_.IsTechnician(registry_->known(KnownTable::kLkuser), user, password);
    } catch (const TechReadError&) {
      ok = false;  // an account kind that is not a number names no technician
    }
  }
  if (login_throttle_ && decided) login_throttle_->Note(peer, user, ok);
  return ok;
}

std::string TechEndpoint::HandleJson(std::string_view text) const {
  const auto it = json_commands_.find(JsonValue(text, "command"));
  if (it == json_commands_.end()) return {};
  return it->second(text);
}

std::string TechEndpoint::HandleXml(std::string_view text) const {
  const std::optional<XmlTechRequest> r = ParseXmlTechRequest(text);
  if (!r) return {};
  const bool card = r->command == "GetC3KartObsl";
  const bool events = r->command == "GetEventsObsl";
  const bool events_e = r->command == "GetEventsEObsl";
  if (!card && !events && !events_e) return {};
  // The technician program sends its login with every request; without this
  // check anyone who reaches the port could read any object's card and events.
  if (!CheckTechnician(r->user, r->password)) return {};
  return card ? GetC3KartObsl(*r) : GetEvents(*r, events_e);
}

std::string TechEndpoint::GetObjectsObsl(std::string_view text) const {
  const std::string user = JsonValue(text, "user");
  const std::string password = JsonValue(text, "password");
  if (!CheckTechnician(user, password)) return {};
  std::vector<TechObjectEntry> objects;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    for (const int32_t r : index_.ObjectRecordsOf(table, user)) objects.push_back(ObjectEntryAt(table, r));
  }
  return ReplyForGetObjects(objects);
}

std::string TechEndpoint::GetC3KartObsl(const XmlTechRequest& r) const {
  std::optional<std::vector<CardZone>> zones;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    if (const std::optional<int32_t> record = index_.MaintainedObjectRecord(table, r.number_obj)) {
      const MaintainedObject object = MaintainedObjectAt(table, *record, r.number_obj);
      TGFBaseC* obslrt = registry_->known(KnownTable::kObslrt);
      zones.emplace();
      for (const int32_t row : index_.CardRecordsOf(obslrt, object.key)) zones->push_back(CardZoneAt(obslrt, row));
    }
  }
  return ReplyForCard(zones);
}

std::string TechEndpoint::GetEvents(const XmlTechRequest& r, bool by_position) const {
  const EventsPaging paging = by_position ? EventsPaging::kByPosition : EventsPaging::kByCount;
  std::optional<MaintainedObject> object;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    if (const std::optional<int32_t> record = index_.MaintainedObjectRecord(table, r.number_obj)) {
      object = MaintainedObjectAt(table, *record, r.number_obj);
    }
  }
  if (!object) return ReplyForEvents(paging, std::nullopt, {});
  const EventsObjectState state = StateOfMaintainedObject(*object, clock_());

  std::vector<JournalEvent> kept = MaintenanceEvents(
      *day_files_, journal_index_, r.number_obj, SecondsOfDay(object->start_time), paging, r.count);

  std::unordered_map<int32_t, std::optional<EventClassLook>> classes;
  for (const JournalEvent& e : kept) classes.emplace(e.record.class_code, std::nullopt);
  {
    RecursiveMutexLock lock(registry_->table_lock());
    LookUpEventClasses(registry_->known(KnownTable::kEvclass), &classes);
  }

  std::vector<TechEvent> events;
  events.reserve(kept.size());
  for (JournalEvent& e : kept) {
    TechEvent t;
    t.hour = e.time.hour;
    t.minute = e.time.minute;
    t.second = e.time.second;
    // A class without an "evclass" record shows an empty name and zero
    // colours, never those of the event before it.
    if (const std::optional<EventClassLook>& look = classes[e.record.class_code]) {
      t.class_name = look->name;
      t.text_colour = look->text_colour;
      t.back_colour = look->back_colour;
    }
    t.description = std::move(e.record.text);
    t.position = e.position;
    events.push_back(std::move(t));
  }
  return ReplyForEvents(paging, state, events);
}

}  // namespace gate
