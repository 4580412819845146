#include "gatesvc/devices/account_objects.h"

#include <algorithm>
#include <span>

#include "tables/field.h"
#include "tables/station_fields.h"
#include "tables/table.h"

namespace gate {
namespace {


std::span<const int32_t> ViewRecords(TGFBaseC* table) {
  const std::vector<int32_t>& view = table->View();
  const size_t count = static_cast<size_t>(std::max(table->Count(), 0));
  return {view.data(), std::min(count, view.size())};
}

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
    for (const int32_t r : ViewRecords(lkuo)) {
      int32_t account = 0;
      int32_t object = 0;
      if (ReadKey(lkuo, lkuo_field::kUser, r, &account) && ReadKey(lkuo, lkuo_field::kObject, r, &object)) {
        l.by_account[account].push_back(object);
      }
    }
    l.stamp = TableStamp::Of(lkuo);
    links_.emplace(std::move(l));
    ++builds_;
  }
  const auto it = links_->by_account.find(account_key);
  return it == links_->by_account.end() ? kNoLinks : it->second;
}

std::optional<int32_t> AccountObjects::ObjectRecord(TGFBaseC* objects, int32_t object_key) {
  if (objects == nullptr) return std::nullopt;
  if (!keys_ || !keys_->stamp.Describes(objects)) {
    keys_.reset();
    Keys k;
    k.record_of_key.reserve(static_cast<size_t>(std::max(objects->Count(), 0)));
    for (const int32_t r : ViewRecords(objects)) {
      int32_t key = 0;
      if (ReadKey(objects, common_field::kKey, r, &key)) k.record_of_key.try_emplace(key, r);
    }
    k.stamp = TableStamp::Of(objects);
    keys_.emplace(std::move(k));
    ++builds_;
  }
  const auto it = keys_->record_of_key.find(object_key);
  if (it == keys_->record_of_key.end()) return std::nullopt;
  return it->second;
}

}  // namespace gate
