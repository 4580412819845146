/*
 * Renders a codec status as readable text: the broken rule, then the field it broke in and its
 * byte offset, or just "ok" on success.
 */
#include "gatesvc/link/codec_status.h"

namespace gate {

std::string CodecStatus::ToString() const {
  const char* what = "ok";
  switch (error_) {
    case CodecError::kOk: return "ok";
    case CodecError::kTruncated: what = "truncated"; break;
    case CodecError::kBadStartByte: what = "bad start byte"; break;
    case CodecError::kBadEndByte: what = "bad end byte"; break;
    case CodecError::kTooLarge: what = "length above the cap"; break;
    case CodecError::kInflateFailed: what = "not a zlib stream"; break;
    case CodecError::kLengthMismatch: what = "inflated length differs"; break;
    case CodecError::kOutOfRange: what = "offset out of range"; break;
  }
  // Every error case reaches here with the field and offset set by CodecStatus::Error, giving for
  // example "truncated at frame plain length (offset 17)".
  return std::string(what) + " at " + field_ + " (offset " + std::to_string(offset_) + ")";
}

}  // namespace gate
