#pragma once

// Reading what the library double (marvosdk_double.cc) recorded: one call
// per line, the function name and then each value, tab-separated. Tests set
// MARVOSDK_DOUBLE_LOG (and MARVOSDK_DOUBLE_MODE) before the calls.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gate::testing {

using DoubleCall = std::vector<std::string>;

inline std::vector<DoubleCall> ReadDoubleCalls(const std::filesystem::path& log) {
  std::vector<DoubleCall> calls;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    DoubleCall call;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      call.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Points the double at `log` in `mode` ("ok", "fail", "throw", "meet").
inline void SetDoubleMode(const std::filesystem::path& log, const char* mode) {
  setenv("MARVOSDK_DOUBLE_LOG", log.c_str(), 1);
  setenv("MARVOSDK_DOUBLE_MODE", mode, 1);
}

}  // namespace gate::testing
