/*
 * Holds one Station behind a lock and plugs it into a StationServer as the server's table source
 * and change handler. Full-table images are built on demand per table by ImageOf and cached in
 * images_. ApplyChange and DeleteRecord clear the cached image of the table they touch, so the
 * next ServedTables or ImagesSize rebuilds only that table's image. Each public member holds mu_
 * for its whole run.
 */
#include "tools/stationsim/station_host.h"

#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {

// An empty clock falls back to NowLocal.
StationHost::StationHost(Station station, std::function<DateTime()> clock)
    : clock_(clock ? std::move(clock) : std::function<DateTime()>(NowLocal)),
      station_(std::move(station)) {
  MutexLock lock(&mu_);
  // images_ gets one empty slot per table, so the first serve builds every image.
  images_.resize(station_.tables.size());
}

void StationHost::Attach(StationServer* server) {
  server->SetTableSource([this] { return ServedTables(); });
  server->SetChangeHandler(
      [this](MessageKind kind, ByteSpan image) { return ApplyChange(kind, image); });
}

// index must be below the table count; the image is built on first use and shared until the table
// changes.
std::shared_ptr<const Bytes> StationHost::ImageOf(size_t index) {
  if (!images_[index]) {
    images_[index] = std::make_shared<const Bytes>(FullTableImage(station_.tables[index]));
  }
  return images_[index];
}

std::vector<ServedTable> StationHost::ServedTables() {
  MutexLock lock(&mu_);
  std::vector<ServedTable> out;
  out.reserve(station_.tables.size());
  for (size_t i = 0; i < station_.tables.size(); ++i) {
    out.push_back(ServedTable{station_.tables[i].name(), ImageOf(i)});
  }
  return out;
}

ChangeResult StationHost::ApplyChange(MessageKind kind, ByteSpan image) {
  // The clock is read before the lock so the callback never runs with mu_ held.
  const DateTime now = clock_();
  MutexLock lock(&mu_);
  StationChange change =
      ApplyChangeImage(station_, kind == MessageKind::kEditRecord, image, now);
  ChangeResult result;
  result.ok = change.status.ok();
  result.table = change.table;
  // Images are dropped only when the change produced a record update, and then only for tables
  // with the changed table's name.
  if (!change.record_update.empty()) {
    result.record_updates.push_back(std::move(change.record_update));
    for (size_t i = 0; i < station_.tables.size(); ++i) {
      if (station_.tables[i].name() == change.table) images_[i].reset();
    }
  }
  return result;
}

Bytes StationHost::DeleteRecord(std::string_view table, int32_t key) {
  MutexLock lock(&mu_);
  for (size_t i = 0; i < station_.tables.size(); ++i) {
    StationTable& t = station_.tables[i];
    if (t.name() != table) continue;
    const int32_t index = t.FindKey(key);
    // An unknown key returns an empty image without touching any flags.
    if (index < 0) return {};
    const int64_t flags = t.Integer(common_field::kFlags, index);
    t.SetInteger(common_field::kFlags, index, flags | common_field::kDeletedBit);
    // Setting the deleted bit changes the table, so its cached image is dropped.
    images_[i].reset();
    return DeletionMarkImage(t, key);
  }
  return {};
}

Bytes StationHost::RecordUpdateOf(std::string_view table, int32_t key) {
  MutexLock lock(&mu_);
  const StationTable* t = station_.Find(table);
  if (t == nullptr) return {};
  const int32_t index = t->FindKey(key);
  if (index < 0) return {};
  return RecordUpdateImage(*t, index);
}

void StationHost::Read(const std::function<void(const Station&)>& read) {
  MutexLock lock(&mu_);
  read(station_);
}

uint64_t StationHost::ImagesSize() {
  MutexLock lock(&mu_);
  uint64_t total = 0;
  // Builds and caches any image not yet built, so the sum matches what ServedTables would send.
  for (size_t i = 0; i < station_.tables.size(); ++i) total += ImageOf(i)->size();
  return total;
}

size_t StationHost::table_count() {
  MutexLock lock(&mu_);
  return station_.tables.size();
}

}  // namespace gate
