#include "gatesvc/journal/day_files.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

namespace fs = std::filesystem;

DateTime Date(int year, int month, int day, int hour = 12) {
  DateTimeParts p;
  p.year = year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  return EncodeDateTime(p);
}

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string S(ByteSpan b) { return std::string(b.begin(), b.end()); }

class DayFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("day_files_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void WriteFile(const std::string& name, std::string_view contents) {
    std::ofstream(folder_ / name, std::ios::binary) << contents;
  }

  fs::path folder_;
};

TEST_F(DayFilesTest, BaseNameIsTheLocalDate) {
  EXPECT_EQ(DayFiles::BaseNameFor(Date(2008, 3, 15)), "dv8_20080315");
  EXPECT_EQ(DayFiles::BaseNameFor(Date(2024, 12, 31, 23)), "dv8_20241231");
  EXPECT_EQ(DayFiles::BaseNameFor(Date(2025, 1, 1, 0)), "dv8_20250101");
}

TEST_F(DayFilesTest, EmptyAndNotReadyUntilTheFirstReload) {
  DayFiles files(folder_);
  EXPECT_FALSE(files.ready());
  auto snap = files.Snapshot();
  EXPECT_EQ(snap->base_name, "");
  EXPECT_TRUE(snap->names().empty());
  EXPECT_TRUE(snap->data().empty());
  EXPECT_TRUE(snap->index().empty());
}

TEST_F(DayFilesTest, ReloadReadsTheFilesOfTheDateAndLeavesMissingOnesEmpty) {
  WriteFile("dv8_20080315.fm8", "names");
  WriteFile("dv8_20080315.fz8", std::string("\0\x01\x02", 3));
  WriteFile("dv8_20080314.fp8", "yesterday");
  DayFiles files(folder_);
  files.Reload(Date(2008, 3, 15));
  EXPECT_TRUE(files.ready());
  auto snap = files.Snapshot();
  EXPECT_EQ(snap->base_name, "dv8_20080315");
  EXPECT_EQ(S(snap->names()), "names");
  EXPECT_TRUE(snap->data().empty());
  EXPECT_EQ(snap->index(), (Bytes{0, 1, 2}));

  // The next day's files do not exist yet: every array becomes empty.
  files.Reload(Date(2008, 3, 16, 0));
  auto next = files.Snapshot();
  EXPECT_EQ(next->base_name, "dv8_20080316");
  EXPECT_TRUE(next->names().empty());
  EXPECT_TRUE(next->index().empty());
  // The reader's earlier snapshot is untouched.
  EXPECT_EQ(S(snap->names()), "names");
}

TEST_F(DayFilesTest, WriteAtGrowsNeverShrinksAndChecksTheBaseName) {
  WriteFile("dv8_20080315.fp8", "abcdef");
  DayFiles files(folder_);
  files.Reload(Date(2008, 3, 15));
  auto before = files.Snapshot();

  EXPECT_TRUE(files.WriteAt("dv8_20080315", DayFileKind::kFp8, 2, AsByteSpan("XY")));
  EXPECT_EQ(S(files.Snapshot()->data()), "abXYef");
  EXPECT_TRUE(files.WriteAt("dv8_20080315", DayFileKind::kFp8, 8, AsByteSpan("Z")));
  EXPECT_EQ(files.Snapshot()->data(), B(std::string("abXYef\0\0Z", 9)));
  // Held snapshots keep what they saw.
  EXPECT_EQ(S(before->data()), "abcdef");

  // Another day's chunk changes nothing.
  EXPECT_FALSE(files.WriteAt("dv8_20080314", DayFileKind::kFp8, 0, AsByteSpan("Q")));
  EXPECT_FALSE(files.Clear("dv8_20080314", DayFileKind::kFp8));
  EXPECT_EQ(files.Snapshot()->data().size(), 9u);

  // Offsets and lengths from the network never make a huge copy.
  EXPECT_FALSE(files.WriteAt("dv8_20080315", DayFileKind::kFm8, DayFiles::kMaxFileBytes,
                             AsByteSpan("x")));
  EXPECT_FALSE(files.WriteAt("dv8_20080315", DayFileKind::kFm8, SIZE_MAX - 1, AsByteSpan("xy")));
  EXPECT_TRUE(files.Snapshot()->names().empty());

  EXPECT_TRUE(files.Clear("dv8_20080315", DayFileKind::kFp8));
  EXPECT_TRUE(files.Snapshot()->data().empty());
}

TEST_F(DayFilesTest, ReplaceAndSetBaseName) {
  DayFiles files(folder_);
  files.SetBaseName("dv8_20080315");
  files.Replace(DayFileKind::kFz8, DayFileBytes::Copy(B("idx")));
  files.Replace(DayFileKind::kFm8, DayFileBytes());
  auto snap = files.Snapshot();
  EXPECT_EQ(snap->base_name, "dv8_20080315");
  EXPECT_EQ(S(snap->index()), "idx");
  EXPECT_TRUE(snap->names().empty());
  EXPECT_EQ(files.PathOf("dv8_20080315", DayFileKind::kFz8), folder_ / "dv8_20080315.fz8");
}

// Readers take snapshots while the link appends chunks: every snapshot they
// see is a whole prefix of the stream, never a torn or freed array.
TEST_F(DayFilesTest, ReadersSeeWholeSnapshotsWhileChunksArrive) {
  DayFiles files(folder_);
  files.SetLeastCapacityForTest(64);  // the chunks cross many buffers
  files.Reload(Date(2008, 3, 15));
  constexpr size_t kChunks = 2000;
  constexpr size_t kChunk = 37;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto snap = files.Snapshot();
        const DayFileBytes& data = snap->data();
        for (size_t i = 0; i < data.size(); ++i) {
          if (data[i] != static_cast<uint8_t>(i % 251)) {
            bad.fetch_add(1);
            break;
          }
        }
      }
    });
  }
  Bytes chunk(kChunk);
  for (size_t c = 0; c < kChunks; ++c) {
    for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<uint8_t>((c * kChunk + i) % 251);
    ASSERT_TRUE(files.WriteAt("dv8_20080315", DayFileKind::kFp8, c * kChunk, chunk));
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(files.Snapshot()->data().size(), kChunks * kChunk);
}

// The day is held once: a chunk past the end of a file is appended in place
// while readers hold snapshots, which keep seeing what they saw; only bytes
// rewritten, or a file outgrowing its buffer, copy the file.
TEST_F(DayFilesTest, ChunksAppendInPlaceAndCopyOnlyForARewriteOrANewBuffer) {
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
    std::string after;
    uint64_t copied;  // bytes of the old contents copied
    bool same_buffer;
  };
  // Each case starts from "abcdef" in a buffer with room for 12 bytes.
  const Case cases[] = {
      {"append at the end", 6, "gh", "abcdefgh", 0, true},
      {"append past the end", 8, "ij", std::string("abcdef\0\0ij", 10), 0, true},
      {"resend of bytes already there", 2, "cd", "abcdef", 0, true},
      {"resend that runs past the end", 4, "efgh", "abcdefgh", 0, true},
      {"rewrite", 1, "XY", "aXYdef", 6, false},
      {"rewrite that runs past the end", 5, "Zgh", "abcdeZgh", 6, false},
      {"append past the room", 10, "klm", std::string("abcdef\0\0\0\0klm", 13), 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DayFiles files(folder_);
    files.SetLeastCapacityForTest(12);
    files.SetBaseName("dv8_20080315");
    ASSERT_TRUE(files.WriteAt("dv8_20080315", DayFileKind::kFp8, 0, AsByteSpan("abcdef")));
    const uint64_t copied_before = files.bytes_copied();
    const auto held = files.Snapshot();
    ASSERT_TRUE(files.WriteAt("dv8_20080315", DayFileKind::kFp8, c.offset, AsByteSpan(c.bytes)));
    const auto now = files.Snapshot();
    EXPECT_EQ(S(now->data()), c.after);
    EXPECT_EQ(files.bytes_copied() - copied_before, c.copied);
    EXPECT_EQ(now->data().buffer() == held->data().buffer(), c.same_buffer);
    EXPECT_EQ(S(held->data()), "abcdef");
  }
}

// A reload gives each file a buffer of its own with room to grow; a file
// replaced from elsewhere is copied at its next chunk, never written into.
TEST_F(DayFilesTest, ReloadedFilesGrowInPlaceAndReplacedOnesAreCopied) {
  WriteFile("dv8_20080315.fp8", "12345");
  DayFiles files(folder_);
  files.Reload(Date(2008, 3, 15));
  const auto loaded = files.Snapshot();
  ASSERT_TRUE(files.WriteAt("dv8_20080315", DayFileKind::kFp8, 5, AsByteSpan("67")));
  EXPECT_EQ(files.Snapshot()->data().buffer(), loaded->data().buffer());
  EXPECT_EQ(files.bytes_copied(), 0u);

  const DayFileBytes shared = DayFileBytes::Copy(B("xyz"), 100);
  files.Replace(DayFileKind::kFp8, shared);
  ASSERT_TRUE(files.WriteAt("dv8_20080315", DayFileKind::kFp8, 3, AsByteSpan("w")));
  EXPECT_NE(files.Snapshot()->data().buffer(), shared.buffer());
  EXPECT_EQ(S(files.Snapshot()->data()), "xyzw");
  EXPECT_EQ(files.bytes_copied(), 3u);
  EXPECT_EQ(S(shared), "xyz");
}

// The kernel's flags of the mapping that holds `address` ("rd wr mr ...";
// "hg": large pages asked for), from /proc/self/smaps.
std::string MappingFlagsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// Bytes filled at once lie in large pages wherever they fill whole ones; the
// room after them keeps small pages, so that a chunk of a few bytes arriving
// there never takes a whole large page.
TEST(DayBufferTest, OnlyTheBytesFilledAtOnceAskForLargePages) {
  if (!fs::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no large pages here";
  constexpr size_t kMb = size_t{1} << 20;
  const DayBuffer filled(16 * kMb, 9 * kMb);
  // Whatever the buffer's alignment, its fifth megabyte lies in a whole
  // large page of the nine filled ones, and its twelfth in the room.
  EXPECT_NE(MappingFlagsAt(filled.data() + 4 * kMb).find(" hg "), std::string::npos);
  EXPECT_EQ(MappingFlagsAt(filled.data() + 12 * kMb).find(" hg "), std::string::npos);
  EXPECT_NE(MappingFlagsAt(filled.data() + 12 * kMb), "");

  const DayBuffer empty(16 * kMb);
  EXPECT_EQ(MappingFlagsAt(empty.data() + 4 * kMb).find(" hg "), std::string::npos);

  // A file read whole, and the copy of one, fill theirs at once.
  const DayFileBytes copy = DayFileBytes::Copy(ByteSpan(filled.data(), 9 * kMb), 7 * kMb);
  EXPECT_NE(MappingFlagsAt(copy.data() + 4 * kMb).find(" hg "), std::string::npos);
  EXPECT_EQ(MappingFlagsAt(copy.data() + 12 * kMb).find(" hg "), std::string::npos);
}

}  // namespace
}  // namespace gate
