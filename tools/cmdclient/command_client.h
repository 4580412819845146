#pragma once

// A blocking client of the JSON command server: the side the station's
// programs and the personal cabinet speak. Used by the `gatecmd` program, by
// the end-to-end tests and by the benchmarks.
//
// Every call waits at most the time-out given at construction for each step
// (a read or a write); a call that fails leaves the reason in `error()` and
// the connection in an unknown state (close it). Texts are Windows-1251
// bytes. One object per thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "gatesvc/commands/command_frame.h"

namespace gate {

struct UploadRequest {
  // "filename" (stored as docs\<dated folders>\name) or, when not empty,
  // "filenameinserver" (stored as given, "$GUID$" replaced by a new GUID).
  std::string filename;
  std::string filenameinserver;
  bool backup = false;
  std::string pud;
  size_t chunk = size_t{64} << 10;
};

class CommandClient {
 public:
  explicit CommandClient(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  ~CommandClient();
  CommandClient(const CommandClient&) = delete;
  CommandClient& operator=(const CommandClient&) = delete;

  bool Connect(const std::string& host, uint16_t port);
  void Close();
  const std::string& error() const { return error_; }

  // Frame level.
  bool SendBytes(ByteSpan bytes);
  bool SendText(std::string_view text) { return SendBytes(EncodeTextFrame(text)); }
  bool ReadExact(uint8_t* data, size_t size);
  // 13 bytes, unscrambled; false also for a wrong marker.
  bool ReadHeader(CommandHeader* header);
  // One text frame (a header with length n + 2, then the payload).
  bool ReadText(std::string* text);
  // Sends `text` and reads the reply text.
  bool Exchange(std::string_view text, std::string* reply);

  // "putfile": uploads `local`; `*stored_name` is the name the server gave.
  bool Upload(const std::filesystem::path& local, const UploadRequest& request,
              std::string* stored_name);
  // "getfile": downloads `name` into `local`, keeping up to `window` chunk
  // requests under way. `*reply` gets the server's first reply
  // (`{"re":"filenotfound"}` makes the call fail).
  bool Download(std::string_view name, std::string_view pud, const std::filesystem::path& local,
                size_t chunk = size_t{64} << 10, size_t window = 4, std::string* reply = nullptr);
  // "reg": the tid the server gave. The server echoes the request after
  // its reply; it is read and checked.
  std::optional<std::string> Register(std::string_view registration_text);
  // A request with the tid and no command; the reply (`{"re":"ok"}`).
  bool KeepAlive(std::string_view tid, std::string* reply);
  // The "tid" form of "getfile": the file arrives unframed.
  bool FetchRaw(std::string_view tid, std::string_view name, const std::filesystem::path& local,
                std::string* reply = nullptr);
  // "udu": the core's answer (or the server's time-out reply).
  bool Udu(std::string_view text, std::string* answer);

 private:
  struct Io;
  bool Fail(std::string reason);

  const std::chrono::milliseconds timeout_;
  std::unique_ptr<Io> io_;
  std::string error_;
};

// Builds a flat JSON text from key/value pairs: {"k1":"v1","k2":"v2"}.
std::string FlatJsonText(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace gate
