/*
 * Turns a decoded answer frame into a UTF-8 printout. It writes a head line with the kind, count
 * and heading, then a line per object, and notes that depend on the kind: elapsed time for a
 * journal, the meaning of an unchanged answer. After those come the zone block if present, a line
 * per journal entry, and a hex dump for station answers.
 */
#include "tools/devclient/answer_text.h"

#include <cstdio>

#include "gatesvc/devices/answer_frame.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

// Writes two uppercase hex digits per byte, each followed by a space, then drops the last space:
// {0x0A, 0xFF} gives "0A FF", and an empty input gives "".
std::string Hex(const Bytes& bytes) {
  std::string out;
  // Room for two digits, the space and the terminating zero that snprintf writes.
  char two[4];
  for (const uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X ", b);
    out += two;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Any kind outside the five named constants prints as "unknown" instead of failing.
const char* KindName(uint8_t kind) {
  switch (kind) {
    case kAnswerObjectList: return "objects of a cabinet user";
    case kAnswerStation: return "the station's answer to a command";
    case kAnswerTechnicianObjects: return "objects in a technician's maintenance";
    case kAnswerJournal: return "journal of an object in maintenance";
    case kAnswerUnchanged: return "nothing new";
    default: return "unknown";
  }
}

}  // namespace

std::string DescribeAnswer(const DecodedAnswer& a, uint8_t request_type) {
  std::string out = "answer kind " + std::to_string(a.kind) + " (" + KindName(a.kind) + "), count " +
                    std::to_string(a.count) + "\n  " + Cp1251ToUtf8(a.heading) + "\n";
  for (const DeviceObjectEntry& o : a.objects) {
    out += "  object " + std::to_string(o.number) + ", state " + std::to_string(o.status) + ": " +
           Cp1251ToUtf8(o.name) + ", " + Cp1251ToUtf8(o.address) + "\n";
  }
  if (a.kind == kAnswerJournal) out += "  in maintenance for " + a.elapsed + "\n";
  // The same kind means different things by request: for packet type 4 the object is not in
  // maintenance, for any other type the list has not changed since it was last sent.
  if (a.kind == kAnswerUnchanged) {
    out += request_type == 4 ? "  the object is not in maintenance\n"
                             : "  the list is the one sent last\n";
  }
  if (a.zones) {
    out += "  zone block, version " + std::to_string(a.zones->version) + ":";
    for (const ZoneEntry& z : a.zones->zones) {
      // Each zone prints as number/level, for example " 3/1".
      out += " " + std::to_string(z.number) + "/" + std::to_string(z.level);
    }
    out += "\n";
  }
  for (const DeviceJournalEntry& e : a.journal) {
    char clock[16];
    // Zero-padded fields: 9:05:00 prints as "09:05:00".
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", e.hour, e.minute, e.second);
    out += "  " + std::string(clock) + " [" + std::to_string(e.class_byte) + "] " + Cp1251ToUtf8(e.text) + "\n";
  }
  if (a.kind == kAnswerStation) {
    out += "  station bytes (" + std::to_string(a.station_bytes.size()) + "): " + Hex(a.station_bytes) + "\n";
    // The simulator's answers carry a short string; show it as text too.
    if (!a.station_bytes.empty() && a.station_bytes[0] + 1u == a.station_bytes.size()) {
      // The test above matches a one-byte length prefix: {3,'a','b','c'} has size 4 = 3 + 1, so
      // the three bytes after byte 0 are converted.
      out += "  as text: " +
             Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(a.station_bytes.data()) + 1,
                                           a.station_bytes.size() - 1)) +
             "\n";
    }
  }
  return out;
}

}  // namespace gate
