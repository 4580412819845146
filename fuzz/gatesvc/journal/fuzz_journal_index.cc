// The object index against the walk: a journal from the input arrives in
// chunks the input describes (any order, size and overlap, garbage later
// written over, files emptied) through the service's day files, whose
// buffers start small so that chunks cross from one buffer to the next; after
// every chunk the index must give exactly the walk's events for the objects
// the walk meets, the day files must hold the chunks' bytes, and a snapshot
// taken earlier must still show what it showed then. A difference stops the
// run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "fuzz/gatesvc/journal/journal_fuzz_input.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/journal/journal_index.h"

namespace {

constexpr gate::DayFileKind kKinds[] = {gate::DayFileKind::kFm8, gate::DayFileKind::kFp8,
                                        gate::DayFileKind::kFz8};

bool Same(const std::vector<gate::JournalEvent>& a, const std::vector<gate::JournalEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const gate::JournalEvent& x = a[i];
    const gate::JournalEvent& y = b[i];
    if (x.position != y.position || x.code != y.code || x.time.Seconds() != y.time.Seconds() ||
        x.record.object != y.record.object || x.record.class_code != y.record.class_code ||
        x.record.source != y.record.source || x.record.user != y.record.user ||
        x.record.text != y.record.text || x.record.flags != y.record.flags) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  // The first byte says how many of the rest describe the journal; the
  // others describe the chunks.
  const size_t journal_part = std::min<size_t>(size - 1, bytes[0] * 4u);
  gate::ByteReader journal_in(gate::ByteSpan(bytes + 1, journal_part));
  const gate::FuzzJournal target = gate::JournalFromFuzzInput(journal_in);
  gate::ByteReader in(gate::ByteSpan(bytes + 1 + journal_part, size - 1 - journal_part));

  const char* const kBase = "dv8_20080315";
  gate::DayFiles day_files("/nonexistent-fuzz-journal-index");
  day_files.SetBaseName(kBase);
  day_files.SetLeastCapacityForTest(1 + bytes[1] % 64);
  std::array<gate::Bytes, 3> model;
  std::shared_ptr<const gate::DayFilesSnapshot> held;
  std::array<gate::Bytes, 3> held_bytes;
  gate::JournalIndex index;
  gate::JournalDuplicateRing walk_ring, index_ring;
  // Chunk: file and flags, 16-bit offset into the target, length.
  uint8_t chunk[4];
  for (int step = 0; step < 64 && in.ReadInto(chunk, sizeof chunk); ++step) {
    const size_t k = chunk[0] % 3;
    const gate::Bytes& source = target[k];
    gate::Bytes& next = model[k];
    size_t offset = static_cast<size_t>(chunk[1] | chunk[2] << 8);
    size_t length = chunk[3];
    if (chunk[0] & 0x80) {
      next.clear();  // a part of length 0
      offset = length = 0;
      day_files.Clear(kBase, kKinds[k]);
    } else {
      if (!source.empty()) offset %= source.size() + 1;
      const bool garbage = chunk[0] & 0x40;
      if (next.size() < offset + length) next.resize(offset + length);
      gate::Bytes part(length);
      for (size_t i = 0; i < length; ++i) {
        const size_t at = offset + i;
        uint8_t b = at < source.size() ? source[at] : 0;
        if (garbage) b ^= static_cast<uint8_t>(0x5A + i);
        next[at] = part[i] = b;
      }
      if (!day_files.WriteAt(kBase, kKinds[k], offset, part)) __builtin_trap();
    }
    const auto files = day_files.Snapshot();
    index.OnChunk(*files, kKinds[k], offset, length);
    for (size_t f = 0; f < 3; ++f) {
      if (!(files->files[f] == model[f])) __builtin_trap();
    }
    if (step == bytes[1] % 16) {
      held = files;
      held_bytes = model;
    }

    const gate::JournalFiles journal{model[0], model[1], model[2]};
    std::set<int32_t> objects = {0};
    gate::JournalWalk(journal.index, journal.data, [&](const gate::JournalEntry& e) {
      int32_t object;
      if (objects.size() < 4 &&
          gate::ReadJournalObject(e.code, gate::JournalRecordBytes(journal.data, e), &object)) {
        objects.insert(object);
      }
    });
    for (int32_t object : objects) {
      for (auto rule : {gate::JournalFlagsRule::kDevice, gate::JournalFlagsRule::kTechnician}) {
        walk_ring.ClearEntries();
        index_ring.ClearEntries();
        std::vector<gate::JournalEvent> expected, got;
        gate::SelectJournalEvents(journal, {object, -1, rule}, &walk_ring, &expected);
        index.Select({object, -1, rule}, &index_ring, &got);
        if (!Same(expected, got) || walk_ring.insert_position() != index_ring.insert_position()) {
          __builtin_trap();
        }
      }
    }
  }
  if (!index.MatchesRebuildForTest()) __builtin_trap();
  for (size_t f = 0; held && f < 3; ++f) {
    if (!(held->files[f] == held_bytes[f])) __builtin_trap();
  }
  return 0;
}
