#pragma once

// Turns fuzz input into day journals. The first byte chooses: even, the input
// is split into the three files as they are (two 16-bit lengths, the name
// pool, the data, the rest the index); odd, a generated journal of up to 255
// events is built from an 8-byte seed and the rest of the input is a list of
// byte patches, so the fuzzer starts from well-formed files and damages them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/byte_reader.h"
#include "common/bytes.h"
#include "tools/journal_writer/journal_generator.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {

// Files in the order of DayFileKind: names, data, index.
using FuzzJournal = std::array<Bytes, 3>;

inline FuzzJournal JournalFromFuzzInput(ByteReader& in) {
  FuzzJournal files;
  uint8_t mode = 0;
  if (!in.ReadU8(&mode)) return files;
  if (mode % 2 == 0) {
    uint16_t names = 0, data = 0;
    in.ReadU16LE(&names);
    in.ReadU16LE(&data);
    ByteSpan part;
    if (in.ReadSpan(std::min<size_t>(names, in.remaining()), &part)) files[0].assign(part.begin(), part.end());
    if (in.ReadSpan(std::min<size_t>(data, in.remaining()), &part)) files[1].assign(part.begin(), part.end());
    if (in.ReadSpan(in.remaining(), &part)) files[2].assign(part.begin(), part.end());
    return files;
  }
  uint64_t seed = 0;
  uint8_t events = 0, objects = 0;
  in.ReadU64LE(&seed);
  in.ReadU8(&events);
  in.ReadU8(&objects);
  JournalGeneratorOptions options;
  options.seed = seed;
  options.events = events;
  options.objects = 1 + objects % 8;
  options.repeat_percent = 25;
  JournalWriter w;
  w.AddAll(GenerateJournalEvents(options));
  files = {w.names(), w.data(), w.index()};
  // Patches: file, 16-bit position, value; position 0xFFFF cuts the file
  // short by `value` bytes instead.
  uint8_t patch[4];
  while (in.ReadInto(patch, sizeof patch)) {
    Bytes& f = files[patch[0] % 3];
    if (f.empty()) continue;
    const uint16_t at = static_cast<uint16_t>(patch[1] | patch[2] << 8);
    if (at == 0xFFFF) {
      f.resize(f.size() - std::min<size_t>(f.size(), patch[3]));
    } else {
      f[at % f.size()] = patch[3];
    }
  }
  return files;
}

}  // namespace gate
