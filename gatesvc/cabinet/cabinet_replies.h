#pragma once

// The personal cabinet's two reply texts, built from values copied out of
// the tables (Windows-1251 bytes, as the station stores them), concatenated
// without escaping as the cabinet expects.
//
// HTTP `LK_GetObjects`: one block per object, each line ending in CR LF and
// no separator between blocks:
//   {
//   "name":"<name>"
//   "address":"<address>"
//   "statuss":"<guard state text>"
//   "status":"<guard state code>"
//   }
// The endpoint sends it converted to UTF-8.
//
// Command server `putobj` (no spaces, no line breaks):
//   {"$c$":"udu","command":"putobj","count":"<links>","factory":"<Factory>",
//    "obj<n>":{"name":"..","address":"..","status":"<code>","statuss":"<text>","number":".."},...}
// where n is the link's place in the account's link list, so that links
// without an object leave gaps in the numbering and "count" counts every link.
//
// Pure functions; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gate {

struct CabinetObject {
  std::string name;     // field 8
  std::string address;  // field 12
  std::string number;   // field 7, read as text
  int32_t state = 0;    // field 28, the guard state code
};

// A linked object of a "putobj" answer: n counts the account's links from 1.
struct NumberedObject {
  int32_t n = 0;
  CabinetObject object;
};

std::string ReplyForLkGetObjects(const std::vector<CabinetObject>& objects);

std::string PutobjText(std::string_view factory, int32_t count, const std::vector<NumberedObject>& objects);

// The answer to a queue login that failed.
inline constexpr std::string_view kQueueLoginFailed = "{\"result\":\"error\"}";

}  // namespace gate
