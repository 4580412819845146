#pragma once

// Where a device packet's time goes inside the packet server, for the load
// benchmarks: each packet is stamped as its last bytes are received, as it
// is put into the incoming ring, as the core takes it (`GetPacket`), as the
// core queues the answer (`SendPacket`), as the I/O thread routes the answer
// to its connection and as the answer's bytes are handed to the socket.
// Every few seconds the durations of the stages (p50/p99/p99.9/max), and
// which stage made the slow packets slow, are written to standard error.
//
// Built only with the CMake option GATE_PACKET_TRACE (the call sites test
// `kPacketTrace`, so a normal build carries no stamp, lock or clock read in
// the packet path). Thread-safe: one lock guards the table of packets in
// flight; a stamp holds it for a hash look-up.

#include <chrono>

#include "platform/guid.h"

namespace gate {

#ifdef GATE_PACKET_TRACE
inline constexpr bool kPacketTrace = true;
#else
inline constexpr bool kPacketTrace = false;
#endif

enum class PacketStage {
  kReceived,  // the receive that completed the packet
  kQueued,    // put into the incoming ring
  kTaken,     // taken by the core
  kAnswered,  // the core's answer queued
  kRouted,    // the answer handed to its connection on the I/O thread
  kWritten,   // the answer's bytes handed to the socket (or an empty answer)
};
inline constexpr int kPacketStageCount = 6;

namespace packet_trace {

using Clock = std::chrono::steady_clock;

// Records `stage` of the packet in flight on the connection `guid` at `at`.
void Stamp(const Guid& guid, PacketStage stage, Clock::time_point at = Clock::now());
// The packet's answer is out: its stage durations are added to the figures.
void Finish(const Guid& guid);
// Writes the figures gathered since the last call to standard error and
// starts afresh; also called by Finish every few seconds.
void Flush();

}  // namespace packet_trace
}  // namespace gate
