#pragma once

// `KeyMap`: key -> the first record in view order with that key, as an
// index of a replicated table answers a look-up by a record's key (field 1)
// or an object's number. The station numbers records consecutively, so the
// keys usually fill a range with few gaps: then the records sit in an array
// over the range (one look-up of an assignment's list reads it 200 times);
// otherwise in a hash map.
//
// Built once from the table and then only read; it holds copies, not the
// table, and needs no lock of its own (the index that keeps it is guarded by
// the table lock).

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gate {

// A record of a table's view: its view position (from 1) and its physical
// record number.
struct ViewRecord {
  int32_t position = 0;
  int32_t record = 0;
  bool operator==(const ViewRecord&) const = default;
};

class KeyMap {
 public:
  KeyMap() = default;
  // The keys of the records in view order (positions from 1); the first
  // record of a key wins.
  explicit KeyMap(const std::vector<std::pair<int32_t, ViewRecord>>& in_view_order);

  // The first record with `key`, or null; valid while the map lives.
  const ViewRecord* Find(int32_t key) const;

 private:
  int64_t low_ = 0;
  std::vector<ViewRecord> dense_;  // position 0: no record has the key
  std::unordered_map<int32_t, ViewRecord> sparse_;
};

}  // namespace gate
