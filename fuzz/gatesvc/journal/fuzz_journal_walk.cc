// The walk over a day journal of arbitrary bytes, with every record decoded
// and the events of a few objects selected under both flags rules. Nothing
// may crash or read outside the three files (each sits in an allocation of
// its own size, so the sanitizer sees any read past its end).

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/gatesvc/journal/journal_fuzz_input.h"
#include "gatesvc/journal/journal_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  gate::ByteReader in(gate::ByteSpan(bytes, size));
  const gate::FuzzJournal files = gate::JournalFromFuzzInput(in);
  const gate::JournalFiles journal{files[0], files[1], files[2]};
  std::set<int32_t> objects = {0};
  gate::JournalRecord record;
  gate::JournalWalk(journal.index, journal.data, [&](const gate::JournalEntry& e) {
    const gate::ByteSpan r = gate::JournalRecordBytes(journal.data, e);
    int32_t object = 0;
    const bool has_object = gate::ReadJournalObject(e.code, r, &object);
    const gate::JournalDecodeStatus status =
        gate::DecodeJournalRecord(e.code, r, journal.names, &record);
    // A record that decodes has its object number where the cheap read finds it.
    if (status == gate::JournalDecodeStatus::kOk && (!has_object || record.object != object)) {
      __builtin_trap();
    }
    if (has_object && objects.size() < 4) objects.insert(object);
  });
  for (int32_t object : objects) {
    for (auto rule : {gate::JournalFlagsRule::kDevice, gate::JournalFlagsRule::kTechnician}) {
      gate::JournalDuplicateRing ring;
      std::vector<gate::JournalEvent> out;
      gate::SelectJournalEvents(journal, {object, -1, rule}, &ring, &out);
    }
  }
  return 0;
}
