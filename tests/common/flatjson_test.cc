#include "common/flatjson.h"

#include <string>

#include <gtest/gtest.h>

namespace gate {
namespace {

TEST(FlatJsonTest, JsonValueCases) {
  struct Case {
    const char* text;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      // The key text includes the quotes.
      {R"({"command":"GetZayavki","user":"tech1"})", "user", "tech1"},
      {R"({"command":"GetZayavki","user":"tech1"})", "use", ""},
      {R"({"command":"GetZayavki","user":"tech1"})", "command", "GetZayavki"},
      // Exactly one character is skipped after the key.
      {R"({"a" : "1"})", "a", ""},
      {R"({"a": "1"})", "a", ""},
      {R"({"a""1"})", "a", "1"},  // the skipped character was the value's quote
      // Numbers are runs of "-", "." and digits.
      {R"({"count":12,"x":"y"})", "count", "12"},
      {R"({"v":-12.5e3})", "v", "-12.5"},
      {R"({"v":..--1})", "v", "..--1"},
      {R"({"v":7)", "v", "7"},
      {R"({"ok":true})", "ok", ""},
      {R"({"ok":null})", "ok", ""},
      // Objects and arrays: the inside, ended where the counts first meet.
      {R"({"data":{"a":"1"}{"b":"2"}})", "data", R"("a":"1")"},
      {R"({"data":{{"a":"1"}{"b":"2"}}})", "data", R"({"a":"1"}{"b":"2"})"},
      {R"({"data":{"a":"}"}})", "data", R"("a":")"},  // braces in strings count
      {R"({"data":{}})", "data", ""},
      {R"({"data":{"a":{"b":"1"})", "data", ""},  // never closes
      {R"({"list":["1",["2"]],"n":"3"})", "list", R"("1",["2"])"},
      {R"({"list":[{"a":"]"}]})", "list", R"({"a":")"},
      // The first occurrence of the quoted word wins, even as a value.
      {R"({"y":"x","x":"5"})", "x", "x"},
      {R"({"y":"x" ,"x":"5"})", "x", ""},
      {R"({"y":"a","x":"5"})", "x", "5"},
      // Nested keys are found at any depth.
      {R"({"outer":{"inner":"v"}})", "inner", "v"},
      // Unterminated string, key at the very end, empty inputs.
      {R"({"a":"1)", "a", ""},
      {R"({"a")", "a", ""},
      {R"({"a":)", "a", ""},
      {"", "a", ""},
      {R"({"":"empty name"})", "", "empty name"},
      // No escapes: a backslash is an ordinary character.
      {R"({"path":"C:\dir\"})", "path", R"(C:\dir\)"},
      // Line breaks between pairs do not matter.
      {"{\"a\":\"1\",\r\n\"b\":\"2\"}", "b", "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonValue(c.text, c.name), c.want) << c.text << " [" << c.name << "]";
  }
}

TEST(FlatJsonTest, JsonValueKeepsWindows1251Bytes) {
  const std::string text = "{\"name\":\"\xC8\xE2\xE0\xED\"}";  // "Иван"
  EXPECT_EQ(JsonValue(text, "name"), "\xC8\xE2\xE0\xED");
  const std::string nul = std::string("{\"a\":\"x\0y\"}", 11);
  EXPECT_EQ(JsonValue(nul, "a"), std::string("x\0y", 3));
}

// Every prefix of a text: a value is either whole (when its end is inside
// the prefix) or empty; a number may be cut short but never grows.
TEST(FlatJsonTest, JsonValueOnEveryCut) {
  struct Case {
    const char* text;
    const char* name;
    const char* want;
    bool number;
  };
  const Case cases[] = {
      {R"({"command":"GetZayavki","user":"tech1"})", "user", "tech1", false},
      {R"({"data":{{"a":"1"}{"b":"2"}}})", "data", R"({"a":"1"}{"b":"2"})", false},
      {R"({"list":["1",["2"]],"n":"3"})", "list", R"("1",["2"])", false},
      {R"({"count":-12.5,"x":"y"})", "count", "-12.5", true},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    const std::string want = c.want;
    const size_t complete = text.find(want) + want.size() + (c.number ? 0 : 1);
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::string got = JsonValue(std::string_view(text).substr(0, n), c.name);
      if (n >= complete) {
        EXPECT_EQ(got, want) << text.substr(0, n);
      } else if (c.number) {
        EXPECT_EQ(want.substr(0, got.size()), got) << text.substr(0, n);
      } else {
        EXPECT_EQ(got, "") << text.substr(0, n);
      }
    }
  }
}

TEST(FlatJsonTest, JsonCutPairCases) {
  struct Case {
    const char* text;
    const char* name;
    const char* left;
  };
  const Case cases[] = {
      {R"({"n_abs":"7","number":"12"})", "n_abs", R"({,"number":"12"})"},
      {R"({"n_abs":"7","number":"12"})", "number", R"({"n_abs":"7",})"},
      {R"({"n_abs":"7","number":"12"})", "absent", R"({"n_abs":"7","number":"12"})"},
      {R"("a":"1")", "a", ""},                       // a key at the very start
      {R"({"a":12,"b":"2"})", "a", R"({:"2"})"},        // runs to the second quote after the key
      {R"({"a":"1)", "a", R"({"a":"1)"},              // one quote only: nothing removed
      {R"({"a")", "a", R"({"a")"},
      {R"({"a":"","b":"2"})", "a", R"({,"b":"2"})"},
      {R"({"n":"1","n":"2"})", "n", R"({,"n":"2"})"},  // the first pair only
      {"", "a", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(JsonCutPair(&text, c.name), "ok") << c.text;
    EXPECT_EQ(text, c.left) << c.text << " [" << c.name << "]";
  }
}

// Walking a list of repeated keys, as the technician program does.
TEST(FlatJsonTest, JsonCutPairWalksRepeatedKeys) {
  std::string text = R"({"n":"1","n":"2","n":"3"})";
  std::string seen;
  for (std::string v = JsonValue(text, "n"); !v.empty(); v = JsonValue(text, "n")) {
    seen += v;
    JsonCutPair(&text, "n");
  }
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(text, "{,,}");
}

TEST(FlatJsonTest, JsonCutPairOnEveryCut) {
  const std::string text = R"({"x":"0","n_abs":"7","number":"12"})";
  for (size_t n = 0; n <= text.size(); ++n) {
    const std::string cut = text.substr(0, n);
    std::string changed = cut;
    EXPECT_EQ(JsonCutPair(&changed, "n_abs"), "ok");
    if (n >= text.find("\"7\"") + 3) {
      EXPECT_EQ(changed, cut.substr(0, 9) + cut.substr(20)) << cut;
    } else {
      EXPECT_EQ(changed, cut);
    }
  }
}

TEST(FlatJsonTest, JsonNextObjectCases) {
  struct Case {
    const char* text;
    const char* object;
    const char* left;
  };
  const Case cases[] = {
      {R"({"a":"1"}{"b":"2"})", R"({"a":"1"})", R"({"b":"2"})"},
      {R"(x{"a":"1")", R"({"a":"1")", R"(x{"a":"1")"},  // incomplete: text unchanged
      {"abc{", "", "abc{"},
      {"", "", ""},
      {"no objects", "", "no objects"},
      {"{}", "{}", ""},
      {"{", "", "{"},
      {"{{", "{{", "{{"},
      {R"(, {"a":{"b":"}"}}} tail)", R"({"a":{"b":"}"})", R"(}} tail)"},
      {"\r\n{\"a\":\"1\"}\r\n{\"b\":\"2\"}", R"({"a":"1"})", "\r\n{\"b\":\"2\"}"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(JsonNextObject(&text), c.object) << c.text;
    EXPECT_EQ(text, c.left) << c.text;
  }
}

TEST(FlatJsonTest, JsonNextObjectWalksConcatenatedObjects) {
  std::string text = "{\"n\":\"1\"}\r\n{\"n\":\"2\"}\r\n{\"n\":\"3\"";
  std::string seen;
  for (;;) {
    const std::string object = JsonNextObject(&text);
    if (object.empty() || object.back() != '}') break;
    seen += JsonValue(object, "n");
  }
  EXPECT_EQ(seen, "12");
  EXPECT_EQ(text, "\r\n{\"n\":\"3\"");
}

TEST(FlatJsonTest, JsonNextObjectOnEveryCut) {
  const std::string text = R"(ab{"a":{"b":"1"}}{"c":"2"})";
  const std::string first = R"({"a":{"b":"1"}})";
  for (size_t n = 0; n <= text.size(); ++n) {
    const std::string cut = text.substr(0, n);
    std::string changed = cut;
    const std::string object = JsonNextObject(&changed);
    if (n >= 2 + first.size()) {
      EXPECT_EQ(object, first);
      EXPECT_EQ(changed, cut.substr(2 + first.size()));
    } else {
      EXPECT_EQ(changed, cut);
      EXPECT_EQ(first.substr(0, object.size()), object) << cut;
      EXPECT_EQ(object.empty(), n <= 3) << cut;
    }
  }
}

}  // namespace
}  // namespace gate
