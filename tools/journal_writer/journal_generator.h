#pragma once

// Generated day journals: plausible events of all 18 decoded codes spread
// over a set of objects through the day, with the sources and record bytes
// that bring out each extra text (zones, loops, states, radio devices), repeats
// of the same event a few seconds apart (the duplicate ring's work) and a mix
// of flags. The same seed gives the same journal on every host.
// Pure functions; callable from any thread.

#include <cstdint>
#include <vector>

#include "tools/journal_writer/journal_writer.h"
#include "tools/seeded_random.h"

namespace gate {

using JournalRandom = SeededRandom;

// The 18 codes the system decodes.
std::vector<uint16_t> JournalCodes();

// One event of `code` for `object` at `time`, its source, numbers, flags and
// extra-text bytes drawn from `random`.
JournalWriterEvent SampleJournalEvent(uint16_t code, int32_t object, JournalTime time,
                                      JournalRandom& random);

struct JournalGeneratorOptions {
  uint64_t seed = 1;
  size_t events = 1000;
  int32_t first_object = 1000;
  int32_t objects = 50;
  // Share of events that repeat an earlier event of the same object (same
  // code, source and number) 0 to 30 seconds later.
  uint32_t repeat_percent = 10;
};

// Events in time order through one day (0:00:00 to 23:59:59).
std::vector<JournalWriterEvent> GenerateJournalEvents(const JournalGeneratorOptions& options);

}  // namespace gate
