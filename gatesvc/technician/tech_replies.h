#pragma once

// Reply texts of the technician endpoint, built from plain values that the
// handlers copied out of the tables (so no table lock is held while a reply is
// written). Every text is Windows-1251 bytes and is sent as the reply body as
// it stands.
//
// XML replies: the declaration line, every element on a line of its own, every
// line ending in CR LF; the root and its direct children at column 0, list
// entries (`KParam`, `Event`) indented by one space, value elements by two; an
// empty value gives the opening tag followed at once by the closing tag. The
// characters '&', '<' and '>' of a value are written as entities so that a
// station text cannot break the document the technician program parses.
//
// JSON replies: flat JSON, every value a quoted string, inserted as it is (the
// flat dialect has no escapes; the station's texts hold no double quotes).
//
// Pure functions; callable from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "gatesvc/technician/tech_list_values.h"

namespace gate {

// --- GetObjectsObsl --------------------------------------------------------

// One object listed for a technician.
struct TechObjectEntry {
  std::string name{};     // "object" field 8
  std::string address{};  // "object" field 12
  std::string number{};   // "object" field 7 as text
  bool instr = false;   // under instruction
  bool obsl = false;    // under maintenance
};

// {"command":"GetObjectsObsl","data":{{...}{...}}}: the objects are run
// together without commas; with none, the data object is empty.
std::string ReplyForGetObjects(std::span<const TechObjectEntry> objects);

// The same reply from a list (tech_list_values.h) that holds, for each
// object, its name, address and number as text, then "1" or "0" for under
// instruction and for under maintenance: built in one buffer reserved for
// the whole reply.
inline constexpr size_t kObjectListValues = 5;
std::string ReplyForGetObjects(const TechListValues& objects);

// --- GetC3KartObsl ---------------------------------------------------------

// One "obslrt" row of the maintenance card.
struct CardZone {
  std::string zone{};         // field 7
  std::string suffix{};       // field 13, shown in parentheses after the zone
  std::string description{};  // field 8
  std::string equipment{};    // field 10
  int32_t test_marks = 0;   // field 9: bit value 1 gives S, bit value 2 gives P
  int32_t zone_kind = 0;    // field 12: kinds 0 and 3 show their zone number
};

// The card of an object under maintenance, or nullopt when no object under
// maintenance has the number (the reply then holds only the root element).
std::string ReplyForCard(const std::optional<std::vector<CardZone>>& zones);

// --- GetEventsObsl / GetEventsEObsl -----------------------------------------

enum class EventsPaging {
  kByCount,     // GetEventsObsl: list "EventsObsl", events after the first Count
  kByPosition,  // GetEventsEObsl: list "EventsEObsl", events after journal position Count, with "Sm"
};

// The radio repeaters of a device of kind 37, from its 128-byte block.
struct RepeaterBlock {
  static constexpr size_t kSize = 128;
  std::array<uint8_t, kSize> bytes{};
  int32_t base = 0;  // (object number div 10000) * 10000
};

// What the "Main" element says about the object.
struct EventsObjectState {
  std::string elapsed{};  // time under maintenance, "H:mm:ss"
  // A device of kind 37 with a number within 1024 of its ten-thousand and a
  // well-formed block: Kestor 1 with version and repeaters. Anything else:
  // Kestor 0.
  std::optional<RepeaterBlock> repeaters{};
};

// The repeater block of an object, when it has one: device kind 37, number
// minus its ten-thousand below 1024, and a block of exactly 128 bytes.
std::optional<RepeaterBlock> RepeatersOf(int32_t device_kind, int32_t number, ByteSpan block);

struct TechEvent {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::string class_name{};       // "evclass" field 7; empty for an unknown class
  uint32_t text_colour = 0;     // "evclass" field 9, 0x00BBGGRR
  uint32_t back_colour = 0;     // "evclass" field 10
  std::string description{};      // cut to 255 characters when written
  uint64_t position = 0;        // offset of the record's marker in the index file
};

// State and events of an object. `object` is nullopt when no object under
// maintenance has the number: "Main" is then empty and so is the list.
std::string ReplyForEvents(EventsPaging paging, const std::optional<EventsObjectState>& object,
                           std::span<const TechEvent> events);

// The same reply written event by event, for a handler that has the events'
// values at hand and need not gather them into TechEvents first. An events
// reply repeats the same few classes many times: their three lines are
// written once (`ClassLines`) and copied into every event of the class.
class EventsReplyWriter {
 public:
  // The lines ClassName, ClassCF and ClassCB of a class.
  static std::string ClassLines(std::string_view name, uint32_t text_colour, uint32_t back_colour);

  // Writes up to the opening of the list; `events` is how many will follow
  // (only to size the text).
  EventsReplyWriter(EventsPaging paging, const std::optional<EventsObjectState>& object,
                    size_t events);

  // One event; nothing when the object is unknown (the list stays empty).
  void Event(int hour, int minute, int second, std::string_view class_lines,
             std::string_view description, uint64_t position);

  // Closes the list and the root and gives the text.
  std::string Finish();

 private:
  std::string text_;
  bool by_position_;
  bool known_object_;
};

// --- GetZayavki / GetPoruch ------------------------------------------------

// The lists hold, for each entry, the values below in this order (as the
// table engine reads them; tech_list_values.h).
//   request ("zayavki"): field 1, 8, 16 (object), 17 (address), 12 (time),
//     9 (text), 25 (state, decimal), 11 (result);
//   assignment ("zadachp" with its task "zadach"): assignment field 1, task
//     field 7 (number), 8 (object), 13 and 12 (the address, joined by " - "),
//     assignment field 9 (deadline), 11 (text), 14 (given), 13 (received),
//     10 (result), 12 (result time).
inline constexpr size_t kRequestListValues = 8;
inline constexpr size_t kAssignmentListValues = 11;

// One block of lines per entry, each line ending in CR LF, in the station's
// order of keys (the technician program reads them pair by pair, so the
// missing commas after "text" and "zad" are as the program has always had
// them). No entries: the empty reply. Built in one buffer reserved for the
// whole reply.
std::string ReplyForGetZayavki(const TechListValues& requests);
std::string ReplyForGetPoruch(const TechListValues& assignments);

// The reply to a request or assignment edit that was posted (or named no
// record of the technician's).
inline constexpr std::string_view kEditDoneReply = "{\"rez\":\"ok\"}";

}  // namespace gate
