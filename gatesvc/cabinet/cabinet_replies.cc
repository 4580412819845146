/*
 * Builds the two cabinet reply texts by plain concatenation of the copied field values, with
 * GuardStateText giving the state text beside the numeric code.
 */
#include "gatesvc/cabinet/cabinet_replies.h"

#include "gatesvc/cabinet/guard_state.h"

namespace gate {

// An empty object list gives an empty string.
std::string ReplyForLkGetObjects(const std::vector<CabinetObject>& objects) {
  std::string r;
  for (const CabinetObject& o : objects) {
    r += "{\r\n\"name\":\"";
    r += o.name;
    r += "\"\r\n\"address\":\"";
    r += o.address;
    r += "\"\r\n\"statuss\":\"";
    r += GuardStateText(o.state);
    r += "\"\r\n\"status\":\"";
    r += std::to_string(o.state);
    r += "\"\r\n}\r\n";
  }
  return r;
}

std::string PutobjText(std::string_view factory, int32_t count, const std::vector<NumberedObject>& objects) {
  std::string r = "{\"$c$\":\"udu\",\"command\":\"putobj\",\"count\":\"";
  r += std::to_string(count);
  r += "\",\"factory\":\"";
  r += factory;
  r += "\",";
  for (const NumberedObject& e : objects) {
    const CabinetObject& o = e.object;
    r += "\"obj";
    r += std::to_string(e.n);
    r += "\":{\"name\":\"";
    r += o.name;
    r += "\",\"address\":\"";
    r += o.address;
    r += "\",\"status\":\"";
    r += std::to_string(o.state);
    r += "\",\"statuss\":\"";
    r += GuardStateText(o.state);
    r += "\",\"number\":\"";
    r += o.number;
    r += "\"},";
  }
  // The trailing comma gives way to the closing brace.
  r.back() = '}';
  return r;
}

}  // namespace gate
