/*
 * Tests that the client's connection settings are read from and written to a setup.ini file, with
 * the password kept in a password store instead of the file. SettingsTest gives each test a fresh
 * directory, removed afterwards, and Write and Read handle the file as raw bytes so the expected
 * \r\n line endings are compared exactly. FakePasswordStore stands in for the store, and switching
 * its available flag off makes the code fall back to keeping the password in the file. The checks
 * cover defaults for a missing file, moving an old Password key into the store once, that
 * fallback, and saving.
 */
#include "techpad/client/settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "tests/techpad/client/fakes.h"

namespace gate {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs apart, and removing the directory first clears
    // anything left by an earlier run.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("techpad_settings_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = SettingsPath(dir_.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps \r\n as written, with no newline translation on either side.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  std::string path_;
  FakePasswordStore store_;
};

TEST_F(SettingsTest, PathInTheDirectory) {
  EXPECT_EQ(SettingsPath("/home/t"), "/home/t/setup.ini");
  EXPECT_EQ(SettingsPath("/"), "/setup.ini");
}

TEST_F(SettingsTest, MissingFileGivesDefaults) {
  const LoadedSettings s = LoadSettings(path_, &store_);
  EXPECT_EQ(s.settings.address, "127.0.0.1");
  EXPECT_EQ(s.settings.port, "12001");
  EXPECT_EQ(s.settings.user, "");
  EXPECT_EQ(s.settings.password, "");
  EXPECT_EQ(s.password_source, PasswordSource::kNone);
  // Loading with no file must not create one.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SettingsTest, OldPasswordKeyMovedToTheStoreOnce) {
  Write("; mine\r\n[ServerHost]\r\nAddress=10.0.0.5\r\nPort=8080\r\nUser=ivanov\r\nPassword=1234\r\n");
  LoadedSettings s = LoadSettings(path_, &store_);
  EXPECT_EQ(s.settings.address, "10.0.0.5");
  EXPECT_EQ(s.settings.port, "8080");
  EXPECT_EQ(s.settings.password, "1234");
  EXPECT_EQ(s.password_source, PasswordSource::kMigrated);
  EXPECT_EQ(store_.passwords["ivanov"], "1234");
  // After the password moves, only the Password line is gone, and the comment and other lines stay
  // byte for byte.
  EXPECT_EQ(Read(), "; mine\r\n[ServerHost]\r\nAddress=10.0.0.5\r\nPort=8080\r\nUser=ivanov\r\n");
  s = LoadSettings(path_, &store_);
  EXPECT_EQ(s.settings.password, "1234");
  // On the second load the file has no password, so it comes from the store alone.
  EXPECT_EQ(s.password_source, PasswordSource::kStore);
}

TEST_F(SettingsTest, WithoutAStoreTheOldKeyStays) {
  Write("[ServerHost]\r\nUser=ivanov\r\nPassword=1234\r\n");
  store_.available = false;
  const LoadedSettings s = LoadSettings(path_, &store_);
  EXPECT_EQ(s.settings.password, "1234");
  EXPECT_EQ(s.password_source, PasswordSource::kFileOnly);
  // With no store, the key is not removed, so the password is still readable on the next start.
  EXPECT_NE(Read().find("Password=1234"), std::string::npos);
}

TEST_F(SettingsTest, SaveWritesThreeKeysAndStoresThePassword) {
  NetSettings s;
  s.address = "gate.local";
  // The port is kept as text with no check, and it reads back unchanged at the load below.
  s.port = "not a port";
  s.user = "petrov";
  s.password = "5678";
  bool kept = false;
  ASSERT_TRUE(SaveSettings(path_, s, &store_, &kept));
  EXPECT_TRUE(kept);
  EXPECT_EQ(Read(), "[ServerHost]\r\nAddress=gate.local\r\nPort=not a port\r\nUser=petrov\r\n");
  EXPECT_EQ(store_.passwords["petrov"], "5678");
  const LoadedSettings back = LoadSettings(path_, &store_);
  EXPECT_EQ(back.settings.port, "not a port");
  EXPECT_EQ(back.settings.password, "5678");

  store_.available = false;
  // A save with the store unavailable reports the password as not kept, and still writes no
  // Password key.
  ASSERT_TRUE(SaveSettings(path_, s, &store_, &kept));
  EXPECT_FALSE(kept);
  EXPECT_EQ(Read().find("Password"), std::string::npos);
}

}  // namespace
}  // namespace gate
