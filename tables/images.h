#pragma once

// Loading a table from the images the message server sends (the full-table
// image; record updates and deletion marks are the table's own
// `ApplyRecordImage` and `MarkDeleted`). Layouts: tables/station_images.h.
//
// Images come from the network. A broken image (cut at any byte, a negative
// or absurd count or width, an unknown type code, a dictionary or heap
// running past the end) is read up to the broken place: what was read stays,
// nothing beyond the image is read, and nothing is allocated that the image
// does not back. The returned status says where it broke.
// The caller holds the lock that guards the table (a table loaded apart,
// which nobody else sees yet, needs none).

#include <cstddef>
#include <functional>

#include "common/bytes.h"
#include "tables/image_status.h"
#include "tables/station_images.h"

namespace gate {

class TGFBaseC;

// The full load of a table: reads the header, `Clear`s the table, writes
// `Count` := N, then for each of the F fields reads its descriptor,
// `AddField` and `LoadColumn`. The view is not rebuilt (call `Refresh`).
// A record count larger than the bytes that follow the header cannot be
// backed by the image: the table is then left cleared and empty.
// An image shorter than its header leaves the table untouched.
//
// Every record must be backed by the image's bytes: once fields have been
// loaded, their columns together must hold at least one byte per record
// (fields of zero width hold none), or the table is left cleared and empty.
// A count backed only by bytes that no column reads (a long tail of zeros
// that compresses to almost nothing on the wire) would otherwise cost the
// view four bytes per record.
struct FullTableLimits {
  // Fields one image may create; the image breaks at the next descriptor.
  int max_fields = 4096;
  // Asked before each field; true stops the load there (the service is
  // stopping), leaving the table cleared and empty.
  std::function<bool()> stop;
  // Told after each field's column block: the image's bytes before this
  // offset will not be read again (their memory may be handed back).
  std::function<void(size_t offset)> consumed;
  // Asked before each piece is read (the header, a field descriptor, a
  // column block or, for dictionaries and heaps, each of its two parts): the
  // image's bytes before `offset` must be there. An image that still arrives
  // is loaded as it comes, one column block at a time. False when they never
  // will be (the link failed or is stopping): the load ends there, leaving
  // the table cleared and empty. Unset: the whole image is there.
  ImageNeed need;
};
inline constexpr int kMaxFieldsPerImage = 4096;

ImageStatus LoadFullTable(TGFBaseC& table, ByteSpan image, const FullTableLimits& limits = {});

// A record update may grow a table (extending its columns to the new record
// count, a heap to its new length) by at most this many bytes of storage;
// an image asking for more is not applied.
inline constexpr size_t kMaxRecordUpdateGrowth = size_t{64} << 20;

}  // namespace gate
