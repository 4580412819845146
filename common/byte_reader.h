#pragma once

// Bounds-checked reading of a byte image that came from a file or the network.
//
// Every read either succeeds, advancing the position, or fails without moving
// and without touching memory past the end; the first failure is sticky
// (`ok()` stays false), so a decoder may read a run of fields and check once.
// A reader does not own its bytes: they must outlive it. Not thread-safe.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/bytes.h"

namespace gate {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteSpan bytes) : bytes_(bytes) {}
  explicit ByteReader(std::string_view bytes) : bytes_(AsByteSpan(bytes)) {}

  size_t size() const { return bytes_.size(); }
  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ == bytes_.size(); }

  // Moves to an absolute position (at most size()).
  bool Seek(size_t pos) {
    if (pos > bytes_.size()) return Fail();
    pos_ = pos;
    return true;
  }
  bool Skip(size_t n) {
    if (n > remaining()) return Fail();
    pos_ += n;
    return true;
  }

  // A view of the next n bytes; valid as long as the underlying bytes.
  bool ReadSpan(size_t n, ByteSpan* out) {
    if (n > remaining()) return Fail();
    *out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool ReadInto(void* dst, size_t n) {
    if (n > remaining()) return Fail();
    if (n != 0) std::memcpy(dst, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }

  bool ReadU8(uint8_t* v) { return ReadInto(v, 1); }
  bool ReadI8(int8_t* v) { return ReadInto(v, 1); }

  bool ReadU16LE(uint16_t* v) { return ReadLE(v); }
  bool ReadI16LE(int16_t* v) { return ReadLE(v); }
  bool ReadU32LE(uint32_t* v) { return ReadLE(v); }
  bool ReadI32LE(int32_t* v) { return ReadLE(v); }
  bool ReadU64LE(uint64_t* v) { return ReadLE(v); }
  bool ReadI64LE(int64_t* v) { return ReadLE(v); }
  bool ReadF32LE(float* v) { return ReadLE(v); }
  bool ReadF64LE(double* v) { return ReadLE(v); }

  bool ReadU16BE(uint16_t* v) { return ReadBE(v); }
  bool ReadU32BE(uint32_t* v) { return ReadBE(v); }
  bool ReadI32BE(int32_t* v) { return ReadBE(v); }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }

  // The hosts we build for are little-endian, as the images are.
  template <class T>
  bool ReadLE(T* v) {
    static_assert(std::endian::native == std::endian::little);
    return ReadInto(v, sizeof(T));
  }
  template <class T>
  bool ReadBE(T* v) {
    uint8_t raw[sizeof(T)];
    if (!ReadInto(raw, sizeof(T))) return false;
    std::make_unsigned_t<T> u = 0;
    for (uint8_t b : raw) u = static_cast<std::make_unsigned_t<T>>((u << 8) | b);
    *v = static_cast<T>(u);
    return true;
  }

  ByteSpan bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace gate
