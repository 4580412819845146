/*
 * Produces deterministic synthetic journal events from one seeded random source.
 * GenerateJournalEvents walks event slots spread evenly over the day and picks an object for each.
 * It then either repeats that object's latest event a few seconds later or samples a fresh one
 * through SampleJournalEvent, with a code drawn from JournalCodes. Every choice takes draws from
 * the same JournalRandom in a fixed order, so changing the order or number of draws changes every
 * later event for a given seed.
 */
#include "tools/journal_writer/journal_generator.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "gatesvc/journal/journal_record.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

// The array size N comes from the array's type, so each element is equally likely.
template <class T, size_t N>
const T& Pick(JournalRandom& random, const T (&items)[N]) {
  return items[random.Below(N)];
}

// Built once on first call; the texts are converted to Windows-1251 at that point.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> kNames = {
      Ansi("Тревога"),          Ansi("Снятие с охраны"), Ansi("Постановка на охрану"),
      Ansi("Вход 1 нарушен"),   Ansi("Дверь склада"),    Ansi("Пожарный шлейф"),
      Ansi("Неисправность"),    Ansi("Авария питания"),  Ansi("Восстановление"),
      Ansi("Контроль канала"),  Ansi("Тест"),             Ansi("Нет связи с прибором"),
  };
  return kNames;
}

JournalTime TimeOf(int seconds) {
  // Clamped to one day: -5 becomes 0:00:00, 90000 becomes 23:59:59, and 3725 gives 1:02:05.
  seconds = std::clamp(seconds, 0, 86399);
  return {static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
          static_cast<uint8_t>(seconds % 60)};
}

}  // namespace

// The order follows JournalRecordLayouts, which fixes which code a given index draw selects.
std::vector<uint16_t> JournalCodes() {
  std::vector<uint16_t> codes;
  for (const JournalRecordLayout& l : JournalRecordLayouts()) codes.push_back(l.code);
  return codes;
}

JournalWriterEvent SampleJournalEvent(uint16_t code, int32_t object, JournalTime time,
                                      JournalRandom& random) {
  JournalWriterEvent e;
  e.code = code;
  e.time = time;
  e.object = object;
  // Class codes run from 1 to 60. User numbers are below 1000 for code 281 and below 16 for every
  // other code.
  e.class_code = static_cast<uint16_t>(1 + random.Below(60));
  e.user = static_cast<int32_t>(random.Below(code == 281 ? 1000 : 16));
  static const uint8_t kFlags[] = {0x20, 0x20, 0x20, 0x21, 0x24, 0x00, 0x60, 0x04};
  e.flags = Pick(random, kFlags);
  // About one event in ten keeps an empty name, so its record has no text.
  if (!random.Percent(10)) e.name = Names()[random.Below(static_cast<uint32_t>(Names().size()))];
  auto byte = [&random]() { return static_cast<uint8_t>(random.Below(256)); };
  switch (code) {
    case 264: {
      static const char* const kSources[] = {"64", "60", "61", "05", "06", "40", "12"};
      static const uint8_t kModes[] = {0x08, 0x0A, 0x0C, 0x00, 0x0B};
      e.source = Pick(random, kSources);
      // Offset/value pairs that EncodeJournalRecord writes over the record last: the zone mode and
      // the two zone bytes.
      e.bytes = {{kZoneModeByte, Pick(random, kModes)}, {kZonesHighByte, byte()},
                 {kZonesLowByte, byte()}};
      break;
    }
    case 281: {
      static const char* const kSources[] = {"0280", "0200", "0201", "0100", "0180", "01c0", "0300"};
      e.source = Pick(random, kSources);
      e.bytes = {{kLoopsByte, byte()}};
      break;
    }
    case 289: {
      static const char* const kSources[] = {"ZZ", "ZZ", "ZY"};
      e.source = Pick(random, kSources);
      // Two consecutive state bytes starting at kStatesFirstByte.
      e.bytes = {{kStatesFirstByte, byte()}, {static_cast<uint8_t>(kStatesFirstByte + 1), byte()}};
      break;
    }
    case 1280: {
      static const char* const kSources[] = {"160", "7", "165", "16", "1", "2601", "360"};
      e.source = Pick(random, kSources);
      e.bytes = {{kRadioFlagsByte, byte()}, {kRadioTypeByte, byte()}};
      break;
    }
    default: {
      static const char* const kSources[] = {"01", "02", "1a", "0100", "7", "ab3"};
      e.source = Pick(random, kSources);
      break;
    }
  }
  return e;
}

std::vector<JournalWriterEvent> GenerateJournalEvents(const JournalGeneratorOptions& options) {
  JournalRandom random(options.seed);
  const std::vector<uint16_t> codes = JournalCodes();
  // At least one object, so Below is never asked for a number below 0.
  const int32_t objects = std::max(options.objects, 1);
  std::vector<JournalWriterEvent> events;
  events.reserve(options.events);
  // The last event of each object, to repeat.
  std::unordered_map<int32_t, size_t> last;
  for (size_t i = 0; i < options.events; ++i) {
    // Slots spread evenly over 86400 seconds: with 1000 events, slot 500 falls at 43200 s,
    // 12:00:00. The product is taken in 64 bits so a large `i` cannot overflow.
    const int base = static_cast<int>(static_cast<uint64_t>(i) * 86400 / std::max<size_t>(options.events, 1));
    const int32_t object = options.first_object + static_cast<int32_t>(random.Below(static_cast<uint32_t>(objects)));
    auto earlier = last.find(object);
    // Percent is drawn only when the object already has an event, because of short-circuit
    // evaluation; this is part of the fixed draw order.
    if (earlier != last.end() && random.Percent(options.repeat_percent)) {
      JournalWriterEvent repeat = events[earlier->second];
      // The copy keeps code, source, numbers and bytes; only its time moves 0 to 30 s past the
      // earlier event, clamped to the day.
      repeat.time = TimeOf(repeat.time.Seconds() + static_cast<int>(random.Below(31)));
      events.push_back(std::move(repeat));
    } else {
      events.push_back(SampleJournalEvent(codes[random.Below(static_cast<uint32_t>(codes.size()))],
                                          object, TimeOf(base), random));
    }
    // Always points at the object's newest event, so a later repeat copies this repeat rather than
    // the first event.
    last[object] = events.size() - 1;
  }
  return events;
}

}  // namespace gate
