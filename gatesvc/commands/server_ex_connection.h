#pragma once

// One connection of `server_ex`.
//
// It reads one text frame at a time and answers it before reading the next,
// as the station's programs expect: a reply (or the whole file transfer a
// command starts) is complete before the next frame is looked at. Bytes are
// read ahead into a small input buffer (one read takes a header and its
// text together); while the core works on a "udu" text the connection keeps
// reading into that buffer without looking at it, which also tells at once
// when the client goes away. Between
// frames, and during transfers, the connection is in one of these modes:
//   command   - reading text frames; malformed headers are skipped;
//   answer    - waiting for the core's answer to a "udu" text (a timer, and
//               OnAnswered, which the server calls on this connection's I/O
//               thread with the other answers the core stored meanwhile);
//   upload    - asking for chunks and writing them (`ReceiveUpload`);
//   download  - serving the chunks asked for (`SendDownload`);
//   raw send  - writing a file unframed (the "tid" form of "getfile").
// A read or write failure on the socket, a length over the caps and a failed
// file write during an upload close the connection; so does the idle
// time-out.
//
// Ownership and threads: shared by the server's connection table and by the
// handlers in flight; the server outlives it. Every method runs on the I/O
// thread that owns the socket, except StopByServer, which the server calls
// after that thread has been joined.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/bytes.h"
#include "gatesvc/commands/command_frame.h"
#include "gatesvc/commands/file_folder.h"
#include "gatesvc/commands/och_put_get.h"
#include "gatesvc/commands/upload_file.h"

namespace gate {

class server_ex;
struct ServerExLane;

class ServerExConnection : public std::enable_shared_from_this<ServerExConnection> {
 public:
  using Executor = boost::asio::io_context::executor_type;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
  using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  boost::asio::wait_traits<std::chrono::steady_clock>,
                                                  Executor>;

  ServerExConnection(server_ex* server, ServerExLane* lane, Socket socket, std::string peer_address,
                     int peer_port);
  ~ServerExConnection();
  ServerExConnection(const ServerExConnection&) = delete;
  ServerExConnection& operator=(const ServerExConnection&) = delete;

  Executor executor() { return socket_.get_executor(); }
  void Start();
  void StopByServer();
  // The core has stored the answer of the request this connection waits
  // for (or of an earlier one it gave up).
  void OnAnswered();

  static size_t LiveCountForTest() { return live_count_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Command mode.
  void ReadCommand();
  // Handles what the frame reader said; true when it wants more bytes.
  bool OnReaderEvent(TextFrameReader::Event event);
  void Dispatch(const std::string& text);
  void PutFile(const std::string& text);
  void GetFile(const std::string& text);
  void Udu(const std::string& text);
  void Register(const std::string& text);
  void TidRequest(const std::string& text);
  // Sends one text frame, then reads the next command.
  void SendText(std::string_view text);

  // Input buffer: reads the socket into `input_` (or, for the rest of a
  // long text, straight into the frame reader).
  void StartInputRead();
  void OnInputRead(const boost::system::error_code& ec, size_t n, bool into_reader);

  // Answer mode.
  void ArmAnswerTimer();
  void OnAnswerTimer();
  void FinishAnswer(bool answered, Bytes answer);

  // Upload mode.
  void ReceiveUpload(const std::filesystem::path& path, bool backup, const std::string& name);
  void AskForChunk();
  void OnUploadHeader();
  void OnUploadChunk();
  void EndUpload(bool stored, const std::string& reason);

  // Download mode.
  void SendDownload(std::filesystem::path path);
  void ReadDownloadRequest();
  void OnDownloadRequest();

  // Raw send mode.
  void SendRaw(std::filesystem::path path, uint64_t size, std::string tid);
  void SendRawChunk();
  void EndRaw(bool complete);

  // Writes `write_buffer_`, then runs `next`.
  template <class Next>
  void Write(Next next);
  // Fills `size` bytes at `data`, from the input buffer first, then runs
  // `next`; used by the file transfers.
  template <class Next>
  void Read(uint8_t* data, size_t size, Next next);

  void ArmIdleTimer(Clock::time_point deadline);
  void OnIdleTimer();
  void Close(const std::string& reason);
  void Report(const std::string& text);
  void ReleaseTransferBuffers();

  static std::atomic<size_t> live_count_;

  server_ex* const server_;
  ServerExLane* const lane_;
  Socket socket_;
  Timer idle_timer_;
  Timer answer_timer_;
  const std::string peer_address_;
  const int peer_port_;

  TextFrameReader reader_;
  std::string text_;
  // Bytes read and not yet used are input_[input_begin_, input_end_).
  Bytes input_;
  size_t input_begin_ = 0;
  size_t input_end_ = 0;
  // A read of the socket is under way.
  bool read_pending_ = false;
  // The command reader waits for that read.
  bool command_wants_bytes_ = false;
  // A transfer's read that waits for the read under way to end first.
  std::function<void()> after_input_read_;
  // The client ended its side (or the read failed) while an answer was
  // being written; told when the next command is read.
  bool input_ended_ = false;
  std::string input_end_reason_;
  Bytes write_buffer_;
  HeaderBytes header_bytes_{};
  Bytes chunk_;

  // Answer mode.
  bool waiting_answer_ = false;
  // When the text waiting now gets the time-out reply.
  Clock::time_point answer_deadline_;
  bool answer_timer_armed_ = false;
  MailboxTicket ticket_;

  // Upload mode.
  std::unique_ptr<UploadFile> upload_;
  std::string upload_name_;
  CommandHeader chunk_header_;

  // Download and raw send modes.
  std::filesystem::path transfer_path_;
  int raw_fd_ = -1;
  uint64_t raw_left_ = 0;
  uint64_t raw_offset_ = 0;
  std::string raw_tid_;

  bool closed_ = false;
  Clock::time_point last_activity_;
};

}  // namespace gate
