/*
 * Calls one function of the station library per request. Each public method converts every text
 * field from Windows-1251 to UTF-16. CallLibrary then loads the library, resolves the symbol, runs
 * the call through a lambda and turns each failure into a StationCallOutcome. The loaded reference
 * lives in a LoadedLibrary local to CallLibrary, so it is released on every return path, after the
 * outcome and any returned text have been copied.
 */
#include "platform/station_library.h"

#include <dlfcn.h>

#include <exception>

#include "platform/cp1251.h"
#include "platform/marvosdk_api.h"

namespace gate {
namespace {

// A returned text longer than this is cut for the log (and never scanned
// further, in case it is not terminated where it should be).
constexpr size_t kMaxReturnedText = 1024;

// One reference to the library, dropped with the object.
class LoadedLibrary {
 public:
  // RTLD_NOW resolves all of the library's symbols at load, so unresolved ones fail here rather
  // than mid-call; RTLD_LOCAL keeps its symbols out of later lookups.
  explicit LoadedLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void* handle() const { return handle_; }

 private:
  // A null handle means the load failed; the destructor then has nothing to close.
  void* const handle_;
};

std::string LastDlError() {
  const char* e = dlerror();
  // dlerror gives null when no error has been recorded since it was last called.
  return e != nullptr ? e : "unknown error";
}

std::string ReturnedText(const char16_t* text) {
  if (text == nullptr) return {};
  size_t n = 0;
  while (n < kMaxReturnedText && text[n] != u'\0') ++n;
  // Converted while the library is still loaded, since the text belongs to it.
  return Utf16ToCp1251(std::u16string_view(text, n));
}

// Loads the library, finds `name` as a `Fn` and hands it to `invoke`
// together with the returned-text slot; `invoke` answers the function's
// code. The library is unloaded after the outcome (and any text it
// returned) has been copied out.
template <typename Fn, typename Invoke>
StationCallOutcome CallLibrary(const std::string& path, const char* name, Invoke invoke) {
  LoadedLibrary library(path);
  if (library.handle() == nullptr) {
    return {StationCallStatus::kLibraryMissing, "cannot load " + path + ": " + LastDlError()};
  }
  // Clears any earlier error state so that dlerror after the lookup reports only this lookup.
  dlerror();
  void* symbol = dlsym(library.handle(), name);
  if (symbol == nullptr) {
    return {StationCallStatus::kFunctionMissing, path + " does not export " + name};
  }
  // Null before the call, as the interface requires, so a slot the library leaves alone reads as
  // no text.
  const char16_t* returned = nullptr;
  int32_t code = 0;
  try {
    code = invoke(reinterpret_cast<Fn>(symbol), &returned);
  } catch (const std::exception& e) {
    return {StationCallStatus::kFailed, std::string(name) + " of " + path + " failed: " + e.what()};
  } catch (...) {
    return {StationCallStatus::kFailed, std::string(name) + " of " + path + " failed with an exception"};
  }
  // A returned text is read only with a non-zero code; with 0 it is ignored.
  if (code != 0) {
    std::string detail = std::string(name) + " of " + path + " answered " + std::to_string(code);
    const std::string text = ReturnedText(returned);
    if (!text.empty()) detail += ": " + text;
    return {StationCallStatus::kFailed, std::move(detail)};
  }
  // The default outcome is kDone with an empty detail.
  return {};
}

}  // namespace

StationCallOutcome StationLibrary::SetObslEx(const SetObslExCall& c) const {
  const std::u16string host = Cp1251ToUtf16(c.server_host);
  const std::u16string md5 = Cp1251ToUtf16(c.password_md5);
  const std::u16string number = Cp1251ToUtf16(c.object_number);
  const std::u16string time = Cp1251ToUtf16(c.time_of_day);
  const std::u16string technician = Cp1251ToUtf16(c.technician);
  const std::u16string reserved = Cp1251ToUtf16(c.reserved_text);
  const std::u16string ended_by = Cp1251ToUtf16(c.ended_by);
  const std::u16string remarks = Cp1251ToUtf16(c.remarks);
  const std::u16string remarks_by = Cp1251ToUtf16(c.remarks_by);
  const std::u16string instructed = Cp1251ToUtf16(c.instructed);
  const std::u16string instruction_time = Cp1251ToUtf16(c.instruction_time);
  // The lambda captures the converted strings by reference; they are locals of this method, so
  // their c_str() pointers stay valid for the whole call.
  return CallLibrary<MarvoSetObslExFn>(path_, MARVO_SET_OBSL_EX_NAME, [&](MarvoSetObslExFn f, const char16_t** r) {
    return f(r, host.c_str(), c.port, md5.c_str(), number.c_str(), time.c_str(), technician.c_str(),
             c.reserved_integer, reserved.c_str(), ended_by.c_str(), remarks.c_str(), remarks_by.c_str(),
             instructed.c_str(), instruction_time.c_str());
  });
}

StationCallOutcome StationLibrary::SetInstr(const SetInstrCall& c) const {
  const std::u16string host = Cp1251ToUtf16(c.server_host);
  const std::u16string md5 = Cp1251ToUtf16(c.password_md5);
  const std::u16string number = Cp1251ToUtf16(c.object_number);
  const std::u16string time = Cp1251ToUtf16(c.time_of_day);
  const std::u16string technician = Cp1251ToUtf16(c.technician);
  const std::u16string ended_by = Cp1251ToUtf16(c.ended_by);
  return CallLibrary<MarvoSetInstrFn>(path_, MARVO_SET_INSTR_NAME, [&](MarvoSetInstrFn f, const char16_t** r) {
    return f(r, host.c_str(), c.port, md5.c_str(), number.c_str(), time.c_str(), technician.c_str(),
             ended_by.c_str());
  });
}

}  // namespace gate
