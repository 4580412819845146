/*
 * A blocking client for the JSON command server, built on Boost.Asio. Each single read or write
 * starts an asynchronous operation and runs the private io_context for at most the time-out; an
 * operation that overruns is cancelled and drained before the call fails. Text exchanges sit on
 * top of that framing and are used by the file calls. An upload is driven by the server, which
 * asks for positions one header at a time. A download is driven by the client, which keeps up to a
 * window of chunk requests outstanding and writes each reply at its offset. The reason for the
 * last failure is kept in `error_`.
 */
#include "tools/cmdclient/command_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/flatjson.h"
#include "platform/int_text.h"

namespace gate {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Keeps the Asio types out of the header. The socket belongs to this context, so running the
// context is what moves every operation forward.
struct CommandClient::Io {
  asio::io_context context;
  tcp::socket socket{context};
};

namespace {

// An open file closed with its owner.
class Fd {
 public:
  // A negative descriptor from a failed open is held but never closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes at an absolute offset with pwrite, so chunks land where they belong without seeking. It
// retries after EINTR and fails on a zero-byte write or any other error.
bool WriteAll(int fd, const uint8_t* data, size_t size, int64_t position) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(position + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// Returns the bytes read, which is less than `size` at end of file or on an error; 0 means nothing
// could be read.
size_t ReadAt(int fd, uint8_t* data, size_t size, int64_t position) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(position + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  return done;
}

}  // namespace

// Keys and values are copied verbatim between quotes. A comma goes before every pair but the
// first, so {{"tid","7"}} gives {"tid":"7"} and an empty list gives {}.
std::string FlatJsonText(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out = "{";
  for (const auto& [key, value] : pairs) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    out += value;
    out += '"';
  }
  out += '}';
  return out;
}

CommandClient::CommandClient(std::chrono::milliseconds timeout)
    : timeout_(timeout), io_(std::make_unique<Io>()) {}

CommandClient::~CommandClient() { Close(); }

// Returns false so callers can fail and record the reason in one `return Fail(...)`.
bool CommandClient::Fail(std::string reason) {
  error_ = std::move(reason);
  return false;
}

// Resolution and connect are synchronous, so they are not bounded by the time-out; each resolved
// endpoint is tried in turn. A failure to set no-delay is ignored.
bool CommandClient::Connect(const std::string& host, uint16_t port) {
  error_code ec;
  tcp::resolver resolver(io_->context);
  const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return Fail("cannot resolve " + host + ": " + ec.message());
  asio::connect(io_->socket, endpoints, ec);
  if (ec) return Fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + ec.message());
  io_->socket.set_option(tcp::no_delay(true), ec);
  return true;
}

void CommandClient::Close() {
  error_code ignored;
  io_->socket.close(ignored);
}

bool CommandClient::SendBytes(ByteSpan bytes) {
  bool done = false;
  error_code result;
  asio::async_write(io_->socket, asio::buffer(bytes.data(), bytes.size()),
                    [&](const error_code& ec, size_t) {
                      done = true;
                      result = ec;
                    });
  // run_for leaves the context stopped, so it is restarted before each run. On a time-out, cancel
  // plus a full run lets the handler fire with an abort before `done` and `result`, both on this
  // stack, go out of scope.
  io_->context.restart();
  io_->context.run_for(timeout_);
  if (!done) {
    io_->socket.cancel();
    io_->context.restart();
    io_->context.run();
    return Fail("timed out sending");
  }
  if (result) return Fail("send failed: " + result.message());
  return true;
}

// Same pattern as SendBytes. async_read completes only when all `size` bytes have arrived, and end
// of stream gets its own message.
bool CommandClient::ReadExact(uint8_t* data, size_t size) {
  bool done = false;
  error_code result;
  asio::async_read(io_->socket, asio::buffer(data, size), [&](const error_code& ec, size_t) {
    done = true;
    result = ec;
  });
  io_->context.restart();
  io_->context.run_for(timeout_);
  if (!done) {
    io_->socket.cancel();
    io_->context.restart();
    io_->context.run();
    return Fail("timed out waiting for the server");
  }
  if (result == asio::error::eof) return Fail("the server closed the connection");
  if (result) return Fail("receive failed: " + result.message());
  return true;
}

bool CommandClient::ReadHeader(CommandHeader* header) {
  HeaderBytes bytes;
  if (!ReadExact(bytes.data(), bytes.size())) return false;
  if (!DecodeCommandHeader(bytes, header)) return Fail("a header with a wrong marker arrived");
  return true;
}

bool CommandClient::ReadText(std::string* text) {
  TextFrameReader reader;
  for (;;) {
    // The reader says how many bytes it needs next (header, then payload), and exactly that many
    // are read until it yields a text or an error.
    const size_t wanted = reader.wanted();
    if (!ReadExact(reader.write_position(), wanted)) return false;
    switch (reader.Filled(wanted, text)) {
      case TextFrameReader::Event::kNone:
        continue;
      case TextFrameReader::Event::kText:
        return true;
      case TextFrameReader::Event::kIgnored:
        return Fail("a header that is not a text frame arrived");
      case TextFrameReader::Event::kTooLong:
        return Fail("a text frame over the length limit arrived");
    }
  }
}

bool CommandClient::Exchange(std::string_view text, std::string* reply) {
  // If the send fails, no reply is read.
  return SendText(text) && ReadText(reply);
}

bool CommandClient::Upload(const std::filesystem::path& local, const UploadRequest& request,
                           std::string* stored_name) {
  // The file is opened and sized before anything is sent, so a missing file fails without talking
  // to the server.
  const Fd file(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Fail("cannot open " + local.string() + ": " + std::strerror(errno));
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(local, ec);
  if (ec) return Fail("cannot read the size of " + local.string());

  std::string text = R"({"$c$":"putfile")";
  // "filenameinserver" is sent only when set; "filename" and "pud" are always sent; all values are
  // inserted verbatim.
  if (!request.filenameinserver.empty()) {
    text += R"(,"filenameinserver":")" + request.filenameinserver + '"';
  }
  text += R"(,"filename":")" + request.filename + '"';
  text += R"(,"pud":")" + request.pud + '"';
  if (request.backup) text += R"(,"backup":"yes")";
  text += '}';
  std::string reply;
  if (!Exchange(text, &reply)) return false;
  if (JsonValue(reply, "$c$") != "putfile") return Fail("unexpected reply " + reply);
  *stored_name = JsonValue(reply, "filename");

  Bytes data(request.chunk);
  // The server asks for each chunk by position. A position outside [0, size) makes the client send
  // the end header, and the call's result is that send's. For example, with size 100000 and chunk
  // 65536: position 0 gets 65536 bytes, 65536 gets 34464, and 100000 ends the upload. An empty
  // file ends at the first request. The length in the server's header is not used.
  for (;;) {
    CommandHeader asked;
    if (!ReadHeader(&asked)) return false;
    const int64_t position = asked.position;
    if (position < 0 || static_cast<uint64_t>(position) >= size) {
      const HeaderBytes end = EncodeCommandHeader({kFlagEnd, 0, 0});
      return SendBytes(end);
    }
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>(request.chunk, size - static_cast<uint64_t>(position)));
    const size_t got = ReadAt(file.get(), data.data(), n, position);
    if (got == 0) return Fail("cannot read " + local.string());
    if (!SendBytes(EncodeUploadData(ByteSpan(data.data(), got), asked.position))) return false;
  }
}

bool CommandClient::Download(std::string_view name, std::string_view pud,
                             const std::filesystem::path& local, size_t chunk, size_t window,
                             std::string* reply_out) {
  std::string reply;
  if (!Exchange(FlatJsonText({{"$c$", "getfile"}, {"filename", name}, {"pud", pud}}), &reply)) {
    return false;
  }
  if (reply_out) *reply_out = reply;
  if (JsonValue(reply, "$c$") != "getfile") return Fail("the server answered " + reply);
  int64_t size = 0;
  if (!ParseInt64Text(JsonValue(reply, "filesize"), &size) || size < 0) {
    return Fail("no file size in " + reply);
  }
  // The local file is created and truncated only after the server has accepted the request.
  const Fd file(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return Fail("cannot create " + local.string() + ": " + std::strerror(errno));

  std::deque<std::pair<int64_t, size_t>> asked;  // position, length
  int64_t next = 0;
  Bytes part;
  // A window of 0 is raised to 1 so the loop can make progress. With size 150000, chunk 65536 and
  // window 4, requests for (0, 65536), (65536, 65536) and (131072, 18928) all go out before the
  // first read.
  window = std::max<size_t>(window, 1);
  while (next < size || !asked.empty()) {
    while (next < size && asked.size() < window) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), size - next));
      const HeaderBytes request =
          EncodeCommandHeader({kFlagData, static_cast<int32_t>(n), static_cast<int32_t>(next)});
      if (!SendBytes(request)) return false;
      asked.emplace_back(next, n);
      next += static_cast<int64_t>(n);
    }
    // Replies are taken in request order. Each is the chunk's length plus the key bytes, decoded
    // in place, and the data after the key is written at the chunk's position. A zero size skips
    // the loop and sends only the end header, leaving an empty file.
    const auto [position, n] = asked.front();
    asked.pop_front();
    part.resize(n + kPayloadKeySize);
    if (!ReadExact(part.data(), part.size())) return false;
    DecodePayload(part);
    if (!WriteAll(file.get(), part.data() + kPayloadKeySize, n, position)) {
      return Fail("cannot write " + local.string());
    }
  }
  return SendBytes(EncodeCommandHeader({kFlagEnd, 0, 0}));
}

std::optional<std::string> CommandClient::Register(std::string_view registration_text) {
  std::string reply;
  if (!Exchange(registration_text, &reply)) return std::nullopt;
  const std::string tid = JsonValue(reply, "tid");
  if (tid.empty()) {
    Fail("no tid in " + reply);
    return std::nullopt;
  }
  // The echo: the request's two key bytes and its text.
  Bytes echo(kPayloadKeySize + registration_text.size());
  if (!ReadExact(echo.data(), echo.size())) return std::nullopt;
  if (AsStringView(echo).substr(kPayloadKeySize) != registration_text) {
    Fail("the echo of the registration differs from the request");
    return std::nullopt;
  }
  return tid;
}

bool CommandClient::KeepAlive(std::string_view tid, std::string* reply) {
  return Exchange(FlatJsonText({{"tid", tid}}), reply);
}

bool CommandClient::FetchRaw(std::string_view tid, std::string_view name,
                             const std::filesystem::path& local, std::string* reply_out) {
  std::string reply;
  if (!Exchange(FlatJsonText({{"tid", tid}, {"command", "getfile"}, {"filename", name}}), &reply)) {
    return false;
  }
  if (reply_out) *reply_out = reply;
  // Success is signalled by "command":"putfile". Exactly `filesize` raw bytes follow, read in
  // pieces of at most 64 KiB and written in sequence; no end header is sent.
  if (JsonValue(reply, "command") != "putfile") return Fail("the server answered " + reply);
  int64_t size = 0;
  if (!ParseInt64Text(JsonValue(reply, "filesize"), &size) || size < 0) {
    return Fail("no file size in " + reply);
  }
  const Fd file(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return Fail("cannot create " + local.string() + ": " + std::strerror(errno));
  Bytes part(size_t{64} << 10);
  int64_t done = 0;
  while (done < size) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(part.size()), size - done));
    if (!ReadExact(part.data(), n)) return false;
    if (!WriteAll(file.get(), part.data(), n, done)) return Fail("cannot write " + local.string());
    done += static_cast<int64_t>(n);
  }
  return true;
}

// A plain exchange; the answer may be the server's time-out reply rather than the core's.
bool CommandClient::Udu(std::string_view text, std::string* answer) {
  return Exchange(text, answer);
}

}  // namespace gate
