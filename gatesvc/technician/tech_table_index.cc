/*
 * Caches, per table, what the technician look-ups would otherwise scan for, each cache tagged with
 * the table's stamp. Each private builder returns the cached index when its stamp still describes
 * the table, and rebuilds it otherwise. While the table is editing a builder returns null, and the
 * public member falls back to the plain scan. Public members assert the table lock and answer a
 * null table with an empty result. They turn an unreadable value noted during the build into the
 * TechReadError the scan would have thrown at that point; `builds_` counts rebuilds.
 */
#include "gatesvc/technician/tech_table_index.h"

#include <functional>

#include "gatesvc/replica/field_reader.h"
#include "gatesvc/technician/tech_tables.h"
#include "tables/table.h"

namespace gate {

TechTableIndex::Accounts* TechTableIndex::AccountsOf(TGFBaseC* lkuser) {
  if (lkuser->Editing()) return nullptr;
  if (accounts_ && accounts_->stamp.Describes(lkuser)) return &*accounts_;
  // The old index is dropped before the build, so a build that throws leaves no index rather than
  // a stale one.
  accounts_.reset();
  Accounts a;
  FieldReader login(lkuser, lkuser_field::kLogin);
  FieldReader password(lkuser, lkuser_field::kPassword);
  FieldReader kind(lkuser, lkuser_field::kKind);
  for (const int32_t r : ViewOf(lkuser)) {
    // Only a technician account or an unreadable kind decides a login; the
    // scan passes over every other record.
    bool yes = false;
    // A record whose kind is another number is skipped entirely. An unreadable kind is still
    // entered, with `yes` false.
    try {
      if (kind.Integer(r) != lkuser_field::kTechnician) continue;
      yes = true;
    } catch (const TechReadError&) {
    }
    // try_emplace keeps the first deciding record per (login, password). For example, an
    // unreadable kind at view position 1 and a technician at position 3 with the same pair store
    // false, and IsTechnician then throws, as the scan would.
    a.decided.try_emplace({std::string(login.Text(r)), std::string(password.Text(r))}, yes);
  }
  a.stamp = TableStamp::Of(lkuser);
  ++builds_;
  return &accounts_.emplace(std::move(a));
}

TechTableIndex::Objects* TechTableIndex::ObjectsOf(TGFBaseC* objects) {
  if (objects->Editing()) return nullptr;
  if (objects_ && objects_->stamp.Describes(objects)) return &*objects_;
  objects_.reset();
  Objects o;
  FieldReader flags(objects, object_field::kStateFlags);
  FieldReader numbers(objects, object_field::kNumber);
  FieldReader maintenance(objects, object_field::kMaintenance);
  FieldReader instruction(objects, object_field::kInstruction);
  std::vector<std::pair<int32_t, ViewRecord>> maintained;
  int32_t p = 0;
  // `p` counts view positions from 1, so 0 can mean "none" in `unreadable_number_at`.
  for (const int32_t r : ViewOf(objects)) {
    ++p;
    const ObjectState state = ObjectStateAt(flags, r);
    if (!state.maintenance && !state.instruction) continue;
    std::string_view by_maintenance;
    if (state.maintenance) {
      // An object under maintenance is listed under its maintenance login. Its instruction login
      // adds it again only when that login differs, so one technician holding both never gets the
      // object twice.
      by_maintenance = MaintenanceLogin(maintenance.Text(r));
      o.by_technician[std::string(by_maintenance)].push_back(r);
      // After the first unreadable number, later numbers are not collected: any match beyond that
      // position would raise the error anyway, and matches before it are already held.
      if (o.unreadable_number_at == 0) {
        try {
          maintained.emplace_back(numbers.Integer(r), ViewRecord{p, r});
        } catch (const TechReadError&) {
          o.unreadable_number_at = p;
        }
      }
    }
    if (state.instruction) {
      const std::string_view login = instruction.Text(r);
      if (!state.maintenance || login != by_maintenance) o.by_technician[std::string(login)].push_back(r);
    }
  }
  o.maintained = KeyMap(maintained);
  o.stamp = TableStamp::Of(objects);
  ++builds_;
  return &objects_.emplace(std::move(o));
}

TechTableIndex::Cards* TechTableIndex::CardsOf(TGFBaseC* obslrt) {
  if (obslrt->Editing()) return nullptr;
  if (cards_ && cards_->stamp.Describes(obslrt)) return &*cards_;
  cards_.reset();
  Cards c;
  FieldReader owner(obslrt, obslrt_field::kObjectName);
  for (const int32_t r : ViewOf(obslrt)) {
    try {
      // One unreadable owner stops the build and marks the whole index unreadable, because
      // CardRecordsOf then throws for every key.
      c.by_object[owner.Integer(r)].push_back(r);
    } catch (const TechReadError&) {
      c.unreadable = true;
      break;
    }
  }
  c.stamp = TableStamp::Of(obslrt);
  ++builds_;
  return &cards_.emplace(std::move(c));
}

bool TechTableIndex::IsTechnician(TGFBaseC* lkuser, std::string_view user, std::string_view password) {
  table_lock_->AssertHeld();
  if (lkuser == nullptr) return false;
  Accounts* a = AccountsOf(lkuser);
  // A null index means the table is editing, so the plain scan answers.
  if (a == nullptr) return FindTechnicianAccount(lkuser, user, password);
  const auto it = a->decided.find({std::string(user), std::string(password)});
  // No deciding record for the pair means no technician account.
  if (it == a->decided.end()) return false;
  // The first deciding record had an unreadable kind, which the scan would meet before any later
  // technician record.
  if (!it->second) throw TechReadError("account kind of " + std::string(user) + " is not a number");
  return true;
}

std::vector<int32_t> TechTableIndex::ObjectRecordsOf(TGFBaseC* objects, std::string_view user) {
  table_lock_->AssertHeld();
  if (objects == nullptr) return {};
  Objects* o = ObjectsOf(objects);
  if (o == nullptr) return ObjectRecordsOfTechnician(objects, user);
  const auto it = o->by_technician.find(std::string(user));
  // The vector is copied out, so the caller keeps it after the index is rebuilt.
  return it == o->by_technician.end() ? std::vector<int32_t>() : it->second;
}

std::optional<int32_t> TechTableIndex::MaintainedObjectRecord(TGFBaseC* objects, int32_t number) {
  table_lock_->AssertHeld();
  if (objects == nullptr) return std::nullopt;
  Objects* o = ObjectsOf(objects);
  if (o == nullptr) return FindMaintainedObjectRecord(objects, number);
  // For example, an unreadable number at position 5 with the match at position 8 throws, while a
  // match at position 3 returns its record.
  const ViewRecord* found = o->maintained.Find(number);
  // The scan meets an unreadable number before a later match, or when there
  // is no match.
  if (o->unreadable_number_at != 0 && (found == nullptr || found->position > o->unreadable_number_at)) {
    throw TechReadError("number of an object under maintenance is not a number");
  }
  if (found == nullptr) return std::nullopt;
  return found->record;
}

std::vector<int32_t> TechTableIndex::CardRecordsOf(TGFBaseC* obslrt, int32_t object_key) {
  table_lock_->AssertHeld();
  if (obslrt == nullptr) return {};
  Cards* c = CardsOf(obslrt);
  if (c == nullptr) return CardRecordsOfObject(obslrt, object_key);
  // Checked before the look-up, so every key fails while any row is unreadable, matching the scan.
  if (c->unreadable) throw TechReadError("object key of a card row is not a number");
  const auto it = c->by_object.find(object_key);
  return it == c->by_object.end() ? std::vector<int32_t>() : it->second;
}

int TechTableIndex::LoginFieldOf(TaskTable which) {
  switch (which) {
    case TaskTable::kRequests: return zayavki_field::kTechnician;
    case TaskTable::kAssignments: return zadachp_field::kTechnician;
    // The task part and task tables name no technician, and 0 means "no login field".
    default: return 0;
  }
}

TechTableIndex::Keyed* TechTableIndex::KeyedOf(TaskTable which, TGFBaseC* table) {
  if (table->Editing()) return nullptr;
  std::optional<Keyed>& slot = keyed_[static_cast<size_t>(which)];
  if (slot && slot->stamp.Describes(table)) return &*slot;
  slot.reset();
  Keyed k;
  FieldReader keys(table, common_field::kKey);
  const int login_field = LoginFieldOf(which);
  std::optional<FieldReader> logins;
  // Logins are read only for the tables that have a login field. The other two tables get an empty
  // `by_login`.
  if (login_field != 0) logins.emplace(table, login_field);
  std::vector<std::pair<int32_t, ViewRecord>> keyed;
  keyed.reserve(ViewOf(table).size());
  int32_t p = 0;
  for (const int32_t r : ViewOf(table)) {
    ++p;
    // As in ObjectsOf, keys stop being collected after the first unreadable one, but logins are
    // still gathered for every record.
    if (k.unreadable_key_at == 0) {
      try {
        keyed.emplace_back(keys.Integer(r), ViewRecord{p, r});
      } catch (const TechReadError&) {
        k.unreadable_key_at = p;
      }
    }
    if (logins) k.by_login[std::string(logins->Text(r))].push_back(r);
  }
  k.by_key = KeyMap(keyed);
  k.stamp = TableStamp::Of(table);
  ++builds_;
  return &slot.emplace(std::move(k));
}

std::optional<KeyedRecord> TechTableIndex::RecordByKey(TaskTable which, TGFBaseC* table, int32_t key) {
  table_lock_->AssertHeld();
  if (table == nullptr) return std::nullopt;
  Keyed* k = KeyedOf(which, table);
  if (k == nullptr) return FindRecordByKey(table, key);
  // For example, an unreadable key at position 2 with the key's first record at position 6 throws,
  // while with no unreadable key the record's view position and physical number are returned.
  const ViewRecord* found = k->by_key.Find(key);
  // The scan meets an unreadable key before a later match, or when there is
  // no match.
  if (k->unreadable_key_at != 0 && (found == nullptr || found->position > k->unreadable_key_at)) {
    throw TechReadError("record key of " + table->NameTable() + " is not a number");
  }
  if (found == nullptr) return std::nullopt;
  return KeyedRecord{found->position, found->record};
}

std::vector<int32_t> TechTableIndex::RecordsOfTechnician(TaskTable which, TGFBaseC* table, std::string_view login) {
  table_lock_->AssertHeld();
  const int login_field = LoginFieldOf(which);
  // A table with no login field gives an empty list without building or scanning.
  if (table == nullptr || login_field == 0) return {};
  Keyed* k = KeyedOf(which, table);
  if (k == nullptr) return RecordsOfLogin(table, login_field, login);
  const auto it = k->by_login.find(std::string(login));
  return it == k->by_login.end() ? std::vector<int32_t>() : it->second;
}

}  // namespace gate
