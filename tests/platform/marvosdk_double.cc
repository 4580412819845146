// A stand-in for the station's remote-access library (platform/marvosdk_api.h)
// for tests: every call appends one line with all its values to the file
// named by MARVOSDK_DOUBLE_LOG (the function name, then each value after the
// returned-text slot, tab-separated, texts as UTF-8, integers in decimal), so
// that a test sees exactly what reached the library and in which order.
//
// MARVOSDK_DOUBLE_MODE (or, when it is not set, the first word of the file
// named by MARVOSDK_DOUBLE_MODE_FILE, which a test can change while another
// process uses the library) picks what the call then does:
//   (unset) or "ok"  answers 0
//   "fail"           answers 7 and returns the text "станция недоступна"
//   "throw"          throws std::runtime_error("station refused")
//   "meet"           waits up to 5 s until a second call is inside the library
//                    at the same time, and adds "met" or "alone" to its line
//                    (calls that overlap reach the library side by side)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/marvosdk_api.h"

namespace {

std::string Utf8(const char16_t* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (; *text != u'\0'; ++text) {
    char32_t c = *text;
    if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

class Line {
 public:
  explicit Line(const char* function) : text_(function) {}
  Line& operator<<(const char16_t* text) {
    text_ += '\t' + Utf8(text);
    return *this;
  }
  Line& operator<<(int32_t value) {
    text_ += '\t' + std::to_string(value);
    return *this;
  }
  Line& operator<<(const std::string& word) {
    text_ += '\t' + word;
    return *this;
  }
  // One write per line, so that lines of overlapping calls do not mix.
  void Append() const {
    const char* path = std::getenv("MARVOSDK_DOUBLE_LOG");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = text_ + '\n';
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
    close(fd);
  }

 private:
  std::string text_;
};

std::string Mode() {
  if (const char* mode = std::getenv("MARVOSDK_DOUBLE_MODE")) return mode;
  std::string word = "ok";
  if (const char* path = std::getenv("MARVOSDK_DOUBLE_MODE_FILE")) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[16];
      const ssize_t n = read(fd, buf, sizeof buf);
      close(fd);
      if (n > 0) word.assign(buf, static_cast<size_t>(n));
      word = word.substr(0, word.find_first_of(" \r\n"));
    }
  }
  return word;
}

std::mutex meet_mu;
std::condition_variable meet_cv;
int inside = 0;

// Whether another call was inside the library while this one waited.
bool Meet() {
  std::unique_lock<std::mutex> lock(meet_mu);
  ++inside;
  meet_cv.notify_all();
  const bool met = meet_cv.wait_for(lock, std::chrono::seconds(5), [] { return inside >= 2; });
  return met;
}

const char16_t kFailureText[] = u"станция недоступна";

int32_t Finish(Line& line, const char16_t** result) {
  const std::string mode = Mode();
  if (mode == "meet") line << std::string(Meet() ? "met" : "alone");
  line.Append();
  if (mode == "fail") {
    *result = kFailureText;
    return 7;
  }
  if (mode == "throw") throw std::runtime_error("station refused");
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t D_SetObslEx(
    const char16_t** result, const char16_t* server_host, int32_t port, const char16_t* password_md5,
    const char16_t* object_number, const char16_t* time_of_day, const char16_t* technician,
    int32_t reserved_integer, const char16_t* reserved_text, const char16_t* ended_by,
    const char16_t* remarks, const char16_t* remarks_by, const char16_t* instructed,
    const char16_t* instruction_time) {
  Line line("D_SetObslEx");
  line << (*result == nullptr ? std::string("result-empty") : std::string("result-set")) << server_host << port
       << password_md5 << object_number << time_of_day << technician << reserved_integer << reserved_text
       << ended_by << remarks << remarks_by << instructed << instruction_time;
  return Finish(line, result);
}

extern "C" __attribute__((visibility("default"))) int32_t D_SetInstr(
    const char16_t** result, const char16_t* server_host, int32_t port, const char16_t* password_md5,
    const char16_t* object_number, const char16_t* time_of_day, const char16_t* technician,
    const char16_t* ended_by) {
  Line line("D_SetInstr");
  line << (*result == nullptr ? std::string("result-empty") : std::string("result-set")) << server_host << port
       << password_md5 << object_number << time_of_day << technician << ended_by;
  return Finish(line, result);
}

// Both functions' types must match the interface header.
static_assert(std::is_same_v<decltype(&D_SetObslEx), MarvoSetObslExFn>);
static_assert(std::is_same_v<decltype(&D_SetInstr), MarvoSetInstrFn>);
