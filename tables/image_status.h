#pragma once

// The result of reading a table image (full table, record update, deletion
// mark, change image): either ok, or where the image broke and why. Images
// come from the network; a reader that meets a broken image stops there,
// keeps what it has applied so far and answers one of these.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace gate {

class ImageStatus {
 public:
  ImageStatus() = default;
  static ImageStatus Ok() { return {}; }
  // `offset` is the position in the image where the broken piece starts;
  // `what` names the piece and the rule it broke ("field \"adr\" (type 2):
  // column cut after 17 of 100 records").
  static ImageStatus Broken(size_t offset, std::string what) {
    ImageStatus s;
    s.ok_ = false;
    s.offset_ = offset;
    s.message_ = std::move(what);
    return s;
  }

  bool ok() const { return ok_; }
  size_t offset() const { return offset_; }
  const std::string& message() const { return message_; }
  // "ok", or "offset 123: <message>".
  std::string ToString() const {
    return ok_ ? std::string("ok") : "offset " + std::to_string(offset_) + ": " + message_;
  }

 private:
  bool ok_ = true;
  size_t offset_ = 0;
  std::string message_;
};

// Asked by a loader before it reads an image's bytes up to `end` (exclusive),
// for an image that is still arriving; false when they never will. See
// `FullTableLimits::need` (tables/images.h).
using ImageNeed = std::function<bool(size_t end)>;

}  // namespace gate
