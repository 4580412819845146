#pragma once

// `AccountObjects`: the objects an account of "lkuser" may see, as the
// station links them. Every "lkuo" record whose field 7 is the account's key
// contributes its field 8, an object key, in the view order of "lkuo",
// duplicates included; a key is resolved to the first "object" record in
// view order whose key (field 1) it is, and a key without one is skipped.
// The device answers (types 1 and 2) and the personal cabinet's object lists
// both read this.
//
// Both look-ups are answered from maps rebuilt only when their table has
// changed (tables/table.h, `ChangeCount`; gatesvc/replica/table_stamp.h), not by a scan per
// request. A record whose key field cannot be read as a number links
// nothing and is no object's record.
//
// Thread safety: call every member with the table lock held; the lock is
// what guards the maps. A null table is one that has not arrived and reads
// as empty.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gatesvc/replica/key_map.h"
#include "gatesvc/replica/table_stamp.h"

namespace gate {

class TGFBaseC;

class AccountObjects {
 public:
  // The object keys the account's links name, in link order. The reference
  // is valid until the next call of LinkedObjectKeys.
  const std::vector<int32_t>& LinkedObjectKeys(TGFBaseC* lkuo, int32_t account_key);
  // The physical record number of the first "object" record with that key.
  std::optional<int32_t> ObjectRecord(TGFBaseC* objects, int32_t object_key);

  // Map builds so far, for tests.
  int builds_for_test() const { return builds_; }

 private:
  struct Links {
    TableStamp stamp;
    std::unordered_map<int32_t, std::vector<int32_t>> by_account;
  };
  struct Keys {
    TableStamp stamp;
    KeyMap record_of_key;
  };

  std::optional<Links> links_;
  std::optional<Keys> keys_;
  int builds_ = 0;
};

}  // namespace gate
