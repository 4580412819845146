#pragma once

// The objects the technician services, as the window holds them: the list
// merged from every object list result (1), each object with the events
// (result 4) and the maintenance card (result 3) received for it, and the
// rules that keep them:
//  - merge: an object is the same object when name, number and address are
//    all equal (exact bytes); it keeps its events, card and header data and
//    takes the new maintenance and instruction flags. Objects no longer
//    listed go with all their data; new ones come at the end in the order
//    received.
//  - events: the first event is taken whatever its Sm; each later one only
//    with an Sm greater than the Sm of the last held (the service sends every
//    event since the start of maintenance each time). At most `kEventCap`
//    events are held per object, the newest.
//  - card: replaced by each result 3.
// Texts are Windows-1251 bytes as received. Plain data and pure functions;
// the window's thread alone touches the list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/tech_protocol.h"
#include "platform/tech_xml_reply.h"
#include "techpad/client/grid_colours.h"

namespace gate {

// One event of an object.
struct soobA {
  std::string Time;
  std::string ClassName;
  std::string Desc;
  TColor ClassCF = 0;  // text
  TColor ClassCB = 0;  // cell
  int32_t Sm = 0;      // the event's position in the station's journal
};

// One zone row of the maintenance card; S and P are the two marks.
struct c3kA {
  std::string Zone;
  std::string Desc;
  std::string Obor;
  std::string S;
  std::string P;
};

struct ObjA {
  std::string name;
  std::string address;
  std::string number;
  std::string TimeO;    // remaining maintenance time, as the service sends it
  std::string Version;  // device version
  bool Kestor = false;  // the device reports repeaters
  // R1Number, R1Level, ..., R8Number, R8Level; meaningful while Kestor.
  std::array<std::string, 16> repeaters;
  std::deque<soobA> events;  // oldest first
  std::vector<c3kA> card;
  uint8_t obsl = 0;   // nonzero: under maintenance by this technician
  uint8_t instr = 0;  // nonzero: on instruction
};

// Events held per object; a long maintenance cannot grow the program beyond it.
inline constexpr size_t kEventCap = 10000;

// Merges a received object list into `held`; true when objects were removed
// or appended (the rows changed), false when only flags changed.
bool MergeObjectList(std::vector<ObjA>* held, const std::vector<TechObject>& received);

// The first held object with `number`, or -1.
int FindObjectByNumber(const std::vector<ObjA>& objects, std::string_view number);

// The header fields of result 4: TimeO, Version, Kestor (exactly "1"), and
// the repeaters when Kestor is set (otherwise the old ones stay).
void ApplyEventsHeader(ObjA* object, const TechEventsReply& reply);

// What result 4 adds to an object's events: the events that pass the Sm rule
// (colours and Sm converted), and how many of the oldest held events go to
// keep the list within `cap`.
struct EventsAppend {
  size_t drop_front = 0;
  std::vector<soobA> added;
};
EventsAppend NewEvents(const ObjA& object, const std::vector<TechEvent>& received, size_t cap = kEventCap);
void AppendEvents(ObjA* object, EventsAppend append);

// A received event as held: colours read as hexadecimal, Sm as a decimal
// number (0 when either is not a number).
soobA EventFromReply(const TechEvent& event);

// The text colour of a card row: red when Desc begins with "Не описанная
// зона", green when S and P are both filled, black otherwise.
TColor CardTextColour(const c3kA& row);

// A text read as a decimal 32-bit integer (an optional sign and digits,
// nothing else); false when it is not one.
bool ParseDecimalInt32(std::string_view text, int32_t* out);

}  // namespace gate
