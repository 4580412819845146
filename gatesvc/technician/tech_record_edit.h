#pragma once

// One record edit of the technician endpoint through the table engine's edit
// cycle: the record is made current (`RecordIndex`), `Edit`, the caller's
// pending writes (`FieldByNumber` + `SetInteger` / `SetString` /
// `SetDateTime`), `Post`. Post hands the `EditRecord` change image to the
// table's `OnNetDataSend` (the link's queue); the table itself changes only
// when the station sends the record back.
//
// The caller holds the table lock for the whole cycle, so that no other
// handler makes another record of the same table current or edits it in
// between (the lock is what serialises edits). A table found in the middle
// of an edit is left alone. If the pending writes throw, the edit is
// cancelled, so the table never stays in editing state.

#include <cstdint>
#include <functional>

namespace gate {

class TGFBaseC;

enum class RecordEditOutcome {
  kPosted,   // the change image is on its way to the station
  kNotSent,  // nothing left: the link did not take the image, or the table
             // could not be positioned on the record
};

// Edits physical record `record` at view position `position` (as the index
// found it). Requires the table lock.
RecordEditOutcome EditRecordAt(TGFBaseC* table, int32_t position, int32_t record,
                               const std::function<void(TGFBaseC& table)>& set_fields);

}  // namespace gate
