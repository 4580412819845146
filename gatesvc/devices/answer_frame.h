#pragma once

// The answer frames the service sends to a device, after the connection GUID
// that `SendPacket` takes. The frame goes out on the wire unchanged:
//
//    0  1  0xFF
//    1  4  L, int32 big-endian: number of bytes after offset 5 (offset 6
//          to the end: the frame is L + 6 bytes long)
//    5  1  0xFE
//    6  4  count, int32 big-endian (meaning per kind)
//   10  1  answer kind
//   11  …  the kind's part
//
// A short string is one length byte and that many Windows-1251 bytes; a text
// longer than 255 bytes is cut to 255. An object entry: short string name
// ("object" field 8), short string address (field 12), status byte (field
// 28), object number (field 7) int32 big-endian.
//
//   kind 1  count: the user's links  | short string factory, object entries
//   kind 2  count: the station's     | sender text, the station's bytes
//                                      (built by the link, device_answer.h)
//   kind 3  count: entries           | short string "Техник - " + login,
//                                      object entries
//   kind 4  count: journal entries   | short string "Техник - " + login,
//                                      short string elapsed time, zone block,
//                                      journal entries
//   kind 5 after type 1: the count of the kind-1 frame, only the factory
//   kind 5 after type 4: count 0, "Техник - " + login, an empty short
//                        string, zone byte 0
//
// Zone block: byte 0 (no zones), or byte 1, the version byte, and eight
// zones of an int32 big-endian number and one byte. Journal entry: short
// string "hh:mm:ss", the event class map's byte for the class, short string
// text.
//
// The writers build a whole frame with L filled in; the reader takes one
// frame (as `AnswerFrameSize` cut it from a stream) and the packet type it
// answers, since kind 5 has two forms. Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace gate {

inline constexpr uint8_t kAnswerObjectList = 1;
inline constexpr uint8_t kAnswerStation = 2;
inline constexpr uint8_t kAnswerTechnicianObjects = 3;
inline constexpr uint8_t kAnswerJournal = 4;
inline constexpr uint8_t kAnswerUnchanged = 5;

// Bytes before the kind's part.
inline constexpr size_t kAnswerHeadSize = 11;
// A reader refuses a frame announcing more than this (a device answer of the
// largest station is a few kilobytes; kind 4 of a busy object some hundreds).
inline constexpr size_t kMaxAnswerFrameSize = size_t{16} << 20;

struct DeviceObjectEntry {
  std::string name{};     // Windows-1251
  std::string address{};  // Windows-1251
  uint8_t status = 0;
  int32_t number = 0;
  friend bool operator==(const DeviceObjectEntry&, const DeviceObjectEntry&) = default;
};

struct ZoneEntry {
  int32_t number = 0;
  uint8_t level = 0;
  friend bool operator==(const ZoneEntry&, const ZoneEntry&) = default;
};

struct ZoneBlock {
  uint8_t version = 0;
  std::array<ZoneEntry, 8> zones{};
  friend bool operator==(const ZoneBlock&, const ZoneBlock&) = default;
};

struct DeviceJournalEntry {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t class_byte = 0;
  std::string text{};  // Windows-1251
  friend bool operator==(const DeviceJournalEntry&, const DeviceJournalEntry&) = default;
};

// "Техник - " + login, Windows-1251.
std::string TechnicianHeading(std::string_view login);

// Kind 1: `link_count` is the number of the user's links, which may exceed
// the entries (a link naming no object adds none).
Bytes ObjectListFrame(std::string_view factory, int32_t link_count,
                      std::span<const DeviceObjectEntry> objects);
// Kind 5 cut from a kind-1 frame: its count, only the factory.
Bytes UnchangedObjectListFrame(ByteSpan object_list_frame);
// Kind 3.
Bytes TechnicianObjectsFrame(std::string_view login, std::span<const DeviceObjectEntry> objects);
// Kind 4.
Bytes JournalFrame(std::string_view login, std::string_view elapsed,
                   const std::optional<ZoneBlock>& zones,
                   std::span<const DeviceJournalEntry> entries);
// Kind 5 after type 4: the object is not in maintenance.
Bytes NotInMaintenanceFrame(std::string_view login);

// For a stream: 0 while fewer than 5 bytes are there, else the size of the
// frame that starts it (L + 6). False when the stream does not start with
// 0xFF or L is negative or above the cap.
bool AnswerFrameSize(ByteSpan stream, size_t* size);

struct DecodedAnswer {
  uint8_t kind = 0;
  int32_t count = 0;
  std::string heading{};  // factory, sender text, or "Техник - " + login
  std::vector<DeviceObjectEntry> objects{};        // kinds 1 and 3
  std::string elapsed{};                           // kind 4, kind 5 after type 4
  std::optional<ZoneBlock> zones{};                // kind 4
  std::vector<DeviceJournalEntry> journal{};       // kind 4
  Bytes station_bytes{};                           // kind 2
};

// Reads one whole frame answering a packet of `request_type`. False, with
// `*error` naming the field that broke, when the frame is cut, has bytes
// left over, or does not have the layout of its kind.
bool ReadAnswerFrame(ByteSpan frame, uint8_t request_type, DecodedAnswer* answer,
                     std::string* error = nullptr);

}  // namespace gate
