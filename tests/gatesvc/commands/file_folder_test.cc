/*
 * Tests FileFolder, the file reading helpers and UploadFile against real files in a temporary
 * folder. Resolve maps client names, with either kind of slash, to paths inside the folder. It
 * refuses empty, absolute, drive, parent-step, trailing-separator and NUL names, and links that
 * lead outside. UploadFile writes at the positions it is given and can keep the previous file as
 * ".bak". When destroyed or abandoned without Finish, it removes its partial file and restores any
 * backup. FileSizeLimit simulates a full disk.
 */
#include "gatesvc/commands/file_folder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gatesvc/commands/upload_file.h"
#include "tests/gatesvc/commands/commands_test_support.h"

namespace gate {
namespace {

namespace fs = std::filesystem;
using testing::Folder;

TEST(FileFolderTest, NamesInsideResolveAndEscapesAreRefused) {
  Folder folder;
  fs::create_directories(folder.path() / "docs");
  // One link leaves the folder and one points back inside it. So a name is judged by where links
  // take it, not by its text alone.
  fs::create_symlink("/etc", folder.path() / "docs" / "etc");
  fs::create_symlink(folder.path() / "docs", folder.path() / "inner");
  const FileFolder files(folder.path());
  struct Case {
    const char* name;
    const char* resolved;  // relative to the folder; null when refused
  };
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"docs\\2024\\03\\a.txt", "docs/2024/03/a.txt"},
      {"docs/b.txt", "docs/b.txt"},
      {"inner\\c.txt", "inner/c.txt"},  // a link that stays inside
      {"x..y", "x..y"},
      {"", nullptr},
      {"..\\a.txt", nullptr},
      {"docs\\..\\..\\a.txt", nullptr},
      {"docs/../a.txt", nullptr},
      {"/etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"C:\\boot.ini", nullptr},
      {"docs\\", nullptr},
      {"docs\\etc\\passwd", nullptr},  // a link that leaves
      {".", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = files.Resolve(c.name);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(got.has_value()) << got->string();
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, folder.path() / c.resolved);
    }
  }
  // A name with an embedded NUL character is refused.
  EXPECT_FALSE(files.Resolve(std::string_view("a\0b", 3)).has_value());
}

TEST(FileFolderTest, ReadFileChunkLeavesMissingBytesAlone) {
  Folder folder;
  folder.Write("f", "abcdef");
  struct Case {
    int64_t position;
    size_t length;
    std::string want;
  };
  // Only bytes that exist in the file are copied, and the rest of the buffer stays as it was.
  // Reading 4 bytes at 4 fills "ef" and leaves "..". A position past the end or a negative one
  // changes nothing.
  const Case cases[] = {{0, 6, "abcdef"}, {4, 4, "ef.."}, {6, 2, ".."}, {100, 3, "..."},
                        {-1, 2, ".."}};
  for (const Case& c : cases) {
    std::string buffer(c.length, '.');
    ReadFileChunk(folder.path() / "f", c.position, c.length,
                  reinterpret_cast<uint8_t*>(buffer.data()));
    EXPECT_EQ(buffer, c.want) << c.position;
  }
  std::string buffer(3, '.');
  ReadFileChunk(folder.path() / "missing", 0, 3, reinterpret_cast<uint8_t*>(buffer.data()));
  EXPECT_EQ(buffer, "...");
  // RegularFileSize gives nothing for a missing path or a folder, only for a regular file.
  EXPECT_FALSE(RegularFileSize(folder.path() / "missing"));
  EXPECT_FALSE(RegularFileSize(folder.path()));
  EXPECT_EQ(RegularFileSize(folder.path() / "f"), 6u);
}

TEST(UploadFileTest, BackupReplacesAnOlderBackupAndIsKeptOnSuccess) {
  Folder folder;
  folder.Write("f", "old");
  folder.Write("f.bak", "older");
  std::string error;
  auto upload = UploadFile::Create(folder.path() / "f", /*backup=*/true, &error);
  ASSERT_TRUE(upload) << error;
  // Writes may come in any order. position() is the end of the last write: 6 after 3 bytes at 3,
  // then 3 after 3 bytes at 0.
  ASSERT_TRUE(upload->Write(3, AsByteSpan("def"), &error));
  EXPECT_EQ(upload->position(), 6);
  ASSERT_TRUE(upload->Write(0, AsByteSpan("abc"), &error));
  EXPECT_EQ(upload->position(), 3);
  ASSERT_TRUE(upload->Finish(&error));
  upload.reset();
  EXPECT_EQ(folder.Read("f"), "abcdef");
  // The older backup is replaced by the contents the file had before the upload.
  EXPECT_EQ(folder.Read("f.bak"), "old");
}

TEST(UploadFileTest, WithoutBackupTheOldFileGoes) {
  Folder folder;
  folder.Write("f", "old contents");
  std::string error;
  auto upload = UploadFile::Create(folder.path() / "f", false, &error);
  ASSERT_TRUE(upload);
  ASSERT_TRUE(upload->Finish(&error));
  // Without a backup, the target is emptied at Create. Finishing with no writes leaves an empty
  // file and no ".bak".
  EXPECT_EQ(folder.Read("f"), "");
  EXPECT_FALSE(fs::exists(folder.path() / "f.bak"));
}

TEST(UploadFileTest, AbandonedUploadRemovesThePartialFileAndRestoresTheBackup) {
  Folder folder;
  folder.Write("f", "old");
  folder.Write("g", "old g");
  std::string error;
  {
    auto upload = UploadFile::Create(folder.path() / "f", true, &error);
    ASSERT_TRUE(upload->Write(0, AsByteSpan("partial"), &error));
    // Destroyed without Finish: the client went away.
  }
  EXPECT_EQ(folder.Read("f"), "old");
  EXPECT_FALSE(fs::exists(folder.path() / "f.bak"));
  {
    auto upload = UploadFile::Create(folder.path() / "g", false, &error);
    // A negative position is refused. With no backup, Abandon removes the file, and its old
    // contents are gone too.
    EXPECT_FALSE(upload->Write(-1, AsByteSpan("x"), &error));
    upload->Abandon();
  }
  EXPECT_FALSE(fs::exists(folder.path() / "g"));
}

TEST(UploadFileTest, FileThatCannotBeCreatedIsReported) {
  Folder folder;
  folder.Write("plain", "a file where a folder should be");
  std::string error;
  // A plain file stands where a parent folder should be, so Create fails and fills error.
  EXPECT_FALSE(UploadFile::Create(folder.path() / "plain" / "f", false, &error));
  EXPECT_FALSE(error.empty());
}

TEST(UploadFileTest, ReadOnlyFolderRefusesTheUpload) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Folder folder;
  fs::create_directories(folder.path() / "ro");
  fs::permissions(folder.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  std::string error;
  EXPECT_FALSE(UploadFile::Create(folder.path() / "ro" / "f", false, &error));
  // Write permission is restored so the folder can be removed afterwards.
  fs::permissions(folder.path() / "ro", fs::perms::owner_all);
}

TEST(UploadFileTest, FullDiskEndsTheUploadWithAnError) {
  Folder folder;
  folder.Write("f", "old");
  std::string error;
  auto upload = UploadFile::Create(folder.path() / "f", true, &error);
  ASSERT_TRUE(upload);
  {
    testing::FileSizeLimit limit(4096);  // writes past 4 KiB fail as on a full disk
    // The first write ends exactly at the 4096-byte limit and succeeds. The next one goes past it
    // and fails. The limit is lifted before Abandon so the backup can be restored.
    EXPECT_TRUE(upload->Write(0, AsByteSpan(std::string(4096, 'a')), &error));
    EXPECT_FALSE(upload->Write(4096, AsByteSpan(std::string(10, 'b')), &error));
  }
  EXPECT_FALSE(error.empty());
  upload->Abandon();
  EXPECT_EQ(folder.Read("f"), "old");
}

}  // namespace
}  // namespace gate
