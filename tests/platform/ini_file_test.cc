/*
 * Checks the INI reader and writer through their public calls. Parse or Load builds an IniFile
 * from text, the Read calls look values up by section and key and fall back to a caller's default,
 * and WriteString, WriteInteger, WriteBool, DeleteKey, ToText and Save change the file and turn it
 * back into text. Most tests parse a literal and compare what is read. The line-shape and integer
 * tests walk tables of cases, and a seeded random loop feeds in garbage. The writer tests pin the
 * exact CRLF output, which shows that untouched lines, comments and blank lines survive edits.
 */
#include "platform/ini_file.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/cp1251.h"

namespace gate {
namespace {

// Sample config in CRLF form with a comment, a value padded with spaces, a port that is not a
// number and a quoted value with inner spaces; the test below reads back each of these.
const char kGatesvcIni[] =
    "; gateway settings\r\n"
    "[main]\r\n"
    "Factory = ООО Ромашка \r\n"
    "PortTeh=13001\r\n"
    "PortJ=abc\r\n"
    "PUD=\"  secret \"\r\n"
    "\r\n"
    "[ServerHost]\r\n"
    "Address=10.0.0.5\r\n"
    "Compression=1\r\n";

TEST(IniFileTest, ReadsValuesAndDefaults) {
  // The literal goes through Ansi before parsing, and the expected Factory value goes through Ansi
  // too, so both sides are compared in the same encoding.
  const IniFile ini = IniFile::Parse(Ansi(kGatesvcIni));
  EXPECT_EQ(ini.ReadString("main", "Factory", "x"), Ansi("ООО Ромашка"));
  EXPECT_EQ(ini.ReadInteger("main", "PortTeh", 12001), 13001);
  EXPECT_EQ(ini.ReadInteger("main", "PortJ", 8202), 8202);   // not an integer
  EXPECT_EQ(ini.ReadString("main", "PortJ", ""), "abc");
  EXPECT_EQ(ini.ReadString("main", "PUD", ""), "  secret ");  // one pair of quotes dropped
  EXPECT_EQ(ini.ReadString("ServerHost", "Address", "127.0.0.1"), "10.0.0.5");
  EXPECT_EQ(ini.ReadInteger("ServerHost", "Port", 12543), 12543);  // missing key
  // Compression=1 reads as true; the two Missing lines show that ReadBool returns whichever
  // default it is given when the key is absent.
  EXPECT_TRUE(ini.ReadBool("ServerHost", "Compression", false));
  EXPECT_FALSE(ini.ReadBool("ServerHost", "Missing", false));
  EXPECT_TRUE(ini.ReadBool("ServerHost", "Missing", true));
  EXPECT_EQ(ini.ReadString("nosuch", "Address", "dflt"), "dflt");
  EXPECT_TRUE(ini.HasSection("main"));
  // Section lookup needs the whole name, so the prefix mai does not match main.
  EXPECT_FALSE(ini.HasSection("mai"));
  EXPECT_TRUE(ini.HasKey("main", "PUD"));
  EXPECT_FALSE(ini.HasKey("ServerHost", "PUD"));
}

TEST(IniFileTest, MissingFileGivesDefaults) {
  // A path that cannot be opened gives an empty IniFile instead of an error, so every read falls
  // back to its default and ToText gives an empty string.
  const IniFile ini = IniFile::Load("/nonexistent/dir/gatesvc.ini");
  EXPECT_FALSE(ini.HasSection("main"));
  EXPECT_EQ(ini.ReadInteger("main", "PortTeh", 12001), 12001);
  EXPECT_EQ(ini.ToText(), "");
}

TEST(IniFileTest, NamesCompareIgnoringCaseInBothAlphabets) {
  // Case is ignored for Cyrillic letters as well as Latin ones: upper and lower forms of the
  // section and key names all find the same entries, while a name that differs in one letter still
  // misses.
  const IniFile ini = IniFile::Parse(Ansi("[Настройки]\nАдрес=1\n[MAIN]\nporTTeh=5\n"));
  EXPECT_EQ(ini.ReadString(Ansi("НАСТРОЙКИ"), Ansi("адрес"), ""), "1");
  EXPECT_EQ(ini.ReadString(Ansi("настройки"), Ansi("АДРЕС"), ""), "1");
  EXPECT_EQ(ini.ReadInteger("main", "PORTTEH", 0), 5);
  EXPECT_FALSE(ini.HasSection(Ansi("Настройка")));
}

TEST(IniFileTest, FirstOfDuplicatesWins) {
  // Within a section the first PortTeh wins, and the later [MAIN] block is ignored even for a key
  // such as PortJ that only it defines.
  const IniFile ini = IniFile::Parse(
      "[main]\nPortTeh=1\nPortTeh=2\n[other]\nx=1\n[MAIN]\nPortTeh=3\nPortJ=4\n");
  EXPECT_EQ(ini.ReadInteger("main", "PortTeh", 0), 1);
  // Keys of a later section of the same name are not seen.
  EXPECT_EQ(ini.ReadInteger("main", "PortJ", 8202), 8202);
}

TEST(IniFileTest, LineShapes) {
  struct Case {
    const char* text;
    const char* want;  // value of [s] k, or "<none>"
  };
  const Case cases[] = {
      {"[s]\nk=v", "v"},                    // no line end at all
      {"[s]\rk=v\r", "v"},                  // lone CR line ends
      {"  [ s ]  \n  k  =  v w  \n", "v w"},  // spaces around names and values
      {"[s] trailing\nk=v\n", "v"},
      {"[s]\n\tk\t=\tv\t\n", "v"},
      {"[s]\nk=\n", ""},
      {"[s]\nk==v\n", "=v"},
      {"[s]\nk=a=b\n", "a=b"},
      {"[s]\n;k=v\n", "<none>"},
      {"[s]\nk\n", "<none>"},
      {"k=v\n[s]\n", "<none>"},            // before any section
      {"[s\nk=v\n", "<none>"},             // no closing bracket: not a section
      {"[s]\nk='v'\n", "v"},
      {"[s]\nk=\"v'\n", "\"v'"},
      {"[s]\nk=\"\n", "\""},
  };
  for (const Case& c : cases) {
    const IniFile ini = IniFile::Parse(c.text);
    EXPECT_EQ(ini.ReadString("s", "k", "<none>"), c.want) << c.text;
  }
}

TEST(IniFileTest, IntegerValues) {
  struct Case {
    const char* value;
    int want;  // default is -777
  };
  // Each value becomes key k in section s, and -777 means it was rejected. Both $ and 0x read as
  // hex, so $1F and 0x1F give 31. Spaces and one pair of quotes are dropped first, while trailing
  // letters, decimals, empty text and 99999999999, which is beyond int range, fall back.
  const Case cases[] = {
      {"12001", 12001}, {" 12001 ", 12001}, {"-3", -3},      {"$1F", 31},
      {"0x1F", 31},     {"12001abc", -777}, {"abc", -777},   {"", -777},
      {"1.5", -777},    {"99999999999", -777}, {"\"42\"", 42}, {"+7", 7},
  };
  for (const Case& c : cases) {
    const IniFile ini = IniFile::Parse(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("s", "k", -777), c.want) << c.value;
  }
  // ReadBool treats 0 as false and any other integer, -1 included, as true; a word such as yes
  // gives the default.
  const IniFile ini = IniFile::Parse("[s]\nzero=0\nneg=-1\nword=yes\n");
  EXPECT_FALSE(ini.ReadBool("s", "zero", true));
  EXPECT_TRUE(ini.ReadBool("s", "neg", false));
  EXPECT_TRUE(ini.ReadBool("s", "word", true));
  EXPECT_FALSE(ini.ReadBool("s", "word", false));
}

TEST(IniFileTest, SurvivesBinaryGarbageAndHugeLines) {
  // The fixed seed 7 makes the 200 random texts the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text(rng() % 600, '\0');
    for (char& c : text) {
      // Lean towards the characters that matter to the parser.
      static const char kSpecial[] = "[]=;\r\n \t\"'\0";
      // One character in three comes from kSpecial; sizeof minus one leaves out the literal's
      // terminating NUL but keeps its explicit \0 entry.
      c = rng() % 3 == 0 ? kSpecial[rng() % (sizeof kSpecial - 1)] : static_cast<char>(rng());
    }
    IniFile ini = IniFile::Parse(text);
    ini.ReadString("s", "k", "");
    ini.ReadInteger("s", "k", 0);
    // Whatever the garbage held, s/k must read back after the write, both in memory and after
    // ToText is parsed again.
    ini.WriteString("s", "k", "v");
    EXPECT_EQ(ini.ReadString("s", "k", ""), "v");
    EXPECT_EQ(IniFile::Parse(ini.ToText()).ReadString("s", "k", ""), "v");
  }

  std::string nul_text = "[main]\nPortTeh=5";
  nul_text += std::string(1, '\0');
  nul_text += "\nPortJ=7\n";
  const IniFile with_nul = IniFile::Parse(nul_text);
  // The NUL byte stays part of the PortTeh value, so 5\0 fails as an integer, yet the newline
  // after it still ends the line and PortJ parses.
  EXPECT_EQ(with_nul.ReadInteger("main", "PortTeh", 1), 1);  // "5\0" is not an integer
  EXPECT_EQ(with_nul.ReadInteger("main", "PortJ", 1), 7);

  const std::string big(1 << 20, 'x');
  // A 1 MiB value, a 1 MiB line with no = and an unclosed 1 MiB section header at the end must
  // neither cut big short nor hide PortJ.
  const IniFile huge = IniFile::Parse("[main]\nbig=" + big + "\n" + big + "\nPortJ=9\n[" + big);
  EXPECT_EQ(huge.ReadString("main", "big", "").size(), big.size());
  EXPECT_EQ(huge.ReadInteger("main", "PortJ", 0), 9);
}

TEST(IniFileTest, WriterKeepsUnrelatedLines) {
  IniFile ini = IniFile::Parse(
      "; techpad settings\n"
      "[setup]\n"
      "Address=127.0.0.1\n"
      "; the port\n"
      "Port=12001\n"
      "Unknown=keep me\n"
      "\n"
      "[other]\n"
      "x=1\n");
  // The expected text shows the writer's rules. A found key is rewritten in place with the
  // caller's spelling of the key, while the section header keeps its own spelling. A new key in an
  // existing section goes after that section's last key and before the blank line. A new section
  // is added at the end after a blank line, true is written as 1, and every line ends in CRLF.
  ini.WriteString("SETUP", "address", "10.1.1.1");
  ini.WriteInteger("setup", "User", 5);
  ini.WriteBool("net", "On", true);
  ini.WriteString("other", "y", Ansi("значение"));
  EXPECT_EQ(ini.ToText(),
            "; techpad settings\r\n"
            "[setup]\r\n"
            "address=10.1.1.1\r\n"
            "; the port\r\n"
            "Port=12001\r\n"
            "Unknown=keep me\r\n"
            "User=5\r\n"
            "\r\n"
            "[other]\r\n"
            "x=1\r\n" +
                Ansi("y=значение\r\n") +
                "\r\n"
                "[net]\r\n"
                "On=1\r\n");
  EXPECT_TRUE(ini.ReadBool("net", "on", false));
}

TEST(IniFileTest, WriterKeepsValuesOnOneLine) {
  IniFile ini;
  // The value is cut at its first line break, so the output keeps one line and no [evil] section
  // appears.
  ini.WriteString("s", "k", "one\r\n[evil]\r\nk=2");
  EXPECT_EQ(ini.ToText(), "[s]\r\nk=one\r\n");
  EXPECT_FALSE(ini.HasSection("evil"));
}

TEST(IniFileTest, DeleteKeyRemovesOnlyThatLine) {
  IniFile ini = IniFile::Parse("[ServerHost]\nUser=a\npassword=x\nPassword=y\n[other]\nPassword=z\n");
  // Only the first matching key is deleted, found without regard to case; the second Password line
  // and the one in [other] stay, and false comes back when the section or key is absent.
  EXPECT_TRUE(ini.DeleteKey("serverhost", "PASSWORD"));
  EXPECT_EQ(ini.ToText(), "[ServerHost]\r\nUser=a\r\nPassword=y\r\n[other]\r\nPassword=z\r\n");
  EXPECT_FALSE(ini.DeleteKey("missing", "Password"));
  EXPECT_FALSE(ini.DeleteKey("ServerHost", "Address"));
}

TEST(IniFileTest, SaveAndLoad) {
  const std::string dir = ::testing::TempDir();
  // The process id in the file name keeps separate test processes from sharing the temp file.
  const std::string path = dir + "/ini_file_test_" + std::to_string(getpid()) + ".ini";
  IniFile ini;
  ini.WriteString("setup", "Address", "127.0.0.1");
  ini.WriteInteger("setup", "Port", 12001);
  ASSERT_TRUE(ini.Save(path));
  const IniFile back = IniFile::Load(path);
  EXPECT_EQ(back.ToText(), ini.ToText());
  EXPECT_EQ(back.ReadInteger("setup", "Port", 0), 12001);
  std::filesystem::remove(path);
  // Save returns false when the directory does not exist.
  EXPECT_FALSE(ini.Save("/nonexistent/dir/setup.ini"));
}

}  // namespace
}  // namespace gate
