#include "gatesvc/technician/tech_endpoint.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/flatjson.h"
#include "common/latency_histogram.h"
#include "common/login_throttle.h"
#include "common/thread_annotations.h"
#include "gatesvc/technician/tech_events.h"
#include "gatesvc/technician/tech_list_values.h"
#include "gatesvc/technician/tech_record_edit.h"
#include "gatesvc/technician/tech_replies.h"
#include "gatesvc/technician/tech_request.h"
#include "gatesvc/technician/tech_tables.h"
#include "gatesvc/technician/tech_task_tables.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/replica/table_registry.h"
#include "platform/md5_text.h"
#include "tables/field.h"
#include "tables/table.h"

namespace gate {

TechEndpoint::TechEndpoint(TableRegistry* registry, const DayFiles* day_files,
                           const JournalIndex* journal_index, std::function<DateTime()> clock)
    : registry_(registry),
      day_files_(day_files),
      journal_index_(journal_index),
      clock_(clock ? std::move(clock) : std::function<DateTime()>(NowLocal)),
      index_(registry->table_lock()) {
  SetJsonCommand("GetObjectsObsl", [this](std::string_view text) { return GetObjectsObsl(text); });
  SetJsonCommand("GetZayavki", [this](std::string_view text) { return GetZayavki(text); });
  SetJsonCommand("GetPoruch", [this](std::string_view text) { return GetPoruch(text); });
  SetJsonCommand("PZayavka", [this](std::string_view text) { return EditRequest(text, false); });
  SetJsonCommand("RZayavka", [this](std::string_view text) { return EditRequest(text, true); });
  SetJsonCommand("PPoruch", [this](std::string_view text) { return EditAssignment(text, false); });
  SetJsonCommand("RPoruch", [this](std::string_view text) { return EditAssignment(text, true); });
  SetJsonCommand("EndObsl", [this](std::string_view text) { return EndObsl(text); });
  SetJsonCommand("EndInstr", [this](std::string_view text) { return EndInstr(text); });
  SetStationAccess({});
}

void TechEndpoint::SetStationAccess(TechStationAccess access) {
  remote_access_.server_host = access.server_host;
  remote_access_.password_md5 = Md5UpperHex(access.remote_access_password);
  // The password itself is not kept.
  access.remote_access_password.clear();
  library_ = StationLibrary(access.library_path);
  access_ = std::move(access);
}

void TechEndpoint::SetLogSink(LogSink sink) { log_ = std::move(sink); }

void TechEndpoint::Log(std::string_view text) const {
  if (log_) log_(text);
}

void TechEndpoint::SetJsonCommand(std::string name, JsonCommand command) {
  json_commands_[std::move(name)] = std::move(command);
}

std::string TechEndpoint::Handle(std::string_view request_text) const {
  const LatencyTimer timer(latencies_ != nullptr);
  std::string_view command;
  std::string reply;
  try {
    reply = IsJsonRequest(request_text) ? HandleJson(request_text, &command)
                                        : HandleXml(request_text, &command);
  } catch (...) {
    // Whatever went wrong (a table read that cannot be converted, memory),
    // the technician program takes the empty reply as no answer.
    reply.clear();
  }
  if (latencies_) latencies_->Record(command, timer.Elapsed());
  return reply;
}

// The technician's login, checked as `CheckTechnician` checks it, under a
// hold of the table lock that the request goes on using for its own
// reads: a request takes the lock once. The throttle is asked before the
// lock is taken and told the outcome after it is released, also when the
// reads under the hold throw.
class SCOPED_CAPABILITY TechEndpoint::LoginHold {
 public:
  LoginHold(const TechEndpoint& endpoint, std::string_view user, std::string_view password)
      ACQUIRE(endpoint.registry_->table_lock());
  ~LoginHold() RELEASE();
  LoginHold(const LoginHold&) = delete;
  LoginHold& operator=(const LoginHold&) = delete;

  bool ok() const { return ok_; }

 private:
  const TechEndpoint& endpoint_;
  const std::string_view peer_;
  const std::string_view user_;
  bool ok_ = false;
  bool decided_ = false;  // the accounts had arrived: the outcome is told
};

TechEndpoint::LoginHold::LoginHold(const TechEndpoint& endpoint, std::string_view user,
                                   std::string_view password)
    : endpoint_(endpoint), peer_(LoginPeerScope::Current()), user_(user) {
  const bool allowed = endpoint.login_throttle_ == nullptr || endpoint.login_throttle_->Allowed(peer_, user_);
  endpoint.registry_->table_lock()->Lock();
  if (!allowed) return;
  // Before the accounts have arrived from the station no login can succeed;
  // such a refusal is no failed guess and is not counted.
  TGFBaseC* accounts = endpoint.registry_->known(KnownTable::kLkuser);
  decided_ = accounts != nullptr;
  try {
    ok_ = endpoint.index_.IsTechnician(accounts, user_, password);
  } catch (const TechReadError&) {
    ok_ = false;  // an account kind that is not a number names no technician
  }
}

TechEndpoint::LoginHold::~LoginHold() {
  endpoint_.registry_->table_lock()->Unlock();
  if (endpoint_.login_throttle_ == nullptr || !decided_) return;
  try {
    endpoint_.login_throttle_->Note(peer_, user_, ok_);
  } catch (...) {
    // Out of memory while noting: the throttle misses one outcome.
  }
}

bool TechEndpoint::CheckTechnician(std::string_view user, std::string_view password) const {
  const LoginHold hold(*this, user, password);
  return hold.ok();
}

std::string TechEndpoint::HandleJson(std::string_view text, std::string_view* command) const {
  const auto it = json_commands_.find(JsonValue(text, "command"));
  if (it == json_commands_.end()) return {};
  *command = it->first;
  return it->second(text);
}

std::string TechEndpoint::HandleXml(std::string_view text, std::string_view* command) const {
  const std::optional<XmlTechRequest> r = ParseXmlTechRequest(text);
  if (!r) return {};
  const bool card = r->command == "GetC3KartObsl";
  const bool events = r->command == "GetEventsObsl";
  const bool events_e = r->command == "GetEventsEObsl";
  if (!card && !events && !events_e) return {};
  *command = card ? "GetC3KartObsl" : events ? "GetEventsObsl" : "GetEventsEObsl";
  // Both check the technician's login first: the technician program sends it
  // with every request, and without the check anyone who reaches the port
  // could read any object's card and events.
  return card ? GetC3KartObsl(*r) : GetEvents(*r, events_e);
}

namespace {

// Room for the texts of one object (name, address, number), so that the
// store rarely grows.
constexpr size_t kObjectTextPerEntry = 128;

// An events request's list of events is its I/O thread's own and outlives
// the request: the next poll on the thread finds the list's room, and memory
// for its texts among the blocks this one gave back to the allocator's
// per-thread caches. A fresh list each time sent every poll to the heap for
// its room, which first tidied up the last poll's freed texts: about a sixth
// of the journal query's time. A list grown past this many events is let go
// whole.
constexpr size_t kEventsListKept = 4096;

class ThreadEventsList {
 public:
  ThreadEventsList() : events_(List()) {}
  ~ThreadEventsList() {
    if (events_.capacity() > kEventsListKept) {
      std::vector<JournalEvent>().swap(events_);
    } else {
      events_.clear();
    }
  }
  ThreadEventsList(const ThreadEventsList&) = delete;
  ThreadEventsList& operator=(const ThreadEventsList&) = delete;

  std::vector<JournalEvent>* get() { return &events_; }

 private:
  static std::vector<JournalEvent>& List() {
    thread_local std::vector<JournalEvent> events;
    return events;
  }

  std::vector<JournalEvent>& events_;
};

}  // namespace

std::string TechEndpoint::GetObjectsObsl(std::string_view text) const {
  const std::string user = JsonValue(text, "user");
  const std::string password = JsonValue(text, "password");
  TechListValues objects(kObjectListValues);
  {
    const LoginHold hold(*this, user, password);
    if (!hold.ok()) return {};
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    const std::vector<int32_t> records = index_.ObjectRecordsOf(table, user);
    if (!records.empty()) {
      objects.Reserve(records.size(), records.size() * kObjectTextPerEntry);
      ObjectListReader reader(table);
      for (const int32_t r : records) reader.CopyEntry(r, &objects);
    }
  }
  return ReplyForGetObjects(objects);
}

std::string TechEndpoint::GetC3KartObsl(const XmlTechRequest& r) const {
  std::optional<std::vector<CardZone>> zones;
  {
    const LoginHold hold(*this, r.user, r.password);
    if (!hold.ok()) return {};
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
  // Which event classes the reply's lines come from: the lines of the
  // classes are kept across requests while the table stays as it was.
  const void* evclass_table = nullptr;
  uint64_t evclass_count = 0;
  {
    const LoginHold hold(*this, r.user, r.password);
    if (!hold.ok()) return {};
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    if (const std::optional<int32_t> record = index_.MaintainedObjectRecord(table, r.number_obj)) {
      object = MaintainedObjectAt(table, *record, r.number_obj);
    }
    const TGFBaseC* evclass = registry_->known(KnownTable::kEvclass);
    evclass_table = evclass;
    evclass_count = evclass ? evclass->ChangeCount() : 0;
  }
  if (!object) return ReplyForEvents(paging, std::nullopt, {});
  const EventsObjectState state = StateOfMaintainedObject(*object, clock_());

  ThreadEventsList list;
  MaintenanceEvents(*day_files_, journal_index_, r.number_obj, SecondsOfDay(object->start_time),
                    paging, r.count, list.get());
  const std::vector<JournalEvent>& kept = *list.get();

  // A class without an "evclass" record shows an empty name and zero
  // colours, never those of the event before it.
  std::vector<int32_t> codes;
  codes.reserve(kept.size());
  for (const JournalEvent& e : kept) codes.push_back(e.record.class_code);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::shared_ptr<const EventClassLines::Lines> class_lines = class_lines_.Find(evclass_table, evclass_count, codes);
  if (!class_lines) {
    // A class not seen yet, or a changed table: looked up as the table is now.
    std::unordered_map<int32_t, std::optional<EventClassLook>> looks;
    for (const int32_t code : codes) looks.emplace(code, std::nullopt);
    {
      RecursiveMutexLock lock(registry_->table_lock());
      TGFBaseC* evclass = registry_->known(KnownTable::kEvclass);
      evclass_table = evclass;
      evclass_count = evclass ? evclass->ChangeCount() : 0;
      LookUpEventClasses(evclass, &looks);
    }
    class_lines = class_lines_.Add(evclass_table, evclass_count, looks);
  }

  EventsReplyWriter reply(paging, state, kept.size());
  for (const JournalEvent& e : kept) {
    reply.Event(e.time.hour, e.time.minute, e.time.second, class_lines->at(e.record.class_code),
                e.record.text, e.position);
  }
  return reply.Finish();
}

namespace {

using TaskTable = TechTableIndex::TaskTable;

// Room for the texts of one list entry, so that the store rarely grows.
constexpr size_t kListTextPerEntry = 192;

}  // namespace

std::string TechEndpoint::GetZayavki(std::string_view text) const {
  const std::string user = JsonValue(text, "user");
  if (!CheckTechnician(user, JsonValue(text, "password"))) return {};
  TechListValues requests(kRequestListValues);
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* zayavki = registry_->known(KnownTable::kZayavki);
    const std::vector<int32_t> records = index_.RecordsOfTechnician(TaskTable::kRequests, zayavki, user);
    if (!records.empty()) {
      requests.Reserve(records.size(), records.size() * kListTextPerEntry);
      RequestListReader reader(zayavki);
      for (const int32_t r : records) reader.CopyEntry(r, &requests);
    }
  }
  return ReplyForGetZayavki(requests);
}

std::string TechEndpoint::GetPoruch(std::string_view text) const {
  const std::string user = JsonValue(text, "user");
  if (!CheckTechnician(user, JsonValue(text, "password"))) return {};
  TechListValues assignments(kAssignmentListValues);
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* zadachp = registry_->known(KnownTable::kZadachp);
    TGFBaseC* zadachpo = registry_->known(KnownTable::kZadachpo);
    TGFBaseC* zadach = registry_->known(KnownTable::kZadach);
    // Without the task parts or the tasks every assignment's link is broken.
    const std::vector<int32_t> records = zadachpo == nullptr || zadach == nullptr
                                             ? std::vector<int32_t>()
                                             : index_.RecordsOfTechnician(TaskTable::kAssignments, zadachp, user);
    if (!records.empty()) {
      assignments.Reserve(records.size(), records.size() * kListTextPerEntry);
      AssignmentListReader reader(zadachp, zadachpo, zadach);
      for (const int32_t r : records) {
        // An assignment whose task part or task is gone is left out.
        const std::optional<KeyedRecord> part = index_.RecordByKey(TaskTable::kTaskParts, zadachpo, reader.PartOf(r));
        if (!part) continue;
        const std::optional<KeyedRecord> task =
            index_.RecordByKey(TaskTable::kTasks, zadach, reader.TaskOf(part->record));
        if (!task) continue;
        reader.CopyEntry(r, task->record, &assignments);
      }
    }
  }
  return ReplyForGetPoruch(assignments);
}

std::string TechEndpoint::EditOwnRecord(std::string_view command, KnownTable known, TaskTable which,
                                        int login_field, std::string_view user, int32_t key,
                                        const std::function<void(TGFBaseC&)>& set_fields) const {
  enum class Result { kNoRecord, kPosted, kLinkDown, kNotSent } result = Result::kNoRecord;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* table = registry_->known(known);
    const std::optional<KeyedRecord> found = index_.RecordByKey(which, table, key);
    // Another technician's record answers as an unknown key does.
    if (found && table->FieldAtRecord(login_field, found->record)->AsString() == user) {
      if (!LinkLoggedIn()) {
        result = Result::kLinkDown;
      } else {
        result = EditRecordAt(table, found->position, found->record, set_fields) == RecordEditOutcome::kPosted
                     ? Result::kPosted
                     : Result::kNotSent;
      }
    }
  }
  switch (result) {
    case Result::kNoRecord:
    case Result::kPosted: return std::string(kEditDoneReply);
    case Result::kLinkDown:
      Log(std::string(command) + " of record " + std::to_string(key) + " by " + std::string(user) +
          " not sent: the link is not logged in to the message server");
      return {};
    case Result::kNotSent:
      Log(std::string(command) + " of record " + std::to_string(key) + " by " + std::string(user) +
          " not sent: the link's queue did not take the change");
      return {};
  }
  return {};
}

std::string TechEndpoint::EditRequest(std::string_view text, bool done) const {
  const std::string user = JsonValue(text, "user");
  if (!CheckTechnician(user, JsonValue(text, "password"))) return {};
  const int32_t key = IntegerParameter(JsonValue(text, "n_abs"));
  const std::string result = done ? JsonValue(text, "rezzay") : std::string();
  const int32_t bit = done ? zayavki_field::kDoneBit : zayavki_field::kReceivedBit;
  return EditOwnRecord(done ? "RZayavka" : "PZayavka", KnownTable::kZayavki, TaskTable::kRequests,
                       zayavki_field::kTechnician, user, key, [&](TGFBaseC& t) {
                         FieldGFB* state = t.FieldByNumber(zayavki_field::kTechState);
                         state->SetInteger(state->AsInteger() | bit);
                         if (done) t.FieldByNumber(zayavki_field::kResult)->SetString(result);
                       });
}

std::string TechEndpoint::EditAssignment(std::string_view text, bool done) const {
  const std::string user = JsonValue(text, "user");
  if (!CheckTechnician(user, JsonValue(text, "password"))) return {};
  const int32_t key = IntegerParameter(JsonValue(text, "n_abs"));
  const std::string result = done ? JsonValue(text, "rezpor") : std::string();
  const DateTime now = clock_();
  return EditOwnRecord(done ? "RPoruch" : "PPoruch", KnownTable::kZadachp, TaskTable::kAssignments,
                       zadachp_field::kTechnician, user, key, [&](TGFBaseC& t) {
                         if (done) {
                           t.FieldByNumber(zadachp_field::kResult)->SetString(result);
                           t.FieldByNumber(zadachp_field::kResultTime)->SetDateTime(now);
                         } else {
                           t.FieldByNumber(zadachp_field::kReceiptTime)->SetDateTime(now);
                         }
                       });
}

std::string TechEndpoint::EndObsl(std::string_view text) const {
  const std::string user = JsonValue(text, "user");
  if (!CheckTechnician(user, JsonValue(text, "password"))) return {};
  const EndObslAsked request = ReadEndObslRequest(text);
  bool own = false;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    own = MaintainsObject(index_, registry_->known(KnownTable::kObject), user, request.number);
  }
  const std::string what = "EndObsl of object " + std::to_string(request.number) + " by " + user;
  if (!own) {
    Log(what + " not called: the object is not under his maintenance");
    return {};
  }
  const StationCallOutcome outcome = library_.SetObslEx(BuildSetObslExCall(remote_access_, user, request));
  if (outcome.status != StationCallStatus::kDone) Log(what + " did not reach the station: " + outcome.detail);
  return {};
}

std::string TechEndpoint::EndInstr(std::string_view text) const {
  const std::string user = JsonValue(text, "user");
  if (!CheckTechnician(user, JsonValue(text, "password"))) return {};
  const int32_t number = IntegerParameter(JsonValue(text, "number"));
  bool own = false;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    own = InstructsObject(index_, registry_->known(KnownTable::kObject), user, number);
  }
  const std::string what = "EndInstr of object " + std::to_string(number) + " by " + user;
  if (!own) {
    Log(what + " not called: the object is not under his instruction");
    return {};
  }
  const StationCallOutcome outcome = library_.SetInstr(BuildSetInstrCall(remote_access_, user, number));
  if (outcome.status != StationCallStatus::kDone) Log(what + " did not reach the station: " + outcome.detail);
  return {};
}

}  // namespace gate
