// Flat JSON helpers on arbitrary texts: the first byte gives the length of
// the key name, the rest is the text. Besides memory errors, checks the
// promises callers rely on: JsonCutPair answers "ok" and only removes, and a
// walk with JsonNextObject ends and only shortens the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/flatjson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t name_size = data[0] % 16 < input.size() ? data[0] % 16 : input.size();
  const std::string_view name = input.substr(0, name_size);
  const std::string text(input.substr(name_size));

  const std::string value = gate::JsonValue(text, name);
  if (value.size() >= text.size() && !value.empty()) std::abort();

  std::string cut = text;
  if (gate::JsonCutPair(&cut, name) != "ok") std::abort();
  if (cut.size() > text.size()) std::abort();
  if (cut.size() == text.size() && cut != text) std::abort();

  std::string rest = text;
  for (;;) {
    const size_t before = rest.size();
    const std::string object = gate::JsonNextObject(&rest);
    if (object.empty()) break;
    if (object.front() != '{') std::abort();
    if (rest.size() == before) break;  // incomplete: the text stays, the walk stops
    if (rest.size() + object.size() > before) std::abort();
    gate::JsonValue(object, name);
  }
  return 0;
}
