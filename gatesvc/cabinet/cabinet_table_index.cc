/*
 * Builds and caches three look-up indexes over the lkuser, lkuo and object tables, and answers
 * account and link queries from them. Each Build function scans its table once in view order. It
 * records first matches and the place where an unreadable field would have stopped a scan. The Of
 * functions rebuild an index when its stamp no longer describes the table, or build a one-call
 * index while the table is editing. The public queries assert the table lock and fetch an index.
 * They turn a recorded unreadable field into FieldReadError only when the scan would have reached
 * it.
 */
#include "gatesvc/cabinet/cabinet_table_index.h"

#include <functional>

#include "gatesvc/replica/field_reader.h"
#include "tables/field.h"
#include "tables/table.h"

namespace gate {

namespace {

// A conversion failure becomes an empty value so that the build can note it and go on; it is
// thrown later, and only to the look-up that would have met it.
std::optional<int32_t> TryInteger(FieldReader& field, int32_t r) {
  try {
    return field.Integer(r);
  } catch (const FieldReadError&) {
    return std::nullopt;
  }
}

}  // namespace

CabinetTableIndex::Accounts CabinetTableIndex::BuildAccounts(TGFBaseC* lkuser) {
  Accounts a;
  a.stamp = TableStamp::Of(lkuser);
  FieldReader key(lkuser, common_field::kKey);
  FieldReader login(lkuser, lkuser_field::kLogin);
  FieldReader password(lkuser, lkuser_field::kPassword);
  FieldReader kind(lkuser, lkuser_field::kKind);
  for (const int32_t r : ViewOf(lkuser)) {
    const int64_t phone = lkuser->FieldAtRecord(lkuser_field::kPhone, r)->AsInt64();
    const auto by_phone = a.by_phone.try_emplace(phone);
    // try_emplace keeps the first record with each phone: if records 4 and 9 both hold 5551, the
    // number maps to record 4.
    if (by_phone.second) by_phone.first->second = {r, TryInteger(key, r)};

    // The scan reads the kind only of a record whose login and password
    // match, and stops at a customer or at a kind it cannot read.
    std::pair<std::string, std::string> pair(login.Text(r), password.Text(r));
    // A pair already decided by an earlier record is never overwritten, so the first deciding
    // record wins.
    if (a.by_login.contains(pair)) continue;
    const std::optional<int32_t> k = TryInteger(kind, r);
    // A readable kind other than customer is passed over and leaves the pair open for a later
    // record; an unreadable kind decides the pair, because the scan would throw there.
    if (k && *k != lkuser_field::kCustomer) continue;
    a.by_login.emplace(std::move(pair), Accounts::Decided{{r, TryInteger(key, r)}, !k.has_value()});
  }
  return a;
}

CabinetTableIndex::Links CabinetTableIndex::BuildLinks(TGFBaseC* lkuo) {
  Links l;
  l.stamp = TableStamp::Of(lkuo);
  FieldReader account(lkuo, lkuo_field::kUser);
  FieldReader object(lkuo, lkuo_field::kObject);
  for (const int32_t r : ViewOf(lkuo)) {
    const std::optional<int32_t> a = TryInteger(account, r);
    if (!a) {
      // The scan reads the account key of every link.
      l.unreadable_account = true;
      continue;
    }
    if (const std::optional<int32_t> o = TryInteger(object, r)) {
      l.by_account[*a].push_back(*o);
    } else {
      // An unreadable object key fails only this account's look-ups; links of other accounts are
      // unaffected.
      l.unreadable_object_of.insert(*a);
    }
  }
  return l;
}

CabinetTableIndex::Objects CabinetTableIndex::BuildObjects(TGFBaseC* objects) {
  Objects o;
  o.stamp = TableStamp::Of(objects);
  FieldReader key(objects, common_field::kKey);
  std::vector<std::pair<int32_t, ViewRecord>> keyed;
  int32_t p = 0;
  for (const int32_t r : ViewOf(objects)) {
    // p is the 1-based view position, so 0 can stand for no unreadable key.
    ++p;
    if (const std::optional<int32_t> k = TryInteger(key, r)) {
      keyed.emplace_back(*k, ViewRecord{p, r});
    } else if (o.unreadable_key_at == 0) {
      o.unreadable_key_at = p;
    }
  }
  o.first_by_key = KeyMap(keyed);
  return o;
}

const CabinetTableIndex::Accounts& CabinetTableIndex::AccountsOf(TGFBaseC* lkuser) {
  // The editing index is replaced on each call, so the returned reference holds only until the
  // next call of this function.
  if (lkuser->Editing()) return editing_accounts_.emplace(BuildAccounts(lkuser));
  if (!accounts_ || !accounts_->stamp.Describes(lkuser)) {
    // Resetting first frees the old index before the new one is built, so only one is held at a
    // time.
    accounts_.reset();
    accounts_.emplace(BuildAccounts(lkuser));
    ++builds_;
  }
  return *accounts_;
}

const CabinetTableIndex::Links& CabinetTableIndex::LinksOf(TGFBaseC* lkuo) {
  if (lkuo->Editing()) return editing_links_.emplace(BuildLinks(lkuo));
  if (!links_ || !links_->stamp.Describes(lkuo)) {
    links_.reset();
    links_.emplace(BuildLinks(lkuo));
    ++builds_;
  }
  return *links_;
}

const CabinetTableIndex::Objects& CabinetTableIndex::ObjectsOf(TGFBaseC* objects) {
  if (objects->Editing()) return editing_objects_.emplace(BuildObjects(objects));
  if (!objects_ || !objects_->stamp.Describes(objects)) {
    objects_.reset();
    objects_.emplace(BuildObjects(objects));
    ++builds_;
  }
  return *objects_;
}

CabinetAccount CabinetTableIndex::Resolve(const Found& found) {
  if (!found.key) throw FieldReadError("key of an lkuser record is not a number");
  return {found.record, *found.key};
}

int32_t CabinetTableIndex::ResolveObject(const Objects& objects, int32_t key) {
  const ViewRecord* found = objects.first_by_key.Find(key);
  // The scan meets an unreadable key before a later match, or when there is
  // no match.
  if (objects.unreadable_key_at != 0 && (found == nullptr || found->position > objects.unreadable_key_at)) {
    throw FieldReadError("key of an object record is not a number");
  }
  return found == nullptr ? 0 : found->record;
}

std::optional<CabinetAccount> CabinetTableIndex::AccountByPhone(TGFBaseC* lkuser, int64_t phone) {
  table_lock_->AssertHeld();
  if (lkuser == nullptr) return std::nullopt;
  const Accounts& a = AccountsOf(lkuser);
  const auto it = a.by_phone.find(phone);
  if (it == a.by_phone.end()) return std::nullopt;
  return Resolve(it->second);
}

std::optional<CabinetAccount> CabinetTableIndex::CustomerByLogin(TGFBaseC* lkuser, std::string_view login,
                                                                 std::string_view password) {
  table_lock_->AssertHeld();
  if (lkuser == nullptr) return std::nullopt;
  const Accounts& a = AccountsOf(lkuser);
  const auto it = a.by_login.find({std::string(login), std::string(password)});
  if (it == a.by_login.end()) return std::nullopt;
  if (it->second.kind_unreadable) throw FieldReadError("account kind of an lkuser record is not a number");
  return Resolve(it->second.account);
}

std::vector<AccountLink> CabinetTableIndex::AccountObjects(TGFBaseC* lkuo, TGFBaseC* objects,
                                                           int32_t account_key) {
  table_lock_->AssertHeld();
  std::vector<AccountLink> links;
  if (lkuo == nullptr) return links;
  const Links& l = LinksOf(lkuo);
  // This is checked before the account's own links, so any unreadable account key fails the
  // look-up of every account, even one with no links.
  if (l.unreadable_account) throw FieldReadError("account key of an lkuo record is not a number");
  if (l.unreadable_object_of.contains(account_key)) {
    throw FieldReadError("object key of an lkuo record is not a number");
  }
  const auto it = l.by_account.find(account_key);
  if (it == l.by_account.end()) return links;
  // The object index is built only when the account has links.
  const Objects* o = objects != nullptr ? &ObjectsOf(objects) : nullptr;
  links.reserve(it->second.size());
  for (const int32_t key : it->second) {
    links.push_back({key, o != nullptr ? ResolveObject(*o, key) : 0});
  }
  return links;
}

}  // namespace gate
