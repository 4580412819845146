#pragma once

// Small table images for the table engine's tests, built with the station's
// image writers (tables/station_images.h).

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "tables/field_type.h"
#include "tables/image_format.h"
#include "tables/images.h"
#include "tables/station_images.h"
#include "tables/table.h"

namespace gate::testing {

inline FieldDescriptor Desc(std::string name, uint8_t type, int32_t size = 0, int32_t subsize = 0,
                            int32_t id = 0) {
  FieldDescriptor d;
  d.id = id;
  d.name = std::move(name);
  d.type = type;
  d.size = size;
  d.subsize = subsize;
  return d;
}

// Descriptors with the Size a station gives each fixed-width type.
inline FieldDescriptor Fixed(std::string name, uint8_t type) {
  return Desc(std::move(name), type, FixedWidth(StorageOf(type)));
}

inline ColumnValues Ints(std::initializer_list<int64_t> v) {
  ColumnValues c;
  c.integers = v;
  return c;
}
inline ColumnValues Nums(std::initializer_list<double> v) {
  ColumnValues c;
  c.numbers = v;
  return c;
}
inline ColumnValues Texts(std::initializer_list<std::string> v) {
  ColumnValues c;
  c.texts = v;
  return c;
}
inline ColumnValues Blobs(std::initializer_list<Bytes> v) {
  ColumnValues c;
  c.blobs = v;
  return c;
}
inline ColumnValues Lists(std::initializer_list<std::vector<std::string>> v) {
  ColumnValues c;
  c.lists = v;
  return c;
}
inline ColumnValues Dict(std::initializer_list<int64_t> codes,
                         std::initializer_list<std::pair<uint32_t, std::string>> dictionary) {
  ColumnValues c;
  c.integers = codes;
  c.dictionary = dictionary;
  return c;
}

struct TestField {
  FieldDescriptor d;
  ColumnValues values;
};

inline Bytes FullImage(std::string_view table, int32_t records, const std::vector<TestField>& fields) {
  FullTableImageWriter w(table, records, static_cast<int32_t>(fields.size()));
  for (const TestField& f : fields) w.AddField(f.d, f.values);
  return w.Take();
}

// The two reserved fields: keys and flag bytes.
inline std::vector<TestField> KeyAndFlags(std::initializer_list<int64_t> keys,
                                          std::initializer_list<int64_t> flags) {
  return {{Fixed("n_abs", field_type::kInteger), Ints(keys)},
          {Fixed("p_d", field_type::kByte), Ints(flags)}};
}

// Loads the image into the table and rebuilds the view; the status must be ok.
inline ImageStatus LoadAndRefresh(TGFBaseC& table, ByteSpan image) {
  ImageStatus s = LoadFullTable(table, image);
  table.Refresh();
  return s;
}

inline FieldValue IntValue(int64_t v) {
  FieldValue f;
  f.integer = v;
  return f;
}
inline FieldValue TextValue(std::string v) {
  FieldValue f;
  f.text = std::move(v);
  return f;
}

// An image that arrives piece by piece, for a loader that asks for its bytes
// (`FullTableLimits::need`): `first` bytes are in at the start, each ask
// brings what it asks for and `window` bytes more, and nothing beyond
// `arrives` ever comes (the link dropped there). Bytes not yet in read as
// 0xA5, so a loader that reads before it asks loads something else.
class ArrivingImage {
 public:
  explicit ArrivingImage(ByteSpan image, size_t first = 0, size_t window = 0,
                         size_t arrives = SIZE_MAX)
      : whole_(image), bytes_(image.size(), 0xA5), window_(window),
        arrives_(std::min(arrives, image.size())) {
    Bring(first);
  }
  ArrivingImage(const ArrivingImage&) = delete;
  ArrivingImage& operator=(const ArrivingImage&) = delete;

  ByteSpan span() const { return bytes_; }
  size_t have() const { return have_; }
  ImageNeed Need() {
    return [this](size_t end) {
      if (end > arrives_) {
        Bring(arrives_);
        return false;
      }
      Bring(end + window_);
      return true;
    };
  }

 private:
  void Bring(size_t to) {
    to = std::min(to, arrives_);
    if (to <= have_) return;
    std::memcpy(bytes_.data() + have_, whole_.data() + have_, to - have_);
    have_ = to;
  }

  ByteSpan whole_;
  Bytes bytes_;
  size_t window_;
  size_t arrives_;
  size_t have_ = 0;
};

}  // namespace gate::testing
