// The `DayFileChunk` handler on arbitrary bytes: reloads and chunks (base
// names right or wrong, offsets and lengths anything, often pulled into a
// small range so that writes happen), with the journal index following as in
// the service. Nothing may crash, read out of bounds, grow a copy past the
// cap, or leave the copies, the files and the index out of step.
// The same bytes also go to the `DeviceAnswer` handler.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/short_string.h"
#include "gatesvc/link/day_file_chunk.h"
#include "gatesvc/journal/day_files_writer.h"
#include "gatesvc/link/device_answer.h"
#include "gatesvc/journal/journal_index.h"

namespace {

constexpr size_t kCap = 64 << 10;
const gate::DateTime kDays[] = {gate::EncodeDateTime({2008, 3, 15, 9, 0, 0, 0}),
                                gate::EncodeDateTime({2008, 3, 16, 9, 0, 0, 0})};

// The files the writer writes, in a folder of this process removed at exit.
class FuzzFolder {
 public:
  FuzzFolder()
      : root_(std::filesystem::temp_directory_path() /
              ("fuzz_day_file_chunk_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_ / "temp");
  }
  ~FuzzFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path temp() const { return root_ / "temp"; }

 private:
  std::filesystem::path root_;
};

std::filesystem::path Folder() {
  static const FuzzFolder folder;
  return folder.temp();
}

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const gate::ByteSpan input(data, size);

  gate::DeviceAnswerHandler answers([size](gate::ByteSpan entry) {
    Check(entry.size() == size + 25);
    return true;
  });
  Check(answers.OnDeviceAnswer(input) == (size >= gate::kDeviceAnswerHeadSize));

  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    std::filesystem::remove(entry.path());
  }
  gate::DayFiles day_files(Folder());
  gate::JournalIndex index;
  gate::DayFilesWriter::Observer observer;
  observer.reloaded = [&](const gate::DayFilesSnapshot& f) { index.Rebuild(f); };
  observer.changed = [&](const gate::DayFilesSnapshot& f, gate::DayFileKind kind,
                         uint64_t offset, uint64_t length) {
    index.OnChunk(f, kind, offset, length);
  };
  gate::DayFilesWriter writer(&day_files, observer, {}, kCap);

  gate::ByteReader in(input);
  uint8_t op = 0;
  for (int step = 0; step < 32 && in.ReadU8(&op); ++step) {
    if ((op & 3) == 0) {
      writer.Reload(kDays[(op >> 2) & 1]);
      continue;
    }
    uint16_t length = 0;
    if (!in.ReadU16LE(&length)) break;
    gate::ByteSpan raw;
    if (!in.ReadSpan(std::min<size_t>(length, in.remaining()), &raw)) break;
    gate::Bytes body(raw.begin(), raw.end());
    // Often the current base name, so that the chunk is not skipped.
    if ((op & 4) && body.size() >= 31) {
      gate::ByteWriter slot;
      gate::PutShortStringSlot(slot, day_files.Snapshot()->base_name, 31);
      std::memcpy(body.data(), slot.bytes().data(), 31);
    }
    // Often offsets and lengths small enough to write.
    if ((op & 8) && body.size() >= gate::kDayFileChunkHeadSize) {
      for (size_t k = 0; k < 6; ++k) {
        int32_t v;
        std::memcpy(&v, body.data() + 31 + 4 * k, 4);
        v = v % 4096;
        std::memcpy(body.data() + 31 + 4 * k, &v, 4);
      }
    }
    writer.OnDayFileChunk(body);
  }

  const auto copies = day_files.Snapshot();
  for (gate::DayFileKind kind :
       {gate::DayFileKind::kFm8, gate::DayFileKind::kFp8, gate::DayFileKind::kFz8}) {
    const gate::DayFileBytes& copy = copies->file(kind);
    Check(copy.size() <= kCap);
    // Every byte a chunk wrote to the copy was written to the file too; a
    // part of length 0 empties only the copy, so the file may be longer.
    if (!copies->base_name.empty() && !copy.empty()) {
      const std::string file = ReadAll(day_files.PathOf(copies->base_name, kind));
      Check(file.size() >= copy.size());
    }
  }
  Check(index.MatchesRebuildForTest());
  return 0;
}
