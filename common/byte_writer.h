#pragma once

// Appends fields of a byte image to a growing buffer: the counterpart of
// ByteReader, so each layout is written by one writer and read by one reader.
// Not thread-safe.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/bytes.h"

namespace gate {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserve) { bytes_.reserve(reserve); }

  size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  Bytes Take() { return std::move(bytes_); }

  void PutBytes(ByteSpan b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void PutBytes(std::string_view s) { PutBytes(AsByteSpan(s)); }
  void PutZeros(size_t n) { bytes_.resize(bytes_.size() + n, 0); }

  void PutU8(uint8_t v) { bytes_.push_back(v); }
  void PutU16LE(uint16_t v) { PutLE(v); }
  void PutI16LE(int16_t v) { PutLE(v); }
  void PutU32LE(uint32_t v) { PutLE(v); }
  void PutI32LE(int32_t v) { PutLE(v); }
  void PutU64LE(uint64_t v) { PutLE(v); }
  void PutI64LE(int64_t v) { PutLE(v); }
  void PutF32LE(float v) { PutLE(v); }
  void PutF64LE(double v) { PutLE(v); }

  void PutU16BE(uint16_t v) { PutBE(v); }
  void PutU32BE(uint32_t v) { PutBE(v); }
  void PutI32BE(int32_t v) { PutBE(static_cast<uint32_t>(v)); }

  // Writes over bytes already put, for a length known only later; a
  // position without four bytes put after it changes nothing.
  void PatchU32LE(size_t pos, uint32_t v) {
    if (pos > bytes_.size() || bytes_.size() - pos < sizeof v) return;
    std::memcpy(bytes_.data() + pos, &v, sizeof v);
  }

 private:
  template <class T>
  void PutLE(T v) {
    static_assert(std::endian::native == std::endian::little);
    const size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &v, sizeof(T));
  }
  template <class T>
  void PutBE(T v) {
    for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8) {
      bytes_.push_back(static_cast<uint8_t>(v >> shift));
    }
  }

  Bytes bytes_;
};

}  // namespace gate
