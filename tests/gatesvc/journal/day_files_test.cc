#include "gatesvc/journal/day_files.h"

#include <atomic>
#include <fstream>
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
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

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
  files.Replace(DayFileKind::kFz8, std::make_shared<const Bytes>(B("idx")));
  files.Replace(DayFileKind::kFm8, nullptr);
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
        const Bytes& data = snap->data();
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

}  // namespace
}  // namespace gate
