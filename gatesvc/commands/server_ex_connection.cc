#include "gatesvc/commands/server_ex_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/dated_path.h"
#include "common/flatjson.h"
#include "gatesvc/commands/client_registry.h"
#include "gatesvc/commands/guid_text.h"
#include "gatesvc/commands/server_ex.h"

namespace gate {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The most a single read or write call of the socket moves.
constexpr size_t kIoPiece = size_t{1} << 20;
// Chunk of the unframed file send of the "tid" form of "getfile".
constexpr size_t kRawChunk = size_t{64} << 10;
// Transfer buffers larger than this are freed when a transfer ends, so that
// an idle connection holds little memory.
constexpr size_t kKeptBuffer = size_t{16} << 10;
// The input buffer: a command text of the cabinet or of a station program
// and its header fit in one read. The rest of a longer text is read
// straight into the frame reader.
constexpr size_t kInputBuffer = 1024;

constexpr std::string_view kTimeoutReply = R"({"result":"error timeout"})";
constexpr std::string_view kErrorReply = R"({"re":"error"})";
constexpr std::string_view kNotFoundReply = R"({"re":"filenotfound"})";
constexpr std::string_view kOkReply = R"({"re":"ok"})";

// Compares the whole of both texts whatever their contents, so the time
// taken does not tell how much of a password was right.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

void FreeIfLarge(Bytes* b) {
  if (b->capacity() > kKeptBuffer) {
    Bytes().swap(*b);
  } else {
    b->clear();
  }
}

}  // namespace

std::atomic<size_t> ServerExConnection::live_count_{0};

ServerExConnection::ServerExConnection(server_ex* server, ServerExLane* lane, Socket socket,
                                       std::string peer_address, int peer_port)
    : server_(server),
      lane_(lane),
      socket_(std::move(socket)),
      idle_timer_(socket_.get_executor()),
      answer_timer_(socket_.get_executor()),
      peer_address_(std::move(peer_address)),
      peer_port_(peer_port),
      reader_(server->options_.max_text) {
  live_count_.fetch_add(1);
}

ServerExConnection::~ServerExConnection() {
  if (raw_fd_ >= 0) ::close(raw_fd_);
  live_count_.fetch_sub(1);
}

void ServerExConnection::Start() {
  last_activity_ = Clock::now();
  ArmIdleTimer(last_activity_ + server_->options_.idle_timeout);
  ReadCommand();
}

template <class Next>
void ServerExConnection::Read(uint8_t* data, size_t size, Next next) {
  if (read_pending_ && input_end_ - input_begin_ < size) {
    // The input read under way brings the next bytes; go on when it is
    // over.
    after_input_read_ = [this, data, size, next = std::move(next)]() mutable { Read(data, size, std::move(next)); };
    return;
  }
  const size_t buffered = std::min(size, input_end_ - input_begin_);
  if (buffered != 0) {
    std::memcpy(data, input_.data() + input_begin_, buffered);
    input_begin_ += buffered;
  }
  if (buffered == size) return next(size);
  // The completion condition sees every piece that arrives, so a slow
  // client that keeps sending is not idle.
  asio::async_read(
      socket_, asio::buffer(data + buffered, size - buffered),
      [this](const error_code& ec, size_t) -> size_t {
        last_activity_ = Clock::now();
        return ec ? 0 : kIoPiece;
      },
      [self = shared_from_this(), next = std::move(next), buffered](const error_code& ec, size_t n) mutable {
        if (self->closed_) return;
        if (ec) {
          self->Close(ec == asio::error::eof ? std::string() : "read failed: " + ec.message());
          return;
        }
        next(buffered + n);
      });
}

template <class Next>
void ServerExConnection::Write(Next next) {
  asio::async_write(
      socket_, asio::buffer(write_buffer_),
      [this](const error_code& ec, size_t) -> size_t {
        last_activity_ = Clock::now();
        return ec ? 0 : kIoPiece;
      },
      [self = shared_from_this(), next = std::move(next)](const error_code& ec, size_t) mutable {
        if (self->closed_) return;
        if (ec) {
          self->Close("write failed: " + ec.message());
          return;
        }
        next();
      });
}

// --- Command mode -------------------------------------------------------

void ServerExConnection::ReadCommand() {
  while (input_begin_ != input_end_) {
    ByteSpan bytes(input_.data() + input_begin_, input_end_ - input_begin_);
    const TextFrameReader::Event event = reader_.Feed(&bytes, &text_);
    input_begin_ = input_end_ - bytes.size();
    if (!OnReaderEvent(event)) return;
  }
  if (input_ended_) return Close(input_end_reason_);
  command_wants_bytes_ = true;
  if (!read_pending_) StartInputRead();
}

bool ServerExConnection::OnReaderEvent(TextFrameReader::Event event) {
  switch (event) {
    case TextFrameReader::Event::kNone:
      return true;
    case TextFrameReader::Event::kIgnored:
      server_->ignored_frames_.fetch_add(1);
      return true;
    case TextFrameReader::Event::kTooLong:
      Close("frame length " + std::to_string(reader_.last_header().length) +
            " over the limit, connection closed");
      return false;
    case TextFrameReader::Event::kText:
      Dispatch(text_);
      return false;
  }
  return false;
}

void ServerExConnection::StartInputRead() {
  if (input_begin_ == input_end_) {
    input_begin_ = input_end_ = 0;
  } else if (input_begin_ != 0) {
    std::memmove(input_.data(), input_.data() + input_begin_, input_end_ - input_begin_);
    input_end_ -= input_begin_;
    input_begin_ = 0;
  }
  if (input_.empty()) input_.resize(kInputBuffer);
  // The rest of a long text goes straight to its place in the reader.
  const bool into_reader = command_wants_bytes_ && input_end_ == 0 && reader_.wanted() >= input_.size();
  const asio::mutable_buffer target =
      into_reader ? asio::buffer(reader_.write_position(), std::min(reader_.wanted(), kIoPiece))
                  : asio::buffer(input_.data() + input_end_, input_.size() - input_end_);
  // A full buffer (a client that sends ahead while the core works) is read
  // on when the command reader has taken from it.
  if (target.size() == 0) return;
  read_pending_ = true;
  socket_.async_read_some(target, [self = shared_from_this(), into_reader](const error_code& ec, size_t n) {
    self->OnInputRead(ec, n, into_reader);
  });
}

void ServerExConnection::OnInputRead(const error_code& ec, size_t n, bool into_reader) {
  read_pending_ = false;
  if (closed_) return;
  last_activity_ = Clock::now();
  if (ec) {
    std::string reason = ec == asio::error::eof ? std::string() : "read failed: " + ec.message();
    if (waiting_answer_) return Close("the client went away while waiting for the core's answer");
    if (command_wants_bytes_) return Close(reason);
    if (after_input_read_) {
      // The transfer's own read meets the end.
      std::function<void()> resume = std::move(after_input_read_);
      after_input_read_ = nullptr;
      return resume();
    }
    // The answer is being written; the end counts when the next command is
    // read, so that a client that has only shut its side gets the answer.
    input_ended_ = true;
    input_end_reason_ = std::move(reason);
    return;
  }
  if (into_reader) {
    command_wants_bytes_ = false;
    if (OnReaderEvent(reader_.Filled(n, &text_))) ReadCommand();
    return;
  }
  input_end_ += n;
  if (after_input_read_) {
    std::function<void()> resume = std::move(after_input_read_);
    after_input_read_ = nullptr;
    return resume();
  }
  if (command_wants_bytes_) {
    command_wants_bytes_ = false;
    return ReadCommand();
  }
  // Waiting for the core: read on, so that a client that goes away is
  // seen at once and its slot freed.
  if (waiting_answer_) StartInputRead();
}

void ServerExConnection::Dispatch(const std::string& text) {
  command_wants_bytes_ = false;
  const std::string command = JsonValue(text, "$c$");
  if (command == "putfile") return PutFile(text);
  if (command == "getfile") return GetFile(text);
  if (command == "udu") return Udu(text);
  if (JsonValue(text, "reg") == "1") return Register(text);
  TidRequest(text);
}

void ServerExConnection::SendText(std::string_view text) {
  EncodeTextFrameInto(text, &write_buffer_);
  Write([this] { ReadCommand(); });
}

void ServerExConnection::PutFile(const std::string& text) {
  std::string name = JsonValue(text, "filenameinserver");
  if (name.empty()) {
    name = "docs\\" + JsonValue(text, "filename");
  } else if (const size_t at = name.find("$GUID$"); at != std::string::npos) {
    name.replace(at, 6, GuidText());
  }
  const bool backup = JsonValue(text, "backup") == "yes";
  if (!SameSecret(JsonValue(text, "pud"), server_->options_.file_password) || name.empty()) {
    return ReadCommand();
  }
  const FileFolder& folder = server_->file_folder_;
  // Checked before the dated folders are created and again after, when the
  // folders may be links of their own.
  if (!folder.Resolve(name)) {
    Report("putfile: the name " + name + " leaves the file folder, refused");
    return ReadCommand();
  }
  const DateTimeParts today = DecodeDateTime(server_->Today());
  DatedPathOn(folder.base(), &name, today.year, today.month, today.day);
  std::optional<std::filesystem::path> path = folder.Resolve(name);
  if (!path) {
    Report("putfile: the name " + name + " leaves the file folder, refused");
    return ReadCommand();
  }
  write_buffer_ = EncodeTextFrame(R"({"$c$":"putfile","filename":")" + name + R"("})");
  Write([this, path = std::move(*path), backup, name] { ReceiveUpload(path, backup, name); });
}

void ServerExConnection::GetFile(const std::string& text) {
  const std::string name = JsonValue(text, "filename");
  if (!SameSecret(JsonValue(text, "pud"), server_->options_.file_password)) {
    return ReadCommand();
  }
  if (name.empty()) return SendText(kErrorReply);
  std::optional<std::filesystem::path> path = server_->file_folder_.Resolve(name);
  if (!path) {
    Report("getfile: the name " + name + " leaves the file folder, refused");
    return SendText(kErrorReply);
  }
  const std::optional<uint64_t> size = RegularFileSize(*path);
  if (!size) return SendText(kNotFoundReply);
  write_buffer_ = EncodeTextFrame(R"({"$c$":"getfile","filename":")" + name +
                                  R"(","filesize":")" + std::to_string(*size) + R"("})");
  Write([this, path = std::move(*path)] { SendDownload(path); });
}

void ServerExConnection::Register(const std::string& text) {
  Stru_Clients9 client = RegistrationFromText(text);
  if (client.id.empty()) return ReadCommand();
  const std::string tid = GuidText();
  client.tid = tid;
  client.peer_address = peer_address_;
  client.peer_port = peer_port_;
  if (!server_->registry_.Register(std::move(client), server_->Now())) {
    Report("registration refused: all " + std::to_string(server_->options_.registry_capacity) +
           " places are taken");
  }
  EncodeTextFrameInto(R"({"tid":")" + tid + R"("})", &write_buffer_);
  // The station's programs also get their request back, unframed: its two
  // key bytes and the unscrambled text.
  const std::string_view key = reader_.last_key_bytes();
  write_buffer_.insert(write_buffer_.end(), key.begin(), key.end());
  write_buffer_.insert(write_buffer_.end(), text.begin(), text.end());
  Write([this] { ReadCommand(); });
}

void ServerExConnection::TidRequest(const std::string& text) {
  const std::string tid = JsonValue(text, "tid");
  if (!server_->registry_.Touch(tid, server_->Now())) return ReadCommand();
  const std::string command = JsonValue(text, "command");
  if (command.empty()) return SendText(kOkReply);
  if (command != "getfile") return ReadCommand();
  const std::string name = JsonValue(text, "filename");
  if (name.empty()) return SendText(kErrorReply);
  std::optional<std::filesystem::path> path = server_->file_folder_.Resolve(name);
  if (!path) {
    Report("getfile: the name " + name + " leaves the file folder, refused");
    return SendText(kErrorReply);
  }
  const std::optional<uint64_t> size = RegularFileSize(*path);
  if (!size) return SendText(kNotFoundReply);
  write_buffer_ = EncodeTextFrame(R"({"command":"putfile","filename":")" + name +
                                  R"(","filesize":")" + std::to_string(*size) + R"("})");
  Write([this, path = std::move(*path), size = *size, tid] { SendRaw(path, size, tid); });
}

// --- Answer mode ----------------------------------------------------------

void ServerExConnection::Udu(const std::string& text) {
  // The core tells the answer through this connection's I/O thread, in a
  // batch with the other answers it stores meanwhile.
  ticket_ = server_->mailbox_.PutRequest(
      AsByteSpan(text),
      [server = server_, lane = lane_, weak = weak_from_this()]() mutable { server->Answered(lane, std::move(weak)); },
      peer_address_);
  if (!ticket_.ok()) {
    Report("mailbox full, \"udu\" answered with the time-out");
    return SendText(kTimeoutReply);
  }
  server_->RequestPosted(lane_, socket_.get_executor());
  waiting_answer_ = true;
  answer_deadline_ = Clock::now() + server_->options_.answer_wait;
  if (!answer_timer_armed_) ArmAnswerTimer();
  // A requester that goes away while the core works frees its slot at once
  // instead of holding it for the whole wait.
  if (!read_pending_) StartInputRead();
}

void ServerExConnection::ArmAnswerTimer() {
  // The timer is not moved for every text: answers come long before it
  // fires, and when it fires for a text answered meanwhile it is set again
  // for the deadline of the text waiting now.
  answer_timer_armed_ = true;
  answer_timer_.expires_at(answer_deadline_);
  answer_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    self->answer_timer_armed_ = false;
    if (ec != asio::error::operation_aborted) self->OnAnswerTimer();
  });
}

void ServerExConnection::OnAnswerTimer() {
  if (closed_ || !waiting_answer_) return;
  if (Clock::now() < answer_deadline_) return ArmAnswerTimer();
  Bytes answer;
  if (server_->mailbox_.GetAnswer(ticket_, &answer)) return FinishAnswer(true, std::move(answer));
  server_->mailbox_.ReleaseSlot(ticket_);
  server_->answer_timeouts_.fetch_add(1, std::memory_order_relaxed);
  FinishAnswer(false, {});
}

void ServerExConnection::OnAnswered() {
  if (closed_ || !waiting_answer_) return;
  Bytes answer;
  if (!server_->mailbox_.GetAnswer(ticket_, &answer)) return;
  FinishAnswer(true, std::move(answer));
}

void ServerExConnection::FinishAnswer(bool answered, Bytes answer) {
  waiting_answer_ = false;
  ticket_ = {};
  if (answered) return SendText(AsStringView(answer));
  SendText(kTimeoutReply);
}

// --- Upload mode (`ReceiveUpload`) ------------------------------------------

void ServerExConnection::ReceiveUpload(const std::filesystem::path& path, bool backup,
                                       const std::string& name) {
  upload_name_ = name;
  std::string error;
  upload_ = UploadFile::Create(path, backup, &error);
  if (!upload_) {
    // The client waits for upload requests that will not come; closing
    // tells it that the upload failed.
    Close("upload of " + name + " failed: " + error);
    return;
  }
  AskForChunk();
}

void ServerExConnection::AskForChunk() {
  const CommandHeader request{kFlagData, 0, static_cast<int32_t>(upload_->position())};
  const HeaderBytes bytes = EncodeCommandHeader(request);
  write_buffer_.assign(bytes.begin(), bytes.end());
  Write([this] {
    Read(header_bytes_.data(), header_bytes_.size(), [this](size_t) { OnUploadHeader(); });
  });
}

void ServerExConnection::OnUploadHeader() {
  CommandHeader header;
  if (!DecodeCommandHeader(header_bytes_, &header)) {
    server_->ignored_frames_.fetch_add(1);
    return AskForChunk();
  }
  if (header.flag == kFlagEnd) return EndUpload(true, {});
  if (header.length < 0 || static_cast<size_t>(header.length) > server_->options_.max_chunk) {
    return EndUpload(false, "chunk length " + std::to_string(header.length) + " over the limit");
  }
  chunk_header_ = header;
  chunk_.resize(static_cast<size_t>(header.length) + kPayloadKeySize);
  Read(chunk_.data(), chunk_.size(), [this](size_t) { OnUploadChunk(); });
}

void ServerExConnection::OnUploadChunk() {
  DecodePayload(chunk_);
  std::string error;
  if (!upload_->Write(chunk_header_.position, ByteSpan(chunk_).subspan(kPayloadKeySize), &error)) {
    return EndUpload(false, error);
  }
  if (upload_->position() > std::numeric_limits<int32_t>::max()) {
    return EndUpload(false, "the file grows past the 2 GiB the frames can address");
  }
  AskForChunk();
}

void ServerExConnection::EndUpload(bool stored, const std::string& reason) {
  std::string error = reason;
  if (stored && upload_->Finish(&error)) {
    upload_.reset();
    Report("file " + upload_name_ + " stored");
    ReleaseTransferBuffers();
    return ReadCommand();
  }
  upload_->Abandon();
  upload_.reset();
  // The client may be in the middle of sending a chunk that would otherwise
  // be read as a command; closing ends its upload for it too.
  Close("upload of " + upload_name_ + " failed, partial file removed: " + error);
}

// --- Download mode (`SendDownload`) -----------------------------------------

void ServerExConnection::SendDownload(std::filesystem::path path) {
  transfer_path_ = std::move(path);
  ReadDownloadRequest();
}

void ServerExConnection::ReadDownloadRequest() {
  Read(header_bytes_.data(), header_bytes_.size(), [this](size_t) { OnDownloadRequest(); });
}

void ServerExConnection::OnDownloadRequest() {
  CommandHeader header;
  if (!DecodeCommandHeader(header_bytes_, &header)) {
    server_->ignored_frames_.fetch_add(1);
    return ReadDownloadRequest();
  }
  if (header.flag == kFlagEnd) {
    ReleaseTransferBuffers();
    return ReadCommand();
  }
  if (header.length < 0 || static_cast<size_t>(header.length) > server_->options_.max_chunk) {
    return Close("download chunk length " + std::to_string(header.length) + " over the limit");
  }
  const size_t length = static_cast<size_t>(header.length);
  write_buffer_.assign(length + kPayloadKeySize, 0);
  ReadFileChunk(transfer_path_, header.position, length, write_buffer_.data() + kPayloadKeySize);
  const ScrambleKey key = DrawScrambleKey();
  write_buffer_[0] = key.k0;
  write_buffer_[1] = key.k1;
  ScrambleBytes(write_buffer_);
  Write([this] { ReadDownloadRequest(); });
}

// --- Raw send mode ------------------------------------------------------------

void ServerExConnection::SendRaw(std::filesystem::path path, uint64_t size, std::string tid) {
  raw_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw_fd_ < 0) {
    // The reply announced the bytes; without them the stream is broken.
    Close("cannot open " + path.string() + " to send it");
    return;
  }
  raw_left_ = size;
  raw_offset_ = 0;
  raw_tid_ = std::move(tid);
  server_->registry_.SetTransferring(raw_tid_, true, server_->Now());
  SendRawChunk();
}

void ServerExConnection::SendRawChunk() {
  if (raw_left_ == 0) return EndRaw(true);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(raw_left_, kRawChunk));
  write_buffer_.resize(n);
  ssize_t got;
  do {
    got = ::pread(raw_fd_, write_buffer_.data(), n, static_cast<off_t>(raw_offset_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return EndRaw(false);
  write_buffer_.resize(static_cast<size_t>(got));
  raw_left_ -= static_cast<uint64_t>(got);
  raw_offset_ += static_cast<uint64_t>(got);
  Write([this] { SendRawChunk(); });
}

void ServerExConnection::EndRaw(bool complete) {
  ::close(raw_fd_);
  raw_fd_ = -1;
  server_->registry_.SetTransferring(raw_tid_, false, server_->Now());
  if (!complete) return Close("the file became shorter while it was being sent");
  ReleaseTransferBuffers();
  ReadCommand();
}

// --- Connection ---------------------------------------------------------------

void ServerExConnection::ArmIdleTimer(Clock::time_point deadline) {
  idle_timer_.expires_at(deadline);
  idle_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (ec != asio::error::operation_aborted) self->OnIdleTimer();
  });
}

void ServerExConnection::OnIdleTimer() {
  if (closed_) return;
  const auto idle = server_->options_.idle_timeout;
  const Clock::time_point now = Clock::now();
  // Waiting for the core is not idleness; that wait has its own limit.
  if (waiting_answer_) return ArmIdleTimer(now + idle);
  if (now - last_activity_ < idle) return ArmIdleTimer(last_activity_ + idle);
  Close("nothing sent or received for " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count()) +
        " s, connection closed");
}

void ServerExConnection::ReleaseTransferBuffers() {
  FreeIfLarge(&chunk_);
  FreeIfLarge(&write_buffer_);
  transfer_path_.clear();
}

void ServerExConnection::Close(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  // The slot is free before the reason is told.
  if (waiting_answer_) {
    server_->mailbox_.ReleaseSlot(ticket_);
    waiting_answer_ = false;
  }
  if (!reason.empty()) Report(reason);
  if (upload_) {
    upload_.reset();  // removes the partial file
    Report("upload of " + upload_name_ + " not completed, partial file removed");
  }
  if (raw_fd_ >= 0) {
    ::close(raw_fd_);
    raw_fd_ = -1;
    server_->registry_.SetTransferring(raw_tid_, false, server_->Now());
  }
  error_code ignored;
  idle_timer_.cancel();
  answer_timer_.cancel();
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  server_->Forget(this);
}

void ServerExConnection::StopByServer() {
  if (closed_) return;
  closed_ = true;
  if (waiting_answer_) server_->mailbox_.ReleaseSlot(ticket_);
  upload_.reset();
  if (raw_fd_ >= 0) {
    ::close(raw_fd_);
    raw_fd_ = -1;
  }
  error_code ignored;
  socket_.close(ignored);
}

void ServerExConnection::Report(const std::string& text) {
  server_->Report("command server, client " + peer_address_ + ":" + std::to_string(peer_port_) +
                  ": " + text);
}

}  // namespace gate
