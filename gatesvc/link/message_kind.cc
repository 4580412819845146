/*
 * Maps a raw header kind to a short name for logs. Every listed MessageKind gets its enumerator
 * name without the k prefix. Any other 32-bit value is formatted in hexadecimal, so whatever kind
 * the server sends can be printed.
 */
#include "gatesvc/link/message_kind.h"

#include <cstdio>

namespace gate {

std::string MessageKindName(uint32_t kind) {
  // Casting any 32-bit value to the enum is defined, since its underlying type is uint32_t; an
  // unlisted value matches no case and leaves the switch.
  switch (static_cast<MessageKind>(kind)) {
    case MessageKind::kHello: return "Hello";
    case MessageKind::kLoggedIn: return "LoggedIn";
    case MessageKind::kStop: return "Stop";
    case MessageKind::kErrorsReset: return "ErrorsReset";
    case MessageKind::kResourceTexts: return "ResourceTexts";
    case MessageKind::kDisconnect: return "Disconnect";
    case MessageKind::kDropAll: return "DropAll";
    case MessageKind::kFullTable: return "FullTable";
    case MessageKind::kInsertRecord: return "InsertRecord";
    case MessageKind::kEditRecord: return "EditRecord";
    case MessageKind::kDeleteRecord: return "DeleteRecord";
    case MessageKind::kTableLoaded: return "TableLoaded";
    case MessageKind::kTableComplete: return "TableComplete";
    case MessageKind::kRecordUpdate: return "RecordUpdate";
    case MessageKind::kPostAck: return "PostAck";
    case MessageKind::kDeletionMark: return "DeletionMark";
    case MessageKind::kDayFileChunk: return "DayFileChunk";
    case MessageKind::kPoll: return "Poll";
    case MessageKind::kTableList: return "TableList";
    case MessageKind::kDictionaryValue: return "DictionaryValue";
    case MessageKind::kTableBlob: return "TableBlob";
    case MessageKind::kStartNoticeA: return "StartNoticeA";
    case MessageKind::kVersionReport: return "VersionReport";
    case MessageKind::kStartNoticeB: return "StartNoticeB";
    case MessageKind::kGfData: return "GfData";
    case MessageKind::kDeviceRelay: return "DeviceRelay";
    case MessageKind::kDeviceAnswer: return "DeviceAnswer";
  }
  // "0x", eight hex digits and the terminator take 11 bytes, so 16 always fits; a kind of 18
  // prints as "0x00000012".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", kind);
  return text;
}

}  // namespace gate
