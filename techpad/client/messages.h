#pragma once

// The messages of the two rings, written once as codecs: commands (window to
// network thread; first byte the command code) and results (network thread
// to window; first byte the result kind). Inside a message: integer = 32-bit
// signed little-endian, byte = 8 bits, short text = length byte and that many
// Windows-1251 bytes. Every text that enters a message is cut to its first
// 255 bytes; only result 6 carries the assignment reply whole.
//
// Command layouts after the code byte:
//   2  GetC3KartObsl   integer (unused), short text object number
//   3  GetEventsEObsl  integer event count held, short text object number
//   4  GetZayavki      nothing
//   5  PZayavka        integer n_abs
//   6  RZayavka        integer n_abs, short text result
//   7  GetPoruch       nothing
//   8  PPoruch         integer n_abs
//   9  RPoruch         integer n_abs, short text result
//   10 EndObsl         integer object number, bytes remarks flag, instruction
//                      flag, hour, minute, second, short text remarks
//   11 EndInstr        integer object number
// Result layouts after the kind byte:
//   0   poll: connected          nothing
//   255 poll: not connected      nothing
//   1   object list              per object: short texts name, address,
//                                number, bytes obsl, instr
//   3   maintenance card         short text object number, per row: short
//                                texts Zone, Desc, Obor, S, P
//   4   events of one object     short texts object number, TimeO, Version,
//                                Kestor; when Kestor is exactly "1" sixteen
//                                short texts R1Number, R1Level, ... R8Level;
//                                per event short texts Time, ClassName, Desc,
//                                ClassCF, ClassCB, Sm
//   5   request list             per request: integers n_abs, number, short
//                                texts object, address, time, text, byte
//                                sttech, short text rez
//   6   assignment list          the GetPoruch reply, byte for byte
// Readers answer false for a message of another code or kind, or one cut
// short or running on. Pure functions; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tech_protocol.h"
#include "platform/tech_xml_reply.h"

namespace gate {

enum class CommandCode : uint8_t {
  kGetC3KartObsl = 2,
  kGetEventsEObsl = 3,
  kGetZayavki = 4,
  kPZayavka = 5,
  kRZayavka = 6,
  kGetPoruch = 7,
  kPPoruch = 8,
  kRPoruch = 9,
  kEndObsl = 10,
  kEndInstr = 11,
};

enum class ResultKind : uint8_t {
  kConnected = 0,
  kObjects = 1,
  kCard = 3,
  kEvents = 4,
  kRequests = 5,
  kAssignments = 6,
  kNotConnected = 255,
};

// One command; the fields that its code does not carry stay as they are.
struct Command {
  CommandCode code = CommandCode::kGetZayavki;
  // 2: unused; 3: event count held; 5, 6, 8, 9: n_abs; 10, 11: object number.
  int32_t value = 0;
  // 2, 3: object number; 6, 9: result; 10: remarks.
  std::string text;
  // 10 only.
  uint8_t remarks_flag = 0;
  uint8_t instr_flag = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

std::string WriteCommand(const Command& command);
// False for an empty message, an unknown code, or a layout cut short.
bool ReadCommand(std::string_view message, Command* out);

std::string PollResult(bool connected);

std::string ObjectListResult(const std::vector<TechObject>& objects);
bool ReadObjectListResult(std::string_view message, std::vector<TechObject>* out);

std::string CardResult(std::string_view number, const std::vector<TechCardRow>& rows);
bool ReadCardResult(std::string_view message, std::string* number, std::vector<TechCardRow>* out);

std::string EventsResult(std::string_view number, const TechEventsReply& reply);
bool ReadEventsResult(std::string_view message, std::string* number, TechEventsReply* out);

std::string RequestListResult(const std::vector<TechZayavka>& requests);
bool ReadRequestListResult(std::string_view message, std::vector<TechZayavka>* out);

std::string AssignmentListResult(std::string_view reply);
bool ReadAssignmentListResult(std::string_view message, std::string* reply);

}  // namespace gate
