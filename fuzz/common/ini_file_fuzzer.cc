// Profile files and the other texts read from outside (integers, numbers,
// dates) on arbitrary bytes. A written profile must parse to the same text,
// and what the number and date formatters write must parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/date_time.h"
#include "platform/float_text.h"
#include "platform/ini_file.h"
#include "platform/int_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  gate::IniFile ini = gate::IniFile::Parse(text);
  ini.HasSection("main");
  ini.ReadString("main", "Factory", "");
  ini.ReadInteger("main", "PortTeh", 12001);
  ini.ReadBool("ServerHost", "Compression", false);

  // The first line (up to 32 bytes) names a section and a key to write.
  const std::string_view head = text.substr(0, text.find('\n')).substr(0, 32);
  const std::string_view section = head.substr(0, head.size() / 2);
  const std::string_view key = head.substr(head.size() / 2);
  ini.WriteString(section, key, "value");
  const std::string written = ini.ToText();
  const gate::IniFile reread = gate::IniFile::Parse(written);
  if (reread.ToText() != written) std::abort();

  int32_t i32 = 0;
  int64_t i64 = 0;
  gate::ParseInt32Text(text, &i32);
  gate::ParseInt64Text(text, &i64);
  gate::DateTime dt = 0;
  if (gate::ParseDateTime(text, &dt)) {
    gate::DateTime again = 0;
    if (!gate::ParseDateTime(gate::FormatDateTime(dt), &again)) std::abort();
  }
  gate::ParseTime(text, &dt);
  double number = 0;
  if (gate::ParseFloatText(text, &number)) {
    double again = 0;
    if (!gate::ParseFloatText(gate::FormatFloatGeneral(number), &again)) std::abort();
  }
  return 0;
}
