/*
 * Caches two look-ups, each stamped with the table it came from. One maps an account key to the
 * object keys that "lkuo" links to it; the other maps an object key to its "object" record. Each
 * map is built on first use and rebuilt only when its stamp no longer describes the table; every
 * build increments builds_.
 */
#include "gatesvc/devices/account_objects.h"

#include <span>

#include "gatesvc/replica/field_reader.h"
#include "tables/field.h"
#include "tables/station_fields.h"
#include "tables/table.h"

namespace gate {
namespace {

bool ReadKey(TGFBaseC* table, int field, int32_t record, int32_t* out) {
  return table->FieldAtRecord(field, record)->TryAsInteger(out);
}

const std::vector<int32_t> kNoLinks;

}  // namespace

const std::vector<int32_t>& AccountObjects::LinkedObjectKeys(TGFBaseC* lkuo, int32_t account_key) {
  if (lkuo == nullptr) return kNoLinks;
  if (!links_ || !links_->stamp.Describes(lkuo)) {
    links_.reset();
    Links l;
    for (const int32_t r : ViewOf(lkuo)) {
      int32_t account = 0;
      int32_t object = 0;
      if (ReadKey(lkuo, lkuo_field::kUser, r, &account) && ReadKey(lkuo, lkuo_field::kObject, r, &object)) {
        // Links are kept in view order, duplicates included.
        l.by_account[account].push_back(object);
      }
    }
    l.stamp = TableStamp::Of(lkuo);
    links_.emplace(std::move(l));
    ++builds_;
  }
  const auto it = links_->by_account.find(account_key);
  // An account with no links gets the shared empty vector.
  return it == links_->by_account.end() ? kNoLinks : it->second;
}

std::optional<int32_t> AccountObjects::ObjectRecord(TGFBaseC* objects, int32_t object_key) {
  if (objects == nullptr) return std::nullopt;
  if (!keys_ || !keys_->stamp.Describes(objects)) {
    keys_.reset();
    const std::span<const int32_t> view = ViewOf(objects);
    std::vector<std::pair<int32_t, ViewRecord>> keyed;
    keyed.reserve(view.size());
    for (size_t i = 0; i < view.size(); ++i) {
      int32_t key = 0;
      if (ReadKey(objects, common_field::kKey, view[i], &key)) {
        // Stores the 1-based view position along with the physical record: for a view {7, 3} the
        // second entry is ViewRecord{2, 3}.
        keyed.emplace_back(key, ViewRecord{static_cast<int32_t>(i + 1), view[i]});
      }
    }
    Keys k;
    k.record_of_key = KeyMap(keyed);
    k.stamp = TableStamp::Of(objects);
    keys_.emplace(std::move(k));
    ++builds_;
  }
  const ViewRecord* found = keys_->record_of_key.Find(object_key);
  if (found == nullptr) return std::nullopt;
  // Only the physical record number is returned.
  return found->record;
}

}  // namespace gate
