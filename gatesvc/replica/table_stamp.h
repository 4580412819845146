#pragma once

// What identifies the contents an index of a replicated table was built
// from: the table object, its `ChangeCount`, its record, physical record and
// field counts. An index built with one stamp still describes the table
// while the stamp is equal and the table is not in the middle of an edit
// (pending values may then apply to the reads, so an editing table is never
// trusted to a cached index). The counter comes from one process-wide
// sequence (tables/table.h), so a new table at the same address still
// differs.
//
// Call with the table lock held.

#include <cstdint>

#include "tables/table.h"

namespace gate {

struct TableStamp {
  const TGFBaseC* table = nullptr;
  uint64_t change_count = 0;
  int32_t count = -1;
  int32_t physical_count = -1;
  int field_count = -1;

  static TableStamp Of(const TGFBaseC* table) {
    return {table, table->ChangeCount(), table->Count(), table->PhysicalCount(), table->FieldCount()};
  }
  // True when an index built with this stamp still describes `t`; when it
  // does not, the index is rebuilt (or, for an editing table, not kept).
  bool Describes(const TGFBaseC* t) const { return !t->Editing() && Of(t) == *this; }

  friend bool operator==(const TableStamp&, const TableStamp&) = default;
};

}  // namespace gate
