#pragma once

// The kinds of message that travel between the link and the station's
// message server. A kind is a 32-bit number in the message header; the
// server may send kinds that are not listed here, and the link skips them.

#include <cstdint>
#include <string>

namespace gate {

enum class MessageKind : uint32_t {
  kHello = 0x02000001,          // sent first after connecting, body: u16 60
  kLoggedIn = 0x02000003,       // the server accepted the link: polling starts
  kStop = 0x02000005,           // the link stops for good
  kErrorsReset = 0x02000007,    // the error counter becomes 0
  kResourceTexts = 0x02000009,  // batch: "resN=text" lines, no effect
  kDisconnect = 0x02FFFFFD,     // disconnect, next attempt after the spacing
  kDropAll = 0x02FFFFFE,        // drop every table and disconnect
  kFullTable = 0x02200003,      // a whole table (standalone or in a batch)
  kInsertRecord = 0x02200007,   // sent: change image of a new record
  kEditRecord = 0x02200008,     // sent: change image of an edited record
  kDeleteRecord = 0x02200009,   // sent: delete image
  kTableLoaded = 0x0220000A,    // sent: a table has been loaded
  kTableComplete = 0x0220000B,  // the server has sent a table completely
  kRecordUpdate = 0x0220000C,   // one record's changed values
  kPostAck = 0x0220000D,        // the server took a posted change
  kDeletionMark = 0x0220000E,   // batch: a record is deleted
  kDayFileChunk = 0x0220000F,   // batch: bytes of the day files
  kPoll = 0x0220003F,           // sent: the poll; received: the batch reply
  kTableList = 0x02200045,      // names of the station's tables
  kDictionaryValue = 0x02200049,  // sent: dictionary value image
  kTableBlob = 0x0220004D,      // batch: no effect
  kStartNoticeA = 0x02200062,   // sent after Hello: 7 zero bytes then 1
  kVersionReport = 0x02200063,  // sent after Hello: four u16 version parts
  kStartNoticeB = 0x02200065,   // sent after Hello: one zero byte
  kGfData = 0x02200099,         // batch: no effect
  kDeviceRelay = 0x022000B5,    // sent: a device packet for the station
  kDeviceAnswer = 0x022000B7,   // batch: an answer for a device connection
};

constexpr uint32_t KindValue(MessageKind kind) { return static_cast<uint32_t>(kind); }

// A short English name for logs and test messages ("FullTable"), or
// "0x...." for a kind that is not listed.
std::string MessageKindName(uint32_t kind);

}  // namespace gate
