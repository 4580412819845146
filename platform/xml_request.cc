/*
 * Parses a request text into its root name and the texts of the root's direct child elements. The
 * text first passes size and NUL checks, then encoding conversion through XmlTextToUtf8, an
 * in-place pugixml parse, a single-root check and a depth check by DepthOf, all before anything is
 * copied out. Names and texts are converted back to Windows-1251 into owned strings, so the result
 * does not point into the parse buffer. XmlStatusText maps each status to a short message.
 */
#include "platform/xml_request.h"

#include <algorithm>

#include <pugixml.hpp>

#include "platform/cp1251.h"
#include "platform/xml_text.h"

namespace gate {
namespace {

// Depth of the deepest element below `root` (the root itself is depth 1),
// walked without recursion; stops early once `limit` is passed.
int DepthOf(pugi::xml_node root, int limit) {
  // Iterative pre-order walk: it descends through first_child, otherwise climbs until a node has a
  // next sibling. Text nodes count as a level too, so <a>x</a> has depth 2, and
  // <a><b><c/></b><d/></a> has depth 3.
  int depth = 1;
  int deepest = 1;
  pugi::xml_node node = root;
  for (;;) {
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      ++depth;
      deepest = std::max(deepest, depth);
      // Returning as soon as the limit is passed bounds the work on deeply nested input.
      if (deepest > limit) return deepest;
      continue;
    }
    // The climb stops at root, so the walk never leaves the subtree.
    while (node != root && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node == root) return deepest;
    node = node.next_sibling();
  }
}

}  // namespace

std::string_view XmlRequest::ChildText(std::string_view name) const {
  // Linear scan; when names repeat, the first one wins.
  for (const auto& [child, text] : children) {
    if (child == name) return text;
  }
  return {};
}

XmlStatus ParseXmlRequest(std::string_view text, const XmlLimits& limits, XmlRequest* out) {
  *out = XmlRequest{};
  if (text.size() > limits.max_bytes) return XmlStatus::kTooLarge;
  // XML has no NUL character; the parser would stop at one.
  if (text.find('\0') != std::string_view::npos) return XmlStatus::kMalformed;

  std::string utf8;
  if (!XmlTextToUtf8(text, &utf8)) return XmlStatus::kUnknownEncoding;

  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
      utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return XmlStatus::kMalformed;

  pugi::xml_node root;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() != pugi::node_element) continue;
    if (root) return XmlStatus::kMalformed;  // a second document element
    root = n;
  }
  if (!root) return XmlStatus::kMalformed;
  // Checked before copying out, so a document that is too deep yields no names or texts.
  if (DepthOf(root, limits.max_depth) > limits.max_depth) return XmlStatus::kTooDeep;

  out->root = Utf8ToCp1251(root.name());
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    // text() is the first character-data child, so a child with mixed content gives only its
    // leading text.
    out->children.emplace_back(Utf8ToCp1251(child.name()), Utf8ToCp1251(child.text().get()));
  }
  return XmlStatus::kOk;
}

const char* XmlStatusText(XmlStatus status) {
  switch (status) {
    case XmlStatus::kOk: return "ok";
    case XmlStatus::kTooLarge: return "document too large";
    case XmlStatus::kUnknownEncoding: return "unknown encoding";
    case XmlStatus::kMalformed: return "malformed document";
    case XmlStatus::kTooDeep: return "nesting too deep";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

}  // namespace gate
