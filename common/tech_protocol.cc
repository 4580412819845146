/*
 * Builds the technician request texts by plain concatenation and reads the flat JSON replies with
 * the flatjson helpers. JSON requests all start from `JsonHead`, which leaves the object open so
 * `AppendPair` can add pairs before the caller closes it with "}". XML requests all go through
 * `XmlRequestText`, where a null count leaves out the Count element. Both reply readers consume a
 * working copy of the text and stop as soon as a step makes no progress.
 */
#include "common/tech_protocol.h"

#include "common/flatjson.h"
#include "platform/int_text.h"

namespace gate {
namespace {

// {"command":"C","user":"U","password":"P" with the closing brace left to the
// caller, so that further pairs can follow.
std::string JsonHead(std::string_view command, const TechLogin& login) {
  std::string r = "{\"command\":\"";
  r += command;
  r += "\",\"user\":\"";
  r += login.user;
  r += "\",\"password\":\"";
  r += login.password;
  r += '"';
  return r;
}

// Every value is written quoted, numbers included: `AppendPair(&r, "n_abs", "7")` adds
// ,"n_abs":"7". The value is not escaped.
void AppendPair(std::string* r, std::string_view key, std::string_view value) {
  *r += ",\"";
  *r += key;
  *r += "\":\"";
  *r += value;
  *r += '"';
}

std::string XmlRequestText(std::string_view command, const TechLogin& login, std::string_view number_obj,
                           const int32_t* count) {
  // The declaration and every element line end in CR LF, and child elements are indented by one
  // space. The root element's name is the command.
  std::string r = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<";
  r += command;
  r += ">\r\n <User>";
  r += EscapeXmlText(login.user);
  r += "</User>\r\n <Password>";
  r += EscapeXmlText(login.password);
  r += "</Password>\r\n <NumberObj>";
  r += EscapeXmlText(number_obj);
  r += "</NumberObj>\r\n";
  // Only the GetEvents requests and `TechXmlRequest` with a count pass a pointer. A null pointer
  // omits the whole Count line.
  if (count != nullptr) {
    r += " <Count>";
    r += std::to_string(*count);
    r += "</Count>\r\n";
  }
  r += "</";
  r += command;
  r += ">\r\n";
  return r;
}

// `Int32TextOr` gives 0 for text that is not a number. Values outside 0..255, such as 300 or -1,
// also become 0 rather than being truncated to a byte.
uint8_t FlagByte(std::string_view text) {
  const int32_t v = Int32TextOr(text, 0);
  return v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : 0;
}

}  // namespace

std::string GetObjectsObslRequest(const TechLogin& login) { return JsonHead("GetObjectsObsl", login) + "}"; }

std::string GetZayavkiRequest(const TechLogin& login) { return JsonHead("GetZayavki", login) + "}"; }

std::string PZayavkaRequest(const TechLogin& login, int32_t n_abs) {
  std::string r = JsonHead("PZayavka", login);
  AppendPair(&r, "n_abs", std::to_string(n_abs));
  return r + "}";
}

std::string RZayavkaRequest(const TechLogin& login, int32_t n_abs, std::string_view rezzay) {
  std::string r = JsonHead("RZayavka", login);
  AppendPair(&r, "n_abs", std::to_string(n_abs));
  AppendPair(&r, "rezzay", rezzay);
  return r + "}";
}

std::string GetPoruchRequest(const TechLogin& login) { return JsonHead("GetPoruch", login) + "}"; }

std::string PPoruchRequest(const TechLogin& login, int32_t n_abs) {
  std::string r = JsonHead("PPoruch", login);
  AppendPair(&r, "n_abs", std::to_string(n_abs));
  return r + "}";
}

std::string RPoruchRequest(const TechLogin& login, int32_t n_abs, std::string_view rezpor) {
  std::string r = JsonHead("RPoruch", login);
  AppendPair(&r, "n_abs", std::to_string(n_abs));
  AppendPair(&r, "rezpor", rezpor);
  return r + "}";
}

std::string EndObslRequest(const TechLogin& login, const EndObslParams& params) {
  std::string r = JsonHead("EndObsl", login);
  AppendPair(&r, "number", std::to_string(params.number));
  AppendPair(&r, "zamy", std::to_string(params.zamy));
  AppendPair(&r, "zam", params.zam);
  AppendPair(&r, "instr", std::to_string(params.instr));
  AppendPair(&r, "instrtime", params.instrtime);
  return r + "}";
}

std::string EndInstrRequest(const TechLogin& login, int32_t number) {
  std::string r = JsonHead("EndInstr", login);
  AppendPair(&r, "number", std::to_string(number));
  return r + "}";
}

std::string GetC3KartObslRequest(const TechLogin& login, std::string_view number_obj) {
  return XmlRequestText("GetC3KartObsl", login, number_obj, nullptr);
}

std::string GetEventsObslRequest(const TechLogin& login, std::string_view number_obj, int32_t count) {
  return XmlRequestText("GetEventsObsl", login, number_obj, &count);
}

std::string GetEventsEObslRequest(const TechLogin& login, std::string_view number_obj, int32_t count) {
  return XmlRequestText("GetEventsEObsl", login, number_obj, &count);
}

std::string TechXmlRequest(std::string_view root, const TechLogin& login, std::string_view number_obj,
                           std::optional<int32_t> count) {
  // Passes a pointer to the optional's own value; the pointer is only used during this call.
  return XmlRequestText(root, login, number_obj, count ? &*count : nullptr);
}

std::string EscapeXmlText(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (const char c : text) {
    // Only these three characters are replaced; quotes and apostrophes pass unchanged, since the
    // texts are placed as element content, never in attributes.
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r += c;
    }
  }
  return r;
}

std::vector<TechObject> ReadObjectsObslReply(std::string_view reply) {
  std::vector<TechObject> objects;
  std::string rest = JsonValue(reply, "data");
  for (;;) {
    const size_t before = rest.size();
    const std::string object = JsonNextObject(&rest);
    // An object whose braces do not close comes back while `rest` stays unchanged. Without the
    // size check, the loop would find that object again forever.
    if (object.empty() || rest.size() == before) break;
    TechObject o;
    o.name = JsonValue(object, "name");
    o.address = JsonValue(object, "address");
    o.number = JsonValue(object, "number");
    o.obsl = FlagByte(JsonValue(object, "obsl"));
    o.instr = FlagByte(JsonValue(object, "instr"));
    objects.push_back(std::move(o));
  }
  return objects;
}

std::vector<TechZayavka> ReadZayavkiReply(std::string_view reply) {
  std::vector<TechZayavka> list;
  // Works on a copy of the whole reply. Cutting each pair after it is read makes the next look-up
  // of the same key reach the following request.
  std::string rest(reply);
  // Reads the value of `key` and removes its pair.
  auto take = [&rest](std::string_view key) {
    std::string value = JsonValue(rest, key);
    JsonCutPair(&rest, key);
    return value;
  };
  for (;;) {
    const std::string n_abs = JsonValue(rest, "n_abs");
    // When no "n_abs" is left, or its value is empty, the walk ends.
    if (n_abs.empty()) break;
    const size_t before = rest.size();
    JsonCutPair(&rest, "n_abs");
    // A pair that cannot be removed would be found again and again.
    if (rest.size() == before) break;
    TechZayavka z;
    z.n_abs = Int32TextOr(n_abs, 0);
    z.number = Int32TextOr(take("number"), 0);
    z.object = take("object");
    z.address = take("address");
    z.time = take("time");
    z.text = take("text");
    z.sttech = FlagByte(take("sttech"));
    z.rez = take("rez");
    list.push_back(std::move(z));
  }
  return list;
}

}  // namespace gate
