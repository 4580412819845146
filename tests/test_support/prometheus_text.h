#pragma once

// Reading Prometheus text exposition in tests: a sample's value, and the
// check that every line is a comment, blank, or `name{labels} value`.

#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace gate::testing {

// The value of the sample `name_and_labels` (written as the text writes
// it), or -1 when there is none.
inline double SampleValue(const std::string& text, const std::string& name_and_labels) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name_and_labels + " ", 0) == 0) {
      return std::stod(line.substr(name_and_labels.size() + 1));
    }
  }
  return -1;
}

// Every line a comment, blank, or `name{labels} value`; at least one sample.
inline void ExpectPrometheusText(const std::string& text) {
  static const std::regex kSample(
      R"(^[a-zA-Z_:][a-zA-Z0-9_:]*(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*",?)*\})? )"
      R"(([-+]?[0-9.]+([eE][-+]?[0-9]+)?|[-+]Inf|NaN)$)");
  std::istringstream lines(text);
  int samples = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_TRUE(std::regex_match(line, kSample)) << line;
    ++samples;
  }
  EXPECT_GT(samples, 0);
}

}  // namespace gate::testing
