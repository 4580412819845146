#pragma once

// The result of decoding a frame, a message or a batch reply: which rule the
// bytes broke and at which offset of the decoded piece. Decoders never throw.

#include <cstddef>
#include <string>

namespace gate {

enum class CodecError {
  kOk,
  kTruncated,        // fewer bytes than the layout or a length field needs
  kBadStartByte,     // frame or message start byte not 0xFF / 0xF0
  kBadEndByte,       // message end byte not 0xFE
  kTooLarge,         // a length above the configured cap
  kInflateFailed,    // the compressed payload is not a valid zlib stream
  kLengthMismatch,   // inflated to more or fewer bytes than announced
  kOutOfRange,       // an offset outside what its field may hold
};

class CodecStatus {
 public:
  CodecStatus() = default;
  static CodecStatus Ok() { return {}; }
  static CodecStatus Error(CodecError error, const char* field, size_t offset) {
    CodecStatus s;
    s.error_ = error;
    s.field_ = field;
    s.offset_ = offset;
    return s;
  }

  bool ok() const { return error_ == CodecError::kOk; }
  CodecError error() const { return error_; }
  // The field that broke ("frame length", "inner message 3 body") and where.
  const char* field() const { return field_; }
  size_t offset() const { return offset_; }

  std::string ToString() const;

 private:
  CodecError error_ = CodecError::kOk;
  const char* field_ = "";
  size_t offset_ = 0;
};

}  // namespace gate
