/*
 * Runs one record edit cycle on a table. It refuses a table that is already editing, sets the view
 * position and checks that the cursor landed on the expected physical record. It then runs Edit,
 * the caller's writes and Post, while a guard cancels the edit on any exit that leaves the table
 * still editing.
 */
#include "gatesvc/technician/tech_record_edit.h"

#include "tables/table.h"

namespace gate {
namespace {

// Cancels an edit that did not reach Post.
class EditGuard {
 public:
  explicit EditGuard(TGFBaseC* table) : table_(table) {}
  ~EditGuard() {
    // Runs on every exit, including a throw from `set_fields`; after a successful Post the table
    // is no longer editing and nothing is cancelled.
    if (table_->Editing()) table_->Cancel();
  }
  EditGuard(const EditGuard&) = delete;
  EditGuard& operator=(const EditGuard&) = delete;

 private:
  TGFBaseC* const table_;
};

}  // namespace

RecordEditOutcome EditRecordAt(TGFBaseC* table, int32_t position, int32_t record,
                               const std::function<void(TGFBaseC& table)>& set_fields) {
  if (table->Editing()) return RecordEditOutcome::kNotSent;
  table->SetRecordIndex(position);
  // When the position now holds another record, nothing is edited and the table is left positioned
  // but not editing.
  if (table->Cursor() != record) return RecordEditOutcome::kNotSent;
  EditGuard guard(table);
  table->Edit();
  set_fields(*table);
  // The guard is destroyed after Post, so it cancels only if the table is still editing once Post
  // has returned.
  return table->Post() ? RecordEditOutcome::kPosted : RecordEditOutcome::kNotSent;
}

}  // namespace gate
