/*
 * Answers each device packet the core takes. Serve parses the entry, dispatches it by type to
 * ObjectList, Relay, TechnicianObjects or Journal, and then either sends the connection GUID
 * followed by the built frame or releases the GUID alone. The builders copy table values under the
 * registry's table lock in short scopes and build their frames after the lock is released; the
 * DeviceTableIndex behind the look-ups is only touched under that lock. Exceptions thrown while
 * building are caught in Serve, counted, and logged with repeats collapsed, and the packet is then
 * released.
 */
#include "gatesvc/devices/device_step.h"

#include <cassert>
#include <exception>
#include <utility>
#include <vector>

#include "gatesvc/devices/answer_frame.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/journal/journal_events.h"
#include "gatesvc/journal/journal_index.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/technician/tech_events.h"
#include "gatesvc/technician/tech_tables.h"
#include "platform/guid.h"

namespace gate {
namespace {

// Every entry begins with the connection GUID, and Send and Release address the answer by these
// bytes.
constexpr size_t kGuidSize = 16;

// The values of a type-4 request copied under the table lock.
struct JournalSubject {
  std::string login;
  // Left empty when no object in maintenance has the asked number; Journal then answers with the
  // not-in-maintenance frame.
  std::optional<MaintainedObject> object;
};

// Gives nullopt when RepeatersOf has no block for the object, and JournalFrame then gets no zone
// block.
std::optional<ZoneBlock> ZonesOf(const MaintainedObject& object) {
  const std::optional<RepeaterBlock> r =
      RepeatersOf(object.device_kind, object.number, object.settings);
  if (!r) return std::nullopt;
  // Byte 59 is the version; then two bytes per zone: the high three bits of
  // the number in the low bits of the first, the level above them.
  ZoneBlock z;
  z.version = r->bytes[59];
  for (size_t k = 0; k < z.zones.size(); ++k) {
    const uint8_t high = r->bytes[60 + 2 * k];
    const uint8_t low = r->bytes[61 + 2 * k];
    // Example: high 0x2B and low 0x10 give number (3 * 256 + 16) + base and level 0x2B >> 3 = 5.
    z.zones[k].number = (high & 7) * 256 + low + r->base;
    z.zones[k].level = static_cast<uint8_t>(high >> 3);
  }
  return z;
}

}  // namespace

DeviceStep::DeviceStep(TableRegistry* registry, const JournalIndex* journal, std::string factory,
                       Hooks hooks)
    : registry_(registry), journal_(journal), factory_(std::move(factory)), hooks_(std::move(hooks)) {
  // The assert only checks debug builds; the members dereference both pointers without further
  // checks.
  assert(registry_ != nullptr && journal_ != nullptr);
}

void DeviceStep::Serve(ByteSpan entry) {
  // The server hands over whole packets of types 1 to 4 only; anything else
  // is released as it is.
  DeviceRequest request;
  std::string error;
  // An unreadable entry is released when it holds at least a GUID; an entry shorter than 16 bytes
  // gets no answer at all.
  if (!ReadDeviceRequest(entry, &request, &error)) {
    if (entry.size() >= kGuidSize) Release(entry.first(kGuidSize));
    return;
  }
  const ByteSpan guid = entry.first(kGuidSize);
  try {
    std::optional<Bytes> frame;
    switch (request.type) {
      case 1: frame = ObjectList(request); break;
      case 2:
        // On true, Serve returns without sending or releasing. On false, `frame` stays empty and
        // the packet falls through to Release.
        if (Relay(request, entry)) return;  // the station answers
        break;
      case 3: frame = TechnicianObjects(request); break;
      case 4: frame = Journal(request); break;
    }
    if (frame) {
      Send(guid, *frame);
    } else {
      Release(guid);
    }
  } catch (const std::exception& e) {
    LogFailure(request, e.what());
    Release(guid);
  } catch (...) {
    LogFailure(request, "unknown failure");
    Release(guid);
  }
}

std::optional<Bytes> DeviceStep::ObjectList(const DeviceRequest& r) {
  int32_t link_count = 0;
  std::vector<DeviceObjectEntry> objects;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    const std::optional<int32_t> user =
        index_.CabinetUserKey(registry_->known(KnownTable::kLkuser), r.phone);
    // An unknown phone, or an "lkuser" table that has not arrived yet, ends in the empty answer.
    if (!user) return std::nullopt;
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    const std::vector<int32_t>& keys =
        index_.accounts().LinkedObjectKeys(registry_->known(KnownTable::kLkuo), *user);
    // Counts every linked key, including keys whose object record is missing, so the count can
    // exceed `objects.size()`.
    link_count = static_cast<int32_t>(keys.size());
    objects.reserve(keys.size());
    for (const int32_t key : keys) {
      if (const std::optional<int32_t> record = index_.accounts().ObjectRecord(table, key)) {
        objects.push_back(ObjectEntryOf(table, *record));
      }
    }
  }
  // The cache compares whole frame bytes, so kind 5 goes out only when the rebuilt list is
  // byte-for-byte the same and the flag is set.
  return object_lists_.Answer(r.phone, ObjectListFrame(factory_, link_count, objects),
                              r.changes_only);
}

bool DeviceStep::Relay(const DeviceRequest& r, ByteSpan entry) {
  size_t matches = 0;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    const std::optional<int32_t> user =
        index_.CabinetUserKey(registry_->known(KnownTable::kLkuser), r.phone);
    if (!user) return false;
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    for (const int32_t key :
         index_.accounts().LinkedObjectKeys(registry_->known(KnownTable::kLkuo), *user)) {
      const std::optional<int32_t> record = index_.accounts().ObjectRecord(table, key);
      if (record && ObjectNumberOf(table, *record) == r.object) ++matches;
    }
  }
  if (matches == 0) return false;
  const Bytes relay = DeviceRelayMessage(entry);
  bool queued = false;
  // One relay is queued per matching link, so a user linked twice to objects numbered 7 sends the
  // same relay twice. An unset hook leaves `queued` false, and the packet is then released.
  for (size_t i = 0; i < matches; ++i) {
    if (hooks_.relay && hooks_.relay(relay)) {
      queued = true;
      relayed_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  return queued;
}

std::optional<Bytes> DeviceStep::TechnicianObjects(const DeviceRequest& r) {
  std::string login;
  std::vector<DeviceObjectEntry> objects;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    std::optional<std::string> found =
        index_.TechnicianLogin(registry_->known(KnownTable::kLkuser), r.phone);
    // A phone with no technician record, such as a cabinet user's phone, gets the empty answer.
    if (!found) return std::nullopt;
    login = std::move(*found);
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    for (const int32_t record : index_.MaintainedObjectsOf(table, login)) {
      objects.push_back(ObjectEntryOf(table, record));
    }
  }
  return TechnicianObjectsFrame(login, objects);
}

std::optional<Bytes> DeviceStep::Journal(const DeviceRequest& r) {
  JournalSubject subject;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    std::optional<std::string> found =
        index_.TechnicianLogin(registry_->known(KnownTable::kLkuser), r.phone);
    if (!found) return std::nullopt;
    subject.login = std::move(*found);
    TGFBaseC* table = registry_->known(KnownTable::kObject);
    if (const std::optional<int32_t> record = index_.MaintainedObject(table, r.object)) {
      subject.object = MaintainedObjectAt(table, *record, r.object);
    }
  }
  // Cleared for every type-4 request, even when the object turns out not to be in maintenance.
  ring_.ClearEntries();
  if (!subject.object) return NotInMaintenanceFrame(subject.login);

  const MaintainedObject& object = *subject.object;
  const DateTime now = hooks_.clock ? hooks_.clock() : NowLocal();
  const std::string elapsed = FormatLongTime(now - object.start);

  // The kept records are numbered 1, 2, 3 in walk order; the device holds
  // the first `held`.
  std::vector<JournalEvent> kept;
  journal_->Select({.object = r.object,
                    .after_seconds = SecondsOfDay(object.start_time),
                    .flags_rule = JournalFlagsRule::kDevice},
                   &ring_, &kept);
  // Example: held 5 with 3 kept events skips all 3 and sends no entries; held 0 or negative skips
  // none. Because `skip` never exceeds the number of kept events, the subtraction below cannot
  // underflow.
  const size_t skip = r.held <= 0 ? 0 : std::min(kept.size(), static_cast<size_t>(r.held));

  std::vector<DeviceJournalEntry> entries;
  entries.reserve(kept.size() - skip);
  {
    // Only the event-class look-up needs the lock; the texts are moved in after the lock is
    // released, which keeps the locked scope short.
    RecursiveMutexLock lock(registry_->table_lock());
    for (size_t i = skip; i < kept.size(); ++i) {
      JournalEvent& e = kept[i];
      entries.push_back({.hour = e.time.hour,
                         .minute = e.time.minute,
                         .second = e.time.second,
                         .class_byte =
                             registry_->EventClass(static_cast<uint16_t>(e.record.class_code)),
                         .text = {}});
    }
  }
  for (size_t i = skip; i < kept.size(); ++i) entries[i - skip].text = std::move(kept[i].record.text);
  return JournalFrame(subject.login, elapsed, ZonesOf(object), entries);
}

void DeviceStep::Send(ByteSpan guid, const Bytes& frame) {
  // The scratch buffer is reused for each answer. The hook's result is not checked, so `answered_`
  // counts dropped answers too.
  entry_scratch_.assign(guid.begin(), guid.end());
  entry_scratch_.insert(entry_scratch_.end(), frame.begin(), frame.end());
  if (hooks_.send_packet) hooks_.send_packet(entry_scratch_);
  answered_.fetch_add(1, std::memory_order_relaxed);
}

void DeviceStep::Release(ByteSpan guid) {
  // The GUID alone is the empty answer; it is counted as released even when no hook is set.
  if (hooks_.send_packet) hooks_.send_packet(guid);
  released_.fetch_add(1, std::memory_order_relaxed);
}

void DeviceStep::LogFailure(const DeviceRequest& r, const std::string& reason) {
  failed_.fetch_add(1, std::memory_order_relaxed);
  // Example: reasons A, A, A, B log A once, count the next two, then log B with "repeated 2 more
  // times".
  if (reason == last_failure_) {
    ++repeated_failures_;
    return;
  }
  std::string line = "device packet type " + std::to_string(r.type) + " from " +
                     std::to_string(r.phone) + " not answered: " + reason;
  if (repeated_failures_ > 0) {
    line += " (the failure before, \"" + last_failure_ + "\", repeated " +
            std::to_string(repeated_failures_) + " more times)";
  }
  last_failure_ = reason;
  repeated_failures_ = 0;
  // `failed_` counts every failure, whether its line is written or not.
  if (hooks_.log) hooks_.log(line);
}

}  // namespace gate
