#pragma once

// The images the message server sends for a station's tables, written with
// the table engine's writers (tables/station_images.h): the full table, a
// record update, a deletion mark. And the station's handling of a change
// image that `gatesvc` posts: the change is applied to the station's table
// and answered with the record update that carries it back.
//
// Pure functions over the tables given; the caller serialises access to a
// table it shares between threads.

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/date_time.h"
#include "tables/image_status.h"
#include "tools/station_data/station_table.h"

namespace gate {

// The full-table image: header, then every field's descriptor and column.
Bytes FullTableImage(const StationTable& table);

// A record update of record `index` (0-based) that carries the fields
// numbered in `fields` (every field when empty); the new record count is the
// table's.
Bytes RecordUpdateImage(const StationTable& table, int32_t index,
                        const std::vector<int>& fields = {});

// The deletion mark of the record with the key.
Bytes DeletionMarkImage(const StationTable& table, int32_t key);

struct StationChange {
  ImageStatus status;
  std::string table;     // the table the image names (also when broken)
  int32_t index = -1;    // the record changed or added; -1 when none
  Bytes record_update;   // empty when nothing changed
};

// Applies a change image. `existing_record`: an edit of the record whose key
// the image carries (command 0x02200008); otherwise a new record (0x02200007)
// that gets the next free key. Every entry is stored in the record, whose
// "r_dt" becomes `now`; the record update carries the entries' fields and
// "r_dt" (every field for a new record). An image for a table the station
// does not have, naming a field the table lacks, or cut short changes
// nothing and reports why; an edit of a key that no record has changes
// nothing and is not an error.
StationChange ApplyChangeImage(Station& station, bool existing_record, ByteSpan image,
                               DateTime now);

// The total size of the full-table images of every table.
uint64_t FullTableImagesSize(const Station& station);

}  // namespace gate
