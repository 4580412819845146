#pragma once

// Look-ups of the technician endpoint that would otherwise scan a whole
// table on every request: the technician accounts of "lkuser"; in "object",
// the objects of each technician and the first object under maintenance of
// each number; in "obslrt", the card rows of each object; in the request
// and assignment tables ("zayavki", "zadachp", "zadachpo", "zadach"), the
// first record of each key and the records of each technician. Every
// technician polls his object list, requests and assignments every
// few seconds, and each events request checks the login and finds the
// object, so these scans are the endpoint's main cost.
//
// An index answers exactly as the scan in view order would (tech_tables.h),
// including a read that cannot be converted (TechReadError) where the scan
// would meet it first. It is rebuilt from the table when the table has
// changed: the index keeps the table object and its `ChangeCount` from the
// last build, and a different object or count (the table raises it with
// every load, record update, deletion mark and view rebuild), a different
// record or field count, or a table in the middle of an edit counts as
// changed (an editing table is always scanned). The index only reads the
// table: it leaves `FlagRefresh` alone, and any number of indexes may watch
// the same tables.
//
// Thread safety: every member must be called with the table lock held; the
// lock is what guards the index. The index is given the table lock, so that
// its members are checked against it (each public member asserts it held:
// the callers take it through the registry, which names it otherwise).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "gatesvc/replica/key_map.h"
#include "gatesvc/replica/string_pair_hash.h"
#include "gatesvc/replica/table_stamp.h"
#include "gatesvc/technician/tech_task_tables.h"

namespace gate {

class TGFBaseC;

class TechTableIndex {
 public:
  explicit TechTableIndex(RecursiveMutex* table_lock) : table_lock_(table_lock) {}

  // As FindTechnicianAccount.
  bool IsTechnician(TGFBaseC* lkuser, std::string_view user, std::string_view password);

  // The physical record numbers of the objects that ObjectsOfTechnician
  // lists for `user`, in view order.
  std::vector<int32_t> ObjectRecordsOf(TGFBaseC* objects, std::string_view user);

  // The physical record number of the object FindMaintainedObject finds.
  std::optional<int32_t> MaintainedObjectRecord(TGFBaseC* objects, int32_t number);

  // The physical record numbers of the "obslrt" rows that CardZonesOf takes
  // for the object key, in view order.
  std::vector<int32_t> CardRecordsOf(TGFBaseC* obslrt, int32_t object_key);

  // The request and assignment tables.
  enum class TaskTable : uint8_t { kRequests, kAssignments, kTaskParts, kTasks };

  // As FindRecordByKey.
  std::optional<KeyedRecord> RecordByKey(TaskTable which, TGFBaseC* table, int32_t key);
  // As RecordsOfLogin over the technician's field: field 14 of "zayavki",
  // field 8 of "zadachp" (the other two tables name no technician).
  std::vector<int32_t> RecordsOfTechnician(TaskTable which, TGFBaseC* table, std::string_view login);

  // Index builds so far, for tests.
  int builds_for_test() const NO_THREAD_SAFETY_ANALYSIS { return builds_; }

 private:
  struct Accounts {
    TableStamp stamp;
    // (login, password) -> the answer of the first record in view order that
    // decides it: a technician account (yes) or an account kind that cannot
    // be read (no).
    std::unordered_map<std::pair<std::string, std::string>, bool, StringPairHash> decided;
  };

  struct Objects {
    TableStamp stamp;
    std::unordered_map<std::string, std::vector<int32_t>> by_technician;
    // number -> the first object under maintenance with that number.
    KeyMap maintained;
    // View position of the first object under maintenance whose number
    // cannot be read; 0 when there is none.
    int32_t unreadable_number_at = 0;
  };

  struct Cards {
    TableStamp stamp;
    std::unordered_map<int32_t, std::vector<int32_t>> by_object;
    // A row whose object key cannot be read: the scan fails on every card.
    bool unreadable = false;
  };

  struct Keyed {
    TableStamp stamp;
    // Key -> the first record in view order with that key.
    KeyMap by_key;
    std::unordered_map<std::string, std::vector<int32_t>> by_login;
    // View position of the first record whose key cannot be read; 0 when
    // there is none.
    int32_t unreadable_key_at = 0;
  };

  Accounts* AccountsOf(TGFBaseC* lkuser) REQUIRES(table_lock_);
  Objects* ObjectsOf(TGFBaseC* objects) REQUIRES(table_lock_);
  Cards* CardsOf(TGFBaseC* obslrt) REQUIRES(table_lock_);
  Keyed* KeyedOf(TaskTable which, TGFBaseC* table) REQUIRES(table_lock_);
  static int LoginFieldOf(TaskTable which);

  RecursiveMutex* const table_lock_;
  std::optional<Accounts> accounts_ GUARDED_BY(table_lock_);
  std::optional<Objects> objects_ GUARDED_BY(table_lock_);
  std::optional<Cards> cards_ GUARDED_BY(table_lock_);
  std::array<std::optional<Keyed>, 4> keyed_ GUARDED_BY(table_lock_);
  int builds_ GUARDED_BY(table_lock_) = 0;
};

}  // namespace gate
