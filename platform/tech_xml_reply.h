#pragma once

// Readers of the technician endpoint's XML replies, as the technician's
// program takes them: the events of an object (GetEventsEObsl, also
// GetEventsObsl) and its maintenance card (GetC3KartObsl). The counterparts
// of the service's reply writers.
//
// A reply is Windows-1251 unless its declaration says otherwise; texts come
// back as Windows-1251 bytes. The document element must be "ZTRMarvo". A
// missing element gives an empty text. The text of an element is its first
// run of character data, entities decoded. Replies above `kMaxTechXmlReply`
// are refused. Pure functions; callable from any thread; nothing is thrown.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gate {

inline constexpr size_t kMaxTechXmlReply = 16u << 20;

enum class TechXmlStatus {
  kOk,
  kMalformed,      // not well-formed XML, unknown encoding, or too large
  kOtherRoot,      // well-formed, but the document element is not "ZTRMarvo"
};

struct TechEvent {
  std::string time;
  std::string class_name;
  std::string desc;
  std::string class_cf;
  std::string class_cb;
  std::string sm;
};

struct TechEventsReply {
  // Children of "Main".
  std::string time_o;
  std::string version;
  std::string kestor;
  // R1Number, R1Level, R2Number, ..., R8Level; read only when `kestor` is
  // exactly "1", empty otherwise.
  std::array<std::string, 16> repeaters;
  // One per child element of "EventsEObsl" (or "EventsObsl"), whatever its
  // name, in document order.
  std::vector<TechEvent> events;
};

struct TechCardRow {
  std::string zone;
  std::string desc;
  std::string obor;
  std::string s;
  std::string p;
};

// The names of the sixteen repeater elements, in the order of `repeaters`.
const std::array<std::string, 16>& TechRepeaterNames();

TechXmlStatus ReadEventsReply(std::string_view reply, TechEventsReply* out);
TechXmlStatus ReadC3KartObslReply(std::string_view reply, std::vector<TechCardRow>* out);

}  // namespace gate
