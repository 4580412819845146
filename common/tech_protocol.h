#pragma once

// The technician protocol as the technician's program speaks it: the request
// texts it posts to the service's technician endpoint and readers of the
// service's flat JSON replies. The XML replies are read by
// platform/tech_xml_reply.h, which needs the XML parser.
//
// Requests are built byte for byte as the service expects them:
//  - flat JSON, without spaces; values are inserted as they are (the dialect
//    has no escapes, so a value holding a double quote cannot be sent);
//  - XML, one element per line, every line ending in CR LF, declared as
//    Windows-1251; "&", "<" and ">" in inserted texts are written as entities,
//    which the service's XML reader turns back into the characters.
// Every text is Windows-1251 bytes. Pure functions; callable from any thread;
// nothing is thrown for any reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gate {

struct TechLogin {
  std::string user;
  std::string password;
};

// Flat JSON requests.
std::string GetObjectsObslRequest(const TechLogin& login);
std::string GetZayavkiRequest(const TechLogin& login);
std::string PZayavkaRequest(const TechLogin& login, int32_t n_abs);
std::string RZayavkaRequest(const TechLogin& login, int32_t n_abs, std::string_view rezzay);
std::string GetPoruchRequest(const TechLogin& login);
std::string PPoruchRequest(const TechLogin& login, int32_t n_abs);
std::string RPoruchRequest(const TechLogin& login, int32_t n_abs, std::string_view rezpor);

// End of maintenance: "zamy" is the remarks flag, "zam" the remarks, "instr"
// the instruction flag and "instrtime" the time text, all as sent.
struct EndObslParams {
  int32_t number = 0;
  int zamy = 0;
  std::string zam;
  int instr = 0;
  std::string instrtime;
};
std::string EndObslRequest(const TechLogin& login, const EndObslParams& params);
std::string EndInstrRequest(const TechLogin& login, int32_t number);

// XML requests. `number_obj` is the object number as the technician's list
// shows it; `count` is sent in decimal.
std::string GetC3KartObslRequest(const TechLogin& login, std::string_view number_obj);
std::string GetEventsObslRequest(const TechLogin& login, std::string_view number_obj, int32_t count);
std::string GetEventsEObslRequest(const TechLogin& login, std::string_view number_obj, int32_t count);
// The same request under any root element, with or without "Count" (the
// three above are this with their own root); tests of the service's intake
// send other roots too.
std::string TechXmlRequest(std::string_view root, const TechLogin& login, std::string_view number_obj,
                           std::optional<int32_t> count);

// "&", "<" and ">" as entities; everything else unchanged.
std::string EscapeXmlText(std::string_view text);

// One object of the GetObjectsObsl reply. A flag that is not a decimal (or
// "$"/"0x" hexadecimal) number, or lies outside 0..255, reads as 0.
struct TechObject {
  std::string name;
  std::string address;
  std::string number;
  uint8_t obsl = 0;
  uint8_t instr = 0;
};

// The objects of a GetObjectsObsl reply: the value of "data" taken apart
// object by object; a walk stops at an object whose braces do not close.
std::vector<TechObject> ReadObjectsObslReply(std::string_view reply);

// One request of the GetZayavki reply. Numbers that are not numbers read as
// 0, an "sttech" outside 0..255 as 0.
struct TechZayavka {
  int32_t n_abs = 0;
  int32_t number = 0;
  std::string object;
  std::string address;
  std::string time;
  std::string text;
  uint8_t sttech = 0;
  std::string rez;
};

// The requests of a GetZayavki reply, read key by key: each value is read
// and its pair removed, so every look-up finds the next request's key; the
// walk ends when no "n_abs" is left or its pair cannot be removed.
std::vector<TechZayavka> ReadZayavkiReply(std::string_view reply);

}  // namespace gate
