/*
 * Parses the technician endpoint's XML replies into plain structs. LoadReply checks size and NUL
 * bytes, converts the text to UTF-8 through XmlTextToUtf8, parses it with pugixml and picks the
 * single document element, which must be ZTRMarvo. ReadEventsReply and ReadC3KartObslReply then
 * walk fixed child paths and take each wanted element's text through ChildText, which converts it
 * back to Windows-1251. Both readers keep the document and its parse buffer as locals until they
 * finish, because the parsed nodes point into that buffer.
 */
#include "platform/tech_xml_reply.h"

#include <pugixml.hpp>

#include "platform/cp1251.h"
#include "platform/xml_text.h"

namespace gate {
namespace {

// Loads the reply; the document element when it is "ZTRMarvo".
TechXmlStatus LoadReply(std::string_view reply, pugi::xml_document* doc, std::string* buffer,
                        pugi::xml_node* root) {
  if (reply.size() > kMaxTechXmlReply) return TechXmlStatus::kMalformed;
  // XML has no NUL character; the parser would stop at one.
  if (reply.find('\0') != std::string_view::npos) return TechXmlStatus::kMalformed;
  if (!XmlTextToUtf8(reply, buffer)) return TechXmlStatus::kMalformed;
  // In-place parsing writes into buffer and leaves node names and texts pointing into it, so
  // buffer must stay alive and unchanged while doc is read.
  if (!doc->load_buffer_inplace(buffer->data(), buffer->size(), pugi::parse_default, pugi::encoding_utf8)) {
    return TechXmlStatus::kMalformed;
  }
  pugi::xml_node element;
  // Non-element nodes at the top level are skipped; only elements count toward the single-root
  // rule.
  for (pugi::xml_node n : doc->children()) {
    if (n.type() != pugi::node_element) continue;
    if (element) return TechXmlStatus::kMalformed;  // a second document element
    element = n;
  }
  if (!element) return TechXmlStatus::kMalformed;
  // A well-formed reply with another root gets its own status, so it can be told apart from a
  // broken reply.
  if (std::string_view(element.name()) != "ZTRMarvo") return TechXmlStatus::kOtherRoot;
  *root = element;
  return TechXmlStatus::kOk;
}

std::string ChildText(pugi::xml_node parent, const char* name) {
  // A missing child gives a null node whose text is empty, so an absent element reads as an empty
  // string rather than failing.
  return Utf8ToCp1251(parent.child(name).text().get());
}

}  // namespace

const std::array<std::string, 16>& TechRepeaterNames() {
  // Initialised once, even under concurrent first calls, as function-local statics are. Indices 2i
  // and 2i+1 hold repeater i+1: i=0 gives R1Number and R1Level, and i=7 gives R8Number and
  // R8Level.
  static const std::array<std::string, 16> kNames = [] {
    std::array<std::string, 16> names;
    for (int i = 0; i < 8; ++i) {
      names[2 * i] = "R" + std::to_string(i + 1) + "Number";
      names[2 * i + 1] = "R" + std::to_string(i + 1) + "Level";
    }
    return names;
  }();
  return kNames;
}

TechXmlStatus ReadEventsReply(std::string_view reply, TechEventsReply* out) {
  *out = TechEventsReply{};
  pugi::xml_document doc;
  std::string buffer;
  pugi::xml_node root;
  const TechXmlStatus status = LoadReply(reply, &doc, &buffer, &root);
  if (status != TechXmlStatus::kOk) return status;

  const pugi::xml_node main = root.child("Main");
  out->time_o = ChildText(main, "TimeO");
  out->version = ChildText(main, "Version");
  out->kestor = ChildText(main, "Kestor");
  // Only the exact text "1" enables the repeater fields; "01" or " 1" leave all sixteen empty.
  if (out->kestor == "1") {
    for (size_t i = 0; i < out->repeaters.size(); ++i) {
      // The name at the same index is looked up, so repeaters[2] holds R2Number.
      out->repeaters[i] = ChildText(main, TechRepeaterNames()[i].c_str());
    }
  }
  pugi::xml_node list = root.child("EventsEObsl");
  // EventsEObsl is preferred and EventsObsl is the fallback. When both are missing, list is null
  // and the loop adds no events.
  if (!list) list = root.child("EventsObsl");
  for (pugi::xml_node e : list.children()) {
    // Text and other non-element children are skipped; the element names themselves are not
    // checked.
    if (e.type() != pugi::node_element) continue;
    TechEvent event;
    event.time = ChildText(e, "Time");
    event.class_name = ChildText(e, "ClassName");
    event.desc = ChildText(e, "Desc");
    event.class_cf = ChildText(e, "ClassCF");
    event.class_cb = ChildText(e, "ClassCB");
    event.sm = ChildText(e, "Sm");
    out->events.push_back(std::move(event));
  }
  return TechXmlStatus::kOk;
}

TechXmlStatus ReadC3KartObslReply(std::string_view reply, std::vector<TechCardRow>* out) {
  // Cleared first, so on any error status the vector is empty.
  out->clear();
  pugi::xml_document doc;
  std::string buffer;
  pugi::xml_node root;
  const TechXmlStatus status = LoadReply(reply, &doc, &buffer, &root);
  if (status != TechXmlStatus::kOk) return status;
  // A missing C3KartObsl gives a null node with no children, so the result is kOk with no rows.
  for (pugi::xml_node k : root.child("C3KartObsl").children()) {
    if (k.type() != pugi::node_element) continue;
    // Aggregate order is zone, desc, obor, s, p, matching the fields of TechCardRow.
    out->push_back({ChildText(k, "Zone"), ChildText(k, "Desc"), ChildText(k, "Obor"), ChildText(k, "S"),
                    ChildText(k, "P")});
  }
  return TechXmlStatus::kOk;
}

}  // namespace gate
