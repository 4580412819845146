#pragma once

// The station behind the simulator: it keeps a station's tables, serves
// their full-table images (built once and again only after a change) and
// applies the change images that the link posts, answering each with the
// record update that carries the change back.
//
// All members are safe to call from any thread (one lock guards the
// station). The host must outlive the server it is attached to.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/mutex.h"
#include "platform/date_time.h"
#include "tools/station_data/station_table.h"
#include "tools/stationsim/station_server.h"

namespace gate {

class StationHost {
 public:
  // `clock` dates the changes ("r_dt"); the local clock when empty.
  explicit StationHost(Station station, std::function<DateTime()> clock = {});
  StationHost(const StationHost&) = delete;
  StationHost& operator=(const StationHost&) = delete;

  // Makes the server serve this station and apply changes to it.
  void Attach(StationServer* server);

  // The tables in the station's order with their current images.
  std::vector<ServedTable> ServedTables() EXCLUDES(mu_);
  // Applies an `InsertRecord` / `EditRecord` image.
  ChangeResult ApplyChange(MessageKind kind, ByteSpan image) EXCLUDES(mu_);
  // Marks the record with the key deleted; its deletion mark image, or an
  // empty one when the station has no such table or record.
  Bytes DeleteRecord(std::string_view table, int32_t key) EXCLUDES(mu_);
  // The record update image of one record as the station holds it now.
  Bytes RecordUpdateOf(std::string_view table, int32_t key) EXCLUDES(mu_);

  // Runs `read` with the station under the host's lock.
  void Read(const std::function<void(const Station&)>& read) EXCLUDES(mu_);
  // Sum of the full-table images' sizes.
  uint64_t ImagesSize() EXCLUDES(mu_);
  size_t table_count() EXCLUDES(mu_);

 private:
  std::shared_ptr<const Bytes> ImageOf(size_t index) REQUIRES(mu_);

  const std::function<DateTime()> clock_;
  Mutex mu_;
  Station station_ GUARDED_BY(mu_);
  // One image per table, dropped when the table changes.
  std::vector<std::shared_ptr<const Bytes>> images_ GUARDED_BY(mu_);
};

}  // namespace gate
