#pragma once

// `EndObsl` and `EndInstr`: what the technician endpoint hands to the
// station's remote-access library to end the maintenance or the instruction
// of an object, and whose objects those are.
//
// Only the technician who maintains an object may end its maintenance, and
// only the one who instructs it its instruction: the object (field 7 equal
// to the number) must be under maintenance (field 29 byte 0 bit 0x20) with
// field 42 up to "@#" equal to the login, or under instruction (byte 1 bit
// 0x02) with field 160 equal to it. An object maintained by one technician
// and instructed by another is listed for both, yet each may end only his
// own part.
//
// The ownership checks need the table lock (the caller holds it); building
// the calls is pure.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/station_library.h"

namespace gate {

class TGFBaseC;
class TechTableIndex;

// The port number the station's library is given with every call.
inline constexpr int32_t kRemoteAccessPort = 8201;

// The parameters of an EndObsl request as the technician program sends them
// ("zamy" and other keys are ignored).
struct EndObslAsked {
  int32_t number = 0;        // "number" as a decimal integer, 0 when it is not one
  bool instructed = false;   // "instr" exactly "1"
  std::string remarks;       // "zam"
  std::string instruction_time;  // "instrtime" as received
};
EndObslAsked ReadEndObslRequest(std::string_view text);

// What every call carries besides the request.
struct RemoteAccess {
  std::string server_host;   // [ServerHost] Address
  std::string password_md5;  // MD5 text of `PUD`
};

SetObslExCall BuildSetObslExCall(const RemoteAccess& access, std::string_view technician,
                                 const EndObslAsked& request);
SetInstrCall BuildSetInstrCall(const RemoteAccess& access, std::string_view technician, int32_t number);

// Whether `technician` maintains (instructs) an object numbered `number`.
// Require the table lock.
bool MaintainsObject(TechTableIndex& index, TGFBaseC* objects, std::string_view technician, int32_t number);
bool InstructsObject(TechTableIndex& index, TGFBaseC* objects, std::string_view technician, int32_t number);

}  // namespace gate
