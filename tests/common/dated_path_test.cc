/*
 * Checks DatedPathOn, which puts a year, month and day folder in front of the file name of a
 * stored path and creates those folders under a base directory, and DatedPath, which does the same
 * with today's local date. The rewritten path keeps the separator it already uses, or a backslash
 * when it has none. Folders are created only for a path that stays inside the base, and a failure
 * to create them is not reported. HostPath and IsSafeRelativePath are checked at the end: the
 * first joins a base and a stored path with '/', and the second rejects paths with a ".."
 * component, a leading separator, a drive prefix or a NUL.
 */
#include "common/dated_path.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/date_time.h"

namespace gate {
namespace {

namespace fs = std::filesystem;

class DatedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each process gets its own root, removed first so that folders left by an earlier run cannot
    // make Exists pass.
    root_ = fs::path(::testing::TempDir()) / ("dated_path_" + std::to_string(getpid()));
    fs::remove_all(root_);
    // The base sits one level below the root, so a path that climbs out with ".." would show up as
    // root_/2008, which RewritesPaths checks at its end.
    base_ = root_ / "files";
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The check uses the host's '/' whatever separator the rewritten path uses.
  bool Exists(const std::string& relative) const { return fs::is_directory(base_ / relative); }

  fs::path root_;
  fs::path base_;
};

TEST_F(DatedPathTest, FilesAFolderPathIntoItsDate) {
  std::string path = "in\\a.dat";
  DatedPathOn(base_.string(), &path, 2008, 3, 15);
  EXPECT_EQ(path, "in\\2008\\03\\15\\a.dat");
  EXPECT_TRUE(Exists("in/2008/03/15"));
}

TEST_F(DatedPathTest, RewritesPaths) {
  struct Case {
    const char* path;
    int y, m, d;
    const char* want;
    const char* folder;  // created under the base, "" for none
  };
  // Months and days are padded to two digits but the year is not: 999 stays "999".
  const Case cases[] = {
      {"a.dat", 2008, 3, 15, "2008\\03\\15\\a.dat", "2008/03/15"},
      {"docs/report.txt", 2016, 12, 7, "docs/2016/12/07/report.txt", "docs/2016/12/07"},
      {"docs\\", 2016, 12, 7, "docs\\2016\\12\\07\\", "docs/2016/12/07"},
      {"", 999, 1, 2, "999\\01\\02\\", "999/01/02"},
      // One level only: "deep\" does not exist, so neither do the dated folders.
      {"deep\\sub\\a.dat", 2008, 3, 15, "deep\\sub\\2008\\03\\15\\a.dat", ""},
      // Could leave the base folder: rewritten, but nothing is created.
      {"..\\x.dat", 2008, 3, 15, "..\\2008\\03\\15\\x.dat", ""},
      {"/tmp/x.dat", 2008, 3, 15, "/tmp/2008/03/15/x.dat", ""},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    DatedPathOn(base_.string(), &path, c.y, c.m, c.d);
    EXPECT_EQ(path, c.want) << c.path;
    // Cases with an empty folder check only the rewrite.
    if (*c.folder != '\0') {
      EXPECT_TRUE(Exists(c.folder)) << c.path;
    }
  }
  // Neither the two-level case nor the ".." case created anything.
  EXPECT_FALSE(Exists("deep"));
  EXPECT_FALSE(fs::exists(root_ / "2008"));
}

TEST_F(DatedPathTest, BaseWithOrWithoutSeparator) {
  std::string path = "in\\a.dat";
  // A trailing '/' on the base must not change where the folders go.
  DatedPathOn(base_.string() + "/", &path, 2008, 3, 15);
  EXPECT_TRUE(Exists("in/2008/03/15"));
}

TEST_F(DatedPathTest, UsesTodaysLocalDate) {
  std::string path = "in\\a.dat";
  DatedPath(base_.string(), &path);
  const std::string day = FormatCompactDate(NowLocal());
  // Right at midnight the two clocks may disagree; the year at least is safe
  // enough for a test, and the shape is checked in full.
  ASSERT_EQ(path.size(), std::string("in\\yyyy\\mm\\dd\\a.dat").size());
  EXPECT_EQ(path.substr(0, 7), "in\\" + day.substr(0, 4));
  // Characters 3 to 6 of the path are the year, so its folder must exist under "in".
  EXPECT_TRUE(Exists("in/" + path.substr(3, 4)));
}

TEST_F(DatedPathTest, CreationFailuresAreIgnored) {
  std::string path = "in\\a.dat";
  // The base cannot be created, yet the path is rewritten all the same.
  DatedPathOn("/nonexistent/base", &path, 2008, 3, 15);
  EXPECT_EQ(path, "in\\2008\\03\\15\\a.dat");
}

TEST(HostPathTest, Cases) {
  struct Case {
    const char* base;
    const char* relative;
    const char* want;
  };
  const Case cases[] = {
      {"", "in\\2008\\a.dat", "in/2008/a.dat"},
      {"/srv/files", "in\\a.dat", "/srv/files/in/a.dat"},
      {"/srv/files/", "in\\a.dat", "/srv/files/in/a.dat"},
      {"C:\\files\\", "a.dat", "C:/files/a.dat"},
      {"/srv", "", "/srv"},
  };
  // Backslashes in both base and stored path become '/', a trailing separator on the base is not
  // doubled, and when one side is empty the result is just the other.
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.base, c.relative), c.want);
}

TEST(IsSafeRelativePathTest, Cases) {
  struct Case {
    std::string path;
    bool safe;
  };
  // Rejected: a ".." component after either separator, a leading separator, a drive prefix with or
  // without a separator, and an embedded NUL. Dots inside a name and the empty path pass.
  const Case cases[] = {
      {"docs\\report.txt", true},
      {"docs/2016/report.txt", true},
      {"a..b\\..c\\d..", true},
      {"", true},
      {"..\\x", false},
      {"docs\\..\\..\\x", false},
      {"docs/..", false},
      {"\\x", false},
      {"/etc/passwd", false},
      {"C:\\x", false},
      {"c:x", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

}  // namespace
}  // namespace gate
