/*
 * Appends timestamped lines to the link's log file, or hands each text to a sink instead. Also
 * holds the link's fixed log texts as Windows-1251 strings built once on first use.
 */
#include "gatesvc/link/link_log.h"

#include <cstdio>

#include "platform/cp1251.h"

namespace gate {

LinkLog::LinkLog(std::filesystem::path path, std::function<DateTime()> now, Sink sink)
    : path_(std::move(path)),
      now_(now ? std::move(now) : std::function<DateTime()>(NowLocal)),
      sink_(std::move(sink)) {}

std::string LinkLog::NowText() const { return FormatDateTime(now_()); }

void LinkLog::Write(std::string_view text) {
  // With a sink, the text goes out alone; no date-time, separator or line end is added here.
  if (sink_) {
    sink_(text);
    return;
  }
  std::string line = NowText();
  line += " - ";
  line += text;
  line += "\r\n";
  // The lock spans open, write and close, so lines written from different threads never interleave
  // within the file.
  MutexLock lock(&mu_);
  std::FILE* f = std::fopen(path_.c_str(), "ab");
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

const std::string& LinkLog::WriteErrorQueued() {
  static const std::string text = Ansi("Ошибка Записи 2");
  return text;
}
const std::string& LinkLog::WriteErrorPoll() {
  static const std::string text = Ansi("Ошибка Записи 3");
  return text;
}
const std::string& LinkLog::ReadError() {
  static const std::string text = Ansi("Ошибка чтения 0");
  return text;
}
const std::string& LinkLog::NetworkErrors() {
  static const std::string text = Ansi(" Ошибки по сети");
  return text;
}
const std::string& LinkLog::CountExceeded() {
  static const std::string text = Ansi("Превышение count -");
  return text;
}
const std::string& LinkLog::Not255() {
  static const std::string text = "not 255";
  return text;
}

}  // namespace gate
