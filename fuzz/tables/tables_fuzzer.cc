// The table engine on images from the network: a full-table image followed by
// record updates, each run through the view rebuild and every read, then an
// edit cycle. Input: a 16-bit length and that many bytes of full image (an
// empty one loads a small built-in table instead, so record updates meet a
// real schema), then up to eight record updates, each a 16-bit length and its
// bytes. Besides memory errors, checks that a loaded image never makes the
// table much larger than the image.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "tables/images.h"
#include "tables/station_images.h"
#include "tables/table.h"

namespace {

using namespace gate;

Bytes BuiltInTable() {
  FullTableImageWriter w("t", 2, 6);
  ColumnValues keys;
  keys.integers = {1, 2};
  w.AddField({0, "n_abs", 1, 4, 0}, keys);
  w.AddField({0, "p_d", 3, 1, 0}, ColumnValues{});
  ColumnValues texts;
  texts.texts = {"a", "bc"};
  w.AddField({0, "s", 2, 8, 0}, texts);
  ColumnValues dict;
  dict.integers = {1, 0};
  dict.dictionary = {{1, "one"}};
  w.AddField({0, "k", 15, 2, 6}, dict);
  w.AddField({0, "m", 24, 4, 0}, texts);
  ColumnValues lists;
  lists.lists = {{"x", "y"}};
  w.AddField({0, "l", 23, 2, 3}, lists);
  return w.Take();
}

void ReadEverything(TGFBaseC& t) {
  // The first and the last positions, and one past each end.
  std::vector<int32_t> positions;
  for (int32_t p = 0; p <= t.Count() + 1 && p <= 16; ++p) positions.push_back(p);
  for (int32_t p = std::max(17, t.Count() - 7); p <= t.Count() + 1; ++p) positions.push_back(p);
  for (int32_t p : positions) {
    for (int n = 0; n <= t.FieldCount() + 1 && n <= 64; ++n) {
      FieldGFB* f = t.FieldByNumberAt(n, p);
      f->AsInteger();
      f->AsInt64();
      f->AsBoolean();
      f->AsDateTime();
      f->AsFloat();
      f->AsBytes();
      f->AsRaw();
      // The text of a blob or list grows with its width (up to 64 KiB values
      // per record); reading it at every position only slows the run.
      if (f->size() <= 1024) f->AsString();
    }
  }
  std::vector<std::pair<std::string, uint32_t>> list;
  for (int n = 1; n <= t.FieldCount(); ++n) t.DictionaryList(t.FieldByNumber(n)->name(), &list);
  t.ClearConversionError();
}

// The same image loaded as it arrives, `window` bytes beyond each ask, with
// the bytes not yet in reading as 0xA5: the load must equal the whole one
// (the loader asks for every byte before it reads it, never past the end).
void CheckArrivingLoad(ByteSpan image, const TGFBaseC& whole, const ImageStatus& whole_status,
                       size_t window) {
  Bytes bytes(image.size(), 0xA5);
  size_t have = 0;
  FullTableLimits limits;
  limits.need = [&](size_t end) {
    if (end > image.size()) std::abort();
    const size_t to = std::min(image.size(), end + window);
    if (to > have) {
      std::memcpy(bytes.data() + have, image.data() + have, to - have);
      have = to;
    }
    return true;
  };
  TGFBaseC t("t");
  const ImageStatus s = LoadFullTable(t, bytes, limits);
  if (s.ToString() != whole_status.ToString() || t.PhysicalCount() != whole.PhysicalCount() ||
      t.FieldCount() != whole.FieldCount() || t.MemoryBytes() != whole.MemoryBytes()) {
    std::abort();
  }
}

bool Take(ByteReader& in, ByteSpan* out) {
  uint16_t len = 0;
  if (!in.ReadU16LE(&len)) return false;
  const size_t n = len < in.remaining() ? len : in.remaining();
  return in.ReadSpan(n, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(ByteSpan(data, size));
  ByteSpan full;
  if (!Take(in, &full)) return 0;
  TGFBaseC table("t");
  table.SetMaxRecordUpdateGrowth(size_t{64} << 10);  // keeps runs fast; the cap itself is what counts
  static const Bytes built_in = BuiltInTable();
  const ByteSpan image = full.empty() ? ByteSpan(built_in) : full;
  const ImageStatus loaded = LoadFullTable(table, image);
  if (table.MemoryBytes() > 64 * image.size() + (size_t{1} << 20)) std::abort();
  CheckArrivingLoad(image, table, loaded, size > 0 ? data[size - 1] % 16 : 0);
  table.Refresh();
  ReadEverything(table);

  for (int k = 0; k < 8; ++k) {
    ByteSpan update;
    if (!Take(in, &update)) break;
    table.ApplyRecordImage(update);
    if (update.size() >= 4) table.MarkDeleted(static_cast<int32_t>(update[update.size() - 1]));
    table.Refresh();
    ReadEverything(table);
  }

  table.OnNetDataSend = [](TGFBaseC&, int32_t, ByteSpan) { return true; };
  table.SetRecordIndex(1);
  table.Edit();
  for (int n = 1; n <= table.FieldCount(); ++n) {
    FieldGFB* f = table.FieldByNumber(n);
    f->SetString("12");
    f->SetBytes(ByteSpan(data, size < 8 ? size : 8));
  }
  table.Post();
  table.SendDelete();
  if (table.Count() <= 512) {
    table.SetSort(table.FieldCount() >= 3 ? table.FieldByNumber(3)->name() : "");
    table.SetSorted(true);
  }
  return 0;
}
