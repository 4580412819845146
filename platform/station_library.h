#pragma once

// The station's remote-access library (platform/marvosdk_api.h) as the
// technician endpoint uses it: each call loads the library by name
// (`dlopen` with RTLD_NOW | RTLD_LOCAL, so a bare name is looked up on the
// standard library search path), looks the function up, calls it with the
// values converted from Windows-1251 to UTF-16, and unloads the library
// again, whatever happened.
//
// A call never throws: a library that cannot be loaded, a function it does
// not export, an exception out of the call and an error code it returns are
// all answered as an outcome with a text for the service log.
//
// Thread safety: a `StationLibrary` is immutable; any number of threads may
// call it at once (each call loads its own reference to the library). Calls
// are slow (a load, the library's own network traffic): never make one under
// the table lock.

#include <cstdint>
#include <string>
#include <string_view>

namespace gate {

// The values of `D_SetObslEx` after the returned-text slot, in their order;
// texts in Windows-1251.
struct SetObslExCall {
  std::string server_host;
  int32_t port = 0;
  std::string password_md5;
  std::string object_number;
  std::string time_of_day;
  std::string technician;
  int32_t reserved_integer = 0;
  std::string reserved_text;
  std::string ended_by;
  std::string remarks;
  std::string remarks_by;
  std::string instructed;
  std::string instruction_time;
};

// The values of `D_SetInstr` after the returned-text slot.
struct SetInstrCall {
  std::string server_host;
  int32_t port = 0;
  std::string password_md5;
  std::string object_number;
  std::string time_of_day;
  std::string technician;
  std::string ended_by;
};

enum class StationCallStatus {
  kDone,             // called, and the library answered 0
  kLibraryMissing,   // the library could not be loaded
  kFunctionMissing,  // the library does not export the function
  kFailed,           // the call threw or answered an error code
};

struct StationCallOutcome {
  StationCallStatus status = StationCallStatus::kDone;
  // What went wrong (UTF-8), for the service log; empty when done.
  std::string detail;
};

class StationLibrary {
 public:
  // `path`: a bare file name is searched for as the system searches shared
  // libraries; a path with a slash is loaded from there.
  explicit StationLibrary(std::string path = "libmarvosdk.so") : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  StationCallOutcome SetObslEx(const SetObslExCall& call) const;
  StationCallOutcome SetInstr(const SetInstrCall& call) const;

 private:
  std::string path_;
};

}  // namespace gate
