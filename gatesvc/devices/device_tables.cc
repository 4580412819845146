/*
 * Keeps look-up maps over the "lkuser" and "object" tables and rebuilds each one lazily, when its
 * stamp no longer describes its table. UsersOf maps each phone to an account key and a technician
 * login; MaintainedOf maps each login and each object number to records in maintenance. The public
 * look-ups answer nullopt or an empty list for a null table, and otherwise read the current maps.
 * ObjectEntryOf and ObjectNumberOf read one object record directly.
 */
#include "gatesvc/devices/device_tables.h"

#include <stdexcept>

#include "gatesvc/replica/field_reader.h"
#include "tables/field.h"
#include "tables/table.h"

namespace gate {
namespace {

// Returned by reference, so a missing table or login gets an empty list without any allocation.
const std::vector<int32_t> kNone;

}  // namespace

DeviceTableIndex::Users* DeviceTableIndex::UsersOf(TGFBaseC* lkuser) {
  // When the table has changed, the old map is dropped before the rebuild, so a rebuild that
  // throws leaves no stale map behind.
  if (users_ && users_->stamp.Describes(lkuser)) return &*users_;
  users_.reset();
  Users u;
  FieldReader login(lkuser, lkuser_field::kLogin);
  FieldReader kind(lkuser, lkuser_field::kKind);
  FieldReader key(lkuser, common_field::kKey);
  for (const int32_t r : ViewOf(lkuser)) {
    const int64_t phone = lkuser->FieldAtRecord(lkuser_field::kPhone, r)->AsInt64();
    try {
      // The key is read before try_emplace runs, so a record with an unreadable key inserts
      // nothing. A later record with the same phone can then supply the key; otherwise the first
      // record in view order wins.
      u.key_of_phone.try_emplace(phone, key.Integer(r));
    } catch (const FieldReadError&) {
      // No key: this record is nobody's account.
    }
    try {
      // The `contains` check keeps the first technician per phone; an unreadable kind or login
      // skips the record.
      if (kind.Integer(r) == lkuser_field::kTechnician && !u.technician_of_phone.contains(phone)) {
        u.technician_of_phone.emplace(phone, std::string(login.Text(r)));
      }
    } catch (const FieldReadError&) {
      // An unreadable kind is not a technician's.
    }
  }
  u.stamp = TableStamp::Of(lkuser);
  ++builds_;
  return &users_.emplace(std::move(u));
}

DeviceTableIndex::Maintained* DeviceTableIndex::MaintainedOf(TGFBaseC* objects) {
  if (maintained_ && maintained_->stamp.Describes(objects)) return &*maintained_;
  maintained_.reset();
  Maintained m;
  std::vector<std::pair<int32_t, ViewRecord>> numbered;
  int32_t position = 0;
  FieldReader flags(objects, object_field::kStateFlags);
  FieldReader numbers(objects, object_field::kNumber);
  FieldReader maintenance(objects, object_field::kMaintenance);
  for (const int32_t r : ViewOf(objects)) {
    // Counts every viewed record, in maintenance or not, so the position stored with each number
    // is its place in the whole view.
    ++position;
    if (!ObjectStateAt(flags, r).maintenance) continue;
    // Listed by login before its number is read, so an object with an unreadable number still
    // appears for its technician but is never found by number.
    m.by_login[std::string(MaintenanceLogin(maintenance.Text(r)))].push_back(r);
    try {
      numbered.emplace_back(numbers.Integer(r), ViewRecord{position, r});
    } catch (const FieldReadError&) {
      // A number that cannot be read matches no request.
    }
  }
  m.by_number = KeyMap(numbered);
  m.stamp = TableStamp::Of(objects);
  ++builds_;
  return &maintained_.emplace(std::move(m));
}

std::optional<int32_t> DeviceTableIndex::CabinetUserKey(TGFBaseC* lkuser, uint64_t phone) {
  if (lkuser == nullptr) return std::nullopt;
  const Users* u = UsersOf(lkuser);
  const auto it = u->key_of_phone.find(static_cast<int64_t>(phone));
  if (it == u->key_of_phone.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> DeviceTableIndex::TechnicianLogin(TGFBaseC* lkuser, uint64_t phone) {
  if (lkuser == nullptr) return std::nullopt;
  const Users* u = UsersOf(lkuser);
  const auto it = u->technician_of_phone.find(static_cast<int64_t>(phone));
  if (it == u->technician_of_phone.end()) return std::nullopt;
  return it->second;
}

const std::vector<int32_t>& DeviceTableIndex::MaintainedObjectsOf(TGFBaseC* objects,
                                                                  std::string_view login) {
  if (objects == nullptr) return kNone;
  const Maintained* m = MaintainedOf(objects);
  const auto it = m->by_login.find(std::string(login));
  // The reference points into `maintained_` and stays valid until the next rebuild.
  return it == m->by_login.end() ? kNone : it->second;
}

std::optional<int32_t> DeviceTableIndex::MaintainedObject(TGFBaseC* objects, int32_t number) {
  if (objects == nullptr) return std::nullopt;
  const Maintained* m = MaintainedOf(objects);
  const ViewRecord* found = m->by_number.Find(number);
  if (found == nullptr) return std::nullopt;
  return found->record;
}

DeviceObjectEntry ObjectEntryOf(TGFBaseC* objects, int32_t record) {
  DeviceObjectEntry e;
  e.name = objects->FieldAtRecord(object_field::kName, record)->AsString();
  e.address = objects->FieldAtRecord(object_field::kAddress, record)->AsString();
  int32_t state = 0;
  // A state that cannot be read stays 0; the cast keeps only the low byte, so a state of 300
  // becomes 44.
  objects->FieldAtRecord(object_field::kGuardState, record)->TryAsInteger(&state);
  e.status = static_cast<uint8_t>(state);
  // Read last, and it throws when the number cannot be read, so no entry is returned with a
  // default number.
  e.number = ObjectNumberOf(objects, record);
  return e;
}

int32_t ObjectNumberOf(TGFBaseC* objects, int32_t record) {
  int32_t number = 0;
  if (!objects->FieldAtRecord(object_field::kNumber, record)->TryAsInteger(&number)) {
    throw std::runtime_error("number of object record " + std::to_string(record) +
                             " is not a number");
  }
  return number;
}

}  // namespace gate
