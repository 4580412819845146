#pragma once

// `TFastServer`: the binary packet server for the devices of technicians and
// cabinet users (port 12000, client protocol mode 4).
//
// It accepts device connections, gives each a 16-byte GUID, cuts the byte
// stream of each into device packets (device_packet.h) and puts every packet,
// in the core's form (GUID first), into the incoming ring. The core takes
// them with `GetPacket` and answers with `SendPacket` (GUID followed by the
// bytes to send); an answer goes to the connection with the same GUID, and
// one matching no connection is dropped. A connection handles one packet at a
// time: it reads nothing more until the core has answered (an empty answer
// releases it without sending anything) or the answer wait has run out.
//
// Threads: one or more I/O threads (Boost.Asio) own the sockets; each
// connection belongs to one of them, chosen by its GUID (`IoThreadOf`), so
// that an answer goes straight to its connection's thread without a look-up:
// each I/O thread has its own bounded answer ring, and the answers queued
// for one thread while it is busy share one wake-up of it. `GetPacket` and
// `SendPacket` may be called from any thread at any time; they only touch the
// rings, each under its own lock. `Start` and `Stop` are called by the owner's thread, never
// from inside a callback. Both callbacks run on an I/O thread (the report
// callback also on the thread calling `Start`/`Stop`); they must be quick and
// must not call `Start` or `Stop`. Report calls never overlap.
//
// The owner keeps the server alive until `Stop` (or the destructor) returns;
// after that no callback runs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "common/mutex.h"
#include "common/peer_limit.h"
#include "gatesvc/sockets/packet_ring.h"
#include "platform/guid.h"

namespace gate {

class FastServerConnection;

struct FastServerOptions {
  // Listening port; 0 means no listening socket (rings only).
  uint16_t port = 12000;
  // Listen on a free port the system picks instead of `port` (tests,
  // benchmarks); `TFastServer::port()` tells which.
  bool any_free_port = false;
  // Client protocol mode; this system speaks mode 4 and no other.
  uint8_t mode = 4;
  // Connections the system may hold ready for accepting (it caps the number
  // at net.core.somaxconn). A queue of 5 overflows when many devices connect
  // at once (after a restart of the service), and each attempt dropped then
  // waits a second or more before the device tries again.
  int listen_backlog = 4096;
  // How long a connection waits for the core's answer to a packet before it
  // reads the next one.
  std::chrono::milliseconds answer_wait{std::chrono::seconds(30)};
  // A new connection over this number is closed at once. The owner keeps it
  // below the process's descriptor limit, with room for files and the link.
  size_t max_connections = 20000;
  // Connections one peer address (`PeerGroupOf`) may hold; a new one over
  // this is closed at once. 0: no limit of its own. Devices behind one
  // carrier's address translation share an address, hence the room.
  size_t max_connections_per_peer = 256;
  // A connection on which no byte arrives or leaves, and which waits for no
  // answer, for this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
  // Slots of the incoming ring and of each I/O thread's answer ring.
  size_t ring_capacity = 10000;
  // While more answer bytes than this wait to be sent to a device that does
  // not read them, its connection reads no further packets.
  size_t max_unsent_bytes = size_t{1} << 20;
  // I/O threads, 1 to kMaxIoThreads (values outside are brought inside).
  int io_threads = 1;
  static constexpr int kMaxIoThreads = 16;
};

class TFastServer {
 public:
  // Diagnostic texts in Windows-1251; the core writes them to its log.
  using ReportFunction = std::function<void(const std::string& text)>;
  // Called after a packet has been put into the incoming ring, so the core
  // thread can wait on a condition variable instead of polling: once for the
  // first packet after the core found the ring empty (GetPacket returned
  // false), on the I/O thread that queued it; packets queued while the core
  // drains the ring share that call. The core must take packets until
  // GetPacket returns false, or it is not woken again.
  using PacketQueuedFunction = std::function<void()>;

  explicit TFastServer(FastServerOptions options, ReportFunction report = {},
                       PacketQueuedFunction packet_queued = {});
  ~TFastServer();  // Stop()
  TFastServer(const TFastServer&) = delete;
  TFastServer& operator=(const TFastServer&) = delete;

  // Opens the listening socket (unless the port is 0) and starts the I/O
  // threads. False, with the reason in `*error` (also reported), when the
  // socket cannot be opened, bound or put to listen, or the mode is not 4.
  // Call once.
  bool Start(std::string* error = nullptr);
  // Closes the listening socket and every connection and joins the threads.
  // Idempotent.
  void Stop();

  // The port listened on after a successful Start; 0 when not listening.
  uint16_t port() const { return bound_port_.load(); }

  // The oldest incoming entry (GUID, type, sender number, body), or false
  // when the incoming ring is empty.
  bool GetPacket(Bytes* packet);
  // Queues an answer: the 16-byte connection GUID followed by the bytes to
  // send, which go out unchanged. False when the answer ring of the
  // connection's I/O thread is full or the entry is shorter than a GUID; the
  // answer is then dropped.
  bool SendPacket(ByteSpan entry);
  bool SendPacket(const Guid& guid, ByteSpan answer);

  // Device packets dropped because the incoming ring was full.
  uint64_t dropped_packets() const { return dropped_packets_.load(); }

  // Device connections open now, and answers handed to connections (for
  // the metrics).
  size_t open_connections() const EXCLUDES(connections_mu_);
  uint64_t packets_out() const { return packets_out_.load(std::memory_order_relaxed); }

  // Accepts that failed, and connections closed at once for the caps.
  uint64_t accept_errors() const { return accept_errors_.load(); }
  uint64_t refused_connections() const { return refused_connections_.load(); }

  // Connections in the server's table, and connection objects alive in the
  // process (both fall to 0 when every connection has ended).
  size_t ConnectionCountForTest() const EXCLUDES(connections_mu_);
  static size_t LiveConnectionsForTest();

  // The I/O thread (0 .. thread_count-1) that owns the connection `guid`.
  static size_t IoThreadOf(const Guid& guid, size_t thread_count) {
    return guid.bytes[0] % thread_count;
  }

 private:
  friend class FastServerConnection;
  struct Io;

  // Puts a packet of a connection into the incoming ring; false when the
  // ring is full (the packet is dropped). Calls the packet-queued callback
  // when the core has not been woken since it last found the ring empty.
  bool QueueIncoming(Bytes entry);
  // Hands the answers in the answer ring of I/O thread `thread` to their
  // connections; runs on that thread.
  void TakeOutgoing(size_t thread);
  void ScheduleTakeOutgoing(size_t thread);
  // Puts an answer into the ring of its connection's I/O thread.
  bool QueueOutgoing(const Guid& guid, Bytes entry);
  void Forget(FastServerConnection* connection) EXCLUDES(connections_mu_);
  void Report(const std::string& text) EXCLUDES(report_mu_);

  const FastServerOptions options_;
  const ReportFunction report_;
  const PacketQueuedFunction packet_queued_;

  // The answers waiting for one I/O thread.
  struct AnswerLane {
    explicit AnswerLane(size_t capacity) : ring(capacity) {}
    PacketRing ring;
    // Set while a TakeOutgoing run is queued on the thread.
    std::atomic<bool> take_queued{false};
  };

  const size_t thread_count_;
  PacketRing incoming_;
  std::vector<std::unique_ptr<AnswerLane>> outgoing_;  // one per I/O thread
  // Set once the core has been woken for a packet; cleared when GetPacket
  // finds the incoming ring empty.
  std::atomic<bool> core_woken_{false};
  std::atomic<uint64_t> dropped_packets_{0};
  std::atomic<uint64_t> accept_errors_{0};
  std::atomic<uint64_t> refused_connections_{0};
  std::atomic<uint64_t> packets_out_{0};
  PeerLimit peer_limit_;

  Mutex report_mu_;

  Mutex io_mu_;
  std::unique_ptr<Io> io_ GUARDED_BY(io_mu_);
  bool started_ GUARDED_BY(io_mu_) = false;
  bool listening_ = false;  // written by Start before any thread runs
  std::atomic<uint16_t> bound_port_{0};

  mutable Mutex connections_mu_;
  std::unordered_multimap<Guid, std::shared_ptr<FastServerConnection>, GuidHash> connections_
      GUARDED_BY(connections_mu_);
  // The peer group each connection was counted under in `peer_limit_`.
  std::unordered_map<const FastServerConnection*, std::string> peer_groups_
      GUARDED_BY(connections_mu_);
};

}  // namespace gate
