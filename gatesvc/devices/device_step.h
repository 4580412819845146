#pragma once

// The core's device step: answers each packet the binary packet server hands
// the core (`GetPacket`) from the replicated tables and the day journal, and
// queues the answer (`SendPacket`, the connection GUID then the frame of
// answer_frame.h).
//
//   type 1  the cabinet user's objects: kind 1, or kind 5 when the
//           changes-only flag is set and the frame equals the last one sent
//           to this phone (object_list_cache.h)
//   type 2  a command for one of the user's objects: relayed to the station
//           as `DeviceRelay`, once per link of the user to an object with
//           that number; the station's `DeviceAnswer` comes back through the
//           link as kind 2 to the same connection (gatesvc/link/device_answer.h)
//   type 3  the technician's objects in maintenance: kind 3
//   type 4  the journal of an object in maintenance since its maintenance
//           began, after the entries the device holds: kind 4, or kind 5
//           when the object is not in maintenance
//
// A packet that gets no answer (an unknown phone, a cabinet user asking as a
// technician, a command for an object the user is not linked to, anything
// before "lkuser" has arrived, a relay the link could not queue) is released
// at once with the empty answer, so its device does not wait for the answer
// time-out. A failure while an answer is built drops that answer (the device
// gets the empty answer) and is logged: the first of a run of failures with
// the same reason is written, the rest are only counted.
//
// Table values are copied under the table lock in short scopes; frames are
// built, and the journal is read through the journal index, after the lock
// is released. The duplicate ring of the journal filter is the step's own:
// its entries are cleared for each type-4 request, its insert position
// carries over.
//
// Lifetime and threads: the registry and the journal index outlive the
// step; the hooks stay callable while it serves. `Serve` runs on the core
// thread only; the counters may be read from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "gatesvc/devices/device_tables.h"
#include "gatesvc/devices/object_list_cache.h"
#include "gatesvc/journal/journal_filter.h"
#include "platform/date_time.h"

namespace gate {

class JournalIndex;
class TableRegistry;
struct DeviceRequest;

class DeviceStep {
 public:
  struct Hooks {
    // The packet server's SendPacket: the GUID and the frame (or the GUID
    // alone: the empty answer). False when the answer was dropped.
    std::function<bool(ByteSpan entry)> send_packet;
    // Queues a `DeviceRelay` message with the link; false when not queued.
    std::function<bool(ByteSpan relay)> relay;
    // A line for the service log, Windows-1251.
    std::function<void(std::string_view text)> log;
    // The local date-time (NowLocal when empty).
    std::function<DateTime()> clock;
  };

  // `factory` is the `Factory` setting, Windows-1251.
  DeviceStep(TableRegistry* registry, const JournalIndex* journal, std::string factory,
             Hooks hooks);
  DeviceStep(const DeviceStep&) = delete;
  DeviceStep& operator=(const DeviceStep&) = delete;

  // Answers one entry taken with GetPacket. Never throws.
  void Serve(ByteSpan entry);

  uint64_t answered() const { return answered_.load(std::memory_order_relaxed); }
  uint64_t released() const { return released_.load(std::memory_order_relaxed); }
  uint64_t relayed() const { return relayed_.load(std::memory_order_relaxed); }
  uint64_t failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  // The frame to send, or nullopt for the empty answer.
  std::optional<Bytes> ObjectList(const DeviceRequest& r);
  std::optional<Bytes> TechnicianObjects(const DeviceRequest& r);
  std::optional<Bytes> Journal(const DeviceRequest& r);
  // Relays a command; true when at least one relay was queued (the station
  // then answers).
  bool Relay(const DeviceRequest& r, ByteSpan entry);

  void Send(ByteSpan guid, const Bytes& frame);
  void Release(ByteSpan guid);
  void LogFailure(const DeviceRequest& r, const std::string& reason);

  TableRegistry* const registry_;
  const JournalIndex* const journal_;
  const std::string factory_;
  const Hooks hooks_;

  // Guarded by the registry's table lock.
  DeviceTableIndex index_;
  // Core thread only.
  ObjectListCache object_lists_;
  JournalDuplicateRing ring_;
  std::string last_failure_;
  uint64_t repeated_failures_ = 0;
  Bytes entry_scratch_;

  std::atomic<uint64_t> answered_{0};
  std::atomic<uint64_t> released_{0};
  std::atomic<uint64_t> relayed_{0};
  std::atomic<uint64_t> failed_{0};
};

}  // namespace gate
