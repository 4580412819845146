#pragma once

// The personal cabinet's look-ups, and `AccountObjects`, the object list of
// an account that the cabinet's HTTP reply, its "putobj" answer and the
// devices' object lists (packet type 1) all give:
//   - "lkuser": the first account in view order with a telephone number
//     (field 10), whatever its kind; the first cabinet customer (kind 0,
//     field 9) with a login (field 7) and password (field 8), both compared
//     exactly;
//   - "lkuo": the object keys (field 8) of every link whose account key
//     (field 7) names the account, in view order, duplicates included;
//   - "object": the first record in view order with a key (field 1).
// Customers poll, so these would otherwise be scans of three tables on every
// request.
//
// Each index answers exactly as the scan in view order would, a read that
// cannot be converted included (FieldReadError where the scan would meet it
// first). It is rebuilt when its table has changed: the index keeps the
// table object, its `ChangeCount`, its record and field counts from the last
// build, and any difference counts as a change. A table in the middle of an
// edit is looked at through an index built for that call alone. The index
// only reads the tables; any number of indexes may watch the same tables.
//
// Thread safety: every member must be called with the table lock held; the
// lock is what guards the index (each public member asserts it held, since
// the callers take it through the registry, which names it otherwise). The
// device code may keep its own index or share one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "gatesvc/replica/key_map.h"
#include "gatesvc/replica/string_pair_hash.h"
#include "gatesvc/replica/table_stamp.h"

namespace gate {

class TGFBaseC;

struct CabinetAccount {
  int32_t record = 0;  // physical record number in "lkuser"
  int32_t key = 0;     // its field 1
};

// One link of an account: the object key it names and the physical record
// number of the first "object" record with that key (0 when there is none).
struct AccountLink {
  int32_t object_key = 0;
  int32_t object_record = 0;
};

class CabinetTableIndex {
 public:
  explicit CabinetTableIndex(RecursiveMutex* table_lock) : table_lock_(table_lock) {}
  CabinetTableIndex(const CabinetTableIndex&) = delete;
  CabinetTableIndex& operator=(const CabinetTableIndex&) = delete;

  // The first account with the telephone number; a null table has none.
  std::optional<CabinetAccount> AccountByPhone(TGFBaseC* lkuser, int64_t phone);
  // The first cabinet customer with the login and password.
  std::optional<CabinetAccount> CustomerByLogin(TGFBaseC* lkuser, std::string_view login,
                                                std::string_view password);
  // The links of the account in view order of "lkuo", each resolved in
  // "object". A null "lkuo" has no links; a null "object" resolves none.
  std::vector<AccountLink> AccountObjects(TGFBaseC* lkuo, TGFBaseC* objects, int32_t account_key);

  // Index builds so far, for tests.
  int builds_for_test() const NO_THREAD_SAFETY_ANALYSIS { return builds_; }

 private:
  // An account as the index found it; `key` is empty when field 1 cannot be
  // read (the look-up that finds it fails as the scan's read would).
  struct Found {
    int32_t record = 0;
    std::optional<int32_t> key;
  };

  struct Accounts {
    TableStamp stamp;
    std::unordered_map<int64_t, Found> by_phone;
    // (login, password) -> the first record that decides the login: a
    // customer, or (kind_unreadable) an account kind that cannot be read.
    struct Decided {
      Found account;
      bool kind_unreadable = false;
    };
    std::unordered_map<std::pair<std::string, std::string>, Decided, StringPairHash> by_login;
  };

  struct Links {
    TableStamp stamp;
    std::unordered_map<int32_t, std::vector<int32_t>> by_account;
    // Accounts with a link whose object key cannot be read.
    std::unordered_set<int32_t> unreadable_object_of;
    // A link whose account key cannot be read fails every look-up.
    bool unreadable_account = false;
  };

  struct Objects {
    TableStamp stamp;
    // key -> the first record with that key.
    KeyMap first_by_key;
    // View position of the first record whose key cannot be read; 0 if none.
    int32_t unreadable_key_at = 0;
  };

  const Accounts& AccountsOf(TGFBaseC* lkuser) REQUIRES(table_lock_);
  const Links& LinksOf(TGFBaseC* lkuo) REQUIRES(table_lock_);
  const Objects& ObjectsOf(TGFBaseC* objects) REQUIRES(table_lock_);
  static Accounts BuildAccounts(TGFBaseC* lkuser);
  static Links BuildLinks(TGFBaseC* lkuo);
  static Objects BuildObjects(TGFBaseC* objects);
  static CabinetAccount Resolve(const Found& found);
  static int32_t ResolveObject(const Objects& objects, int32_t key);

  RecursiveMutex* const table_lock_;
  std::optional<Accounts> accounts_ GUARDED_BY(table_lock_);
  std::optional<Links> links_ GUARDED_BY(table_lock_);
  std::optional<Objects> objects_ GUARDED_BY(table_lock_);
  // Indexes of a table that is editing, for the call that built them.
  std::optional<Accounts> editing_accounts_ GUARDED_BY(table_lock_);
  std::optional<Links> editing_links_ GUARDED_BY(table_lock_);
  std::optional<Objects> editing_objects_ GUARDED_BY(table_lock_);
  int builds_ GUARDED_BY(table_lock_) = 0;
};

}  // namespace gate
