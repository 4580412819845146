#pragma once

// "data.log": the link's log in the current directory. Each line is the
// date-time in the host's format, " - ", and a Windows-1251 text; lines end
// with CR LF. The file is created when missing and only ever appended to.
// Safe to call from any thread; each line is written whole.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "platform/date_time.h"

namespace gate {

class LinkLog {
 public:
  // Takes each text instead of the file (the service's own log, which writes
  // the same lines to the same file and, without a window, to standard error).
  using Sink = std::function<void(std::string_view text)>;

  // `now` gives the date-time of each line (the local clock by default).
  explicit LinkLog(std::filesystem::path path, std::function<DateTime()> now = {},
                   Sink sink = {});

  const std::filesystem::path& path() const { return path_; }

  // Appends one line; a file that cannot be opened loses the line.
  void Write(std::string_view text) EXCLUDES(mu_);

  // The date-time text used at the start of each line, also part of the
  // " Ошибки по сети" text.
  std::string NowText() const;

  // The texts of the link, as Windows-1251 bytes.
  static const std::string& WriteErrorQueued();   // "Ошибка Записи 2"
  static const std::string& WriteErrorPoll();     // "Ошибка Записи 3"
  static const std::string& ReadError();          // "Ошибка чтения 0"
  static const std::string& NetworkErrors();      // " Ошибки по сети"
  static const std::string& CountExceeded();      // "Превышение count -"
  static const std::string& Not255();             // "not 255"

 private:
  const std::filesystem::path path_;
  const std::function<DateTime()> now_;
  const Sink sink_;
  Mutex mu_;
};

}  // namespace gate
